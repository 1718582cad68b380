// What the first frames of an MPEG audio stream tell the remuxer: the exact byte rate of constant-rate
// audio, and whether the rate varies, whatever a tag frame at the start says.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MpegAudio.h"

using avimux::MpegFrameHeader;

namespace {

// An MPEG-1 Layer III frame of silence: bit rate index 9 is 128 kbit/s, 13 is 256; rate index 0 is
// 44.1 kHz.
std::vector<uint8_t> Frame(int bitrate_index, bool padding = false, const char* tag = nullptr) {
    const uint8_t word[4] = {0xFF, 0xFB, static_cast<uint8_t>(bitrate_index << 4), 0x00};
    MpegFrameHeader h;
    EXPECT_TRUE(avimux::ParseMpegHeader(word, 4, h));
    std::vector<uint8_t> frame = avimux::SilentMpegFrame(h, padding);
    if (tag) std::memcpy(frame.data() + 4 + 32, tag, 4);
    return frame;
}

TEST(MpegAudioHeader, LengthsAndDurationsFollowTheStandard) {
    struct Row {
        uint8_t b1, b2;
        int layer, rate, samples, length;
    } rows[] = {
        {0xFB, 0x90, 3, 44100, 1152, 417},  // MPEG-1 Layer III 128 kbit/s
        {0xFB, 0x92, 3, 44100, 1152, 418},  // the same, padded
        {0xFD, 0xA4, 2, 48000, 1152, 576},  // MPEG-1 Layer II 192 kbit/s at 48 kHz
        {0xF3, 0x80, 3, 22050, 576, 208},   // MPEG-2 Layer III 64 kbit/s at 22.05 kHz
    };
    for (const Row& r : rows) {
        const uint8_t word[4] = {0xFF, r.b1, r.b2, 0xC0};
        MpegFrameHeader h;
        ASSERT_TRUE(avimux::ParseMpegHeader(word, 4, h)) << std::hex << int(r.b1) << int(r.b2);
        EXPECT_EQ(h.layer, r.layer);
        EXPECT_EQ(h.sample_rate, r.rate);
        EXPECT_EQ(h.samples, r.samples);
        EXPECT_EQ(h.length, r.length);
        EXPECT_EQ(h.channels, 1);
    }
    const uint8_t free_format[4] = {0xFF, 0xFB, 0x00, 0x00}, bad_rate[4] = {0xFF, 0xFB, 0x9C, 0x00};
    MpegFrameHeader h;
    EXPECT_FALSE(avimux::ParseMpegHeader(free_format, 4, h));
    EXPECT_FALSE(avimux::ParseMpegHeader(bad_rate, 4, h));
}

struct ScanCase {
    const char* name;
    std::vector<std::vector<uint8_t>> packets;
    int64_t container_bit_rate;
    bool variable;
    bool tag_frame;
};

class MpegAudioScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(MpegAudioScan, RateComesFromTheAudioFramesNotATag) {
    const ScanCase& c = GetParam();
    const avimux::MpegAudioTiming t = avimux::ScanMpegAudio(c.packets, c.container_bit_rate);
    ASSERT_TRUE(t.found);
    EXPECT_EQ(t.variable, c.variable);
    EXPECT_EQ(t.tag_frame, c.tag_frame);
    // The first audio frame, never the tag's 256 kbit/s, is what a constant rate is taken from.
    EXPECT_EQ(t.first.bitrate_kbps, 128);
}

std::vector<std::vector<uint8_t>> Frames(std::vector<std::vector<uint8_t>> head, int bitrate_index,
                                         int count) {
    for (int i = 0; i < count; ++i) head.push_back(Frame(bitrate_index, i % 3 == 0));
    return head;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, MpegAudioScan,
    ::testing::Values(
        // 128 kbit/s for which the container estimates 128,330 bit/s: constant.
        ScanCase{"Constant", Frames({}, 9, 40), 128330, false, false},
        // LAME's tag for constant-rate streams, at a bit rate of its own.
        ScanCase{"InfoTagThenConstant", Frames({Frame(13, false, "Info")}, 9, 40), 0, false, true},
        ScanCase{"XingTagSaysVariable", Frames({Frame(13, false, "Xing")}, 9, 40), 0, true, true},
        // An "Info" tag on frames whose rate varies: the frames decide.
        ScanCase{"InfoTagThenVaryingFrames", Frames(Frames({Frame(13, false, "Info")}, 9, 10), 11, 10), 0,
                 true, true},
        // Quiet first seconds at one rate; the container's average says otherwise.
        ScanCase{"ConstantStartOfAVariableStream", Frames({}, 9, 40), 96000, true, false}),
    [](const ::testing::TestParamInfo<ScanCase>& param) { return std::string(param.param.name); });

TEST(MpegAudioScan, FramesAreFoundAcrossPacketsAndAfterJunk) {
    std::vector<uint8_t> all = {0x00, 0x12, 0xFF};  // not a header
    for (int i = 0; i < 10; ++i) {
        const auto f = Frame(9, i % 2 == 1);
        all.insert(all.end(), f.begin(), f.end());
    }
    // Cut at arbitrary bytes, as MPEG-TS packets are.
    std::vector<std::vector<uint8_t>> packets;
    for (size_t at = 0; at < all.size(); at += 1000)
        packets.emplace_back(all.begin() + at, all.begin() + std::min(all.size(), at + 1000));
    const avimux::MpegAudioTiming t = avimux::ScanMpegAudio(packets, 0);
    ASSERT_TRUE(t.found);
    EXPECT_FALSE(t.variable);
    EXPECT_NEAR(t.average_bytes_per_second, 417.5 * 44100 / 1152, 0.01);
}

}  // namespace

// Real MPEG Layer-3 data, made by ffmpeg and measured by ffprobe, through the default synchronizer.
#include <gtest/gtest.h>
#include <mediacheck/MediaCheck.h>
#include <muxer/CEMMuxerAudioSynchronizer.h>
#include <testfakes/FakeMediaSample.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "WaveType.h"

using muxer_test::WaveType;
using testfakes::FakeMediaSample;

namespace {

// Compares the emitted chunks with the packet sizes an independent reader finds and with the
// file's own bytes, while the input arrives in portions that ignore frame borders.
TEST(Mp3Synchronizer, EveryEmittedSampleIsOneWholeFrameOfRealMp3Data) {
    const std::string path = std::string(QARN_TEST_BINARY_DIR) + "/mp3_synchronizer_input.mp3";
    // Without the Xing frame and the ID3v2 tag the file starts on an audio frame, so summing the
    // frame sizes from 0 gives each frame's offset. The command needs ffmpeg with libmp3lame.
    const std::string make =
        "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 "
        "-ac 2 -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 -f mp3 '" +
        path + "'";
    ASSERT_EQ(0, std::system(make.c_str()));
    std::ifstream in(path, std::ios::binary);
    const std::vector<BYTE> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Three seconds at 128 kbit/s are about 48000 bytes, so this catches an encoder that stopped
    // early.
    ASSERT_GT(file.size(), 40000u);

    // The independent reader's frame sizes.
    std::vector<size_t> sizes;
    for (const mediacheck::Packet& p : mediacheck::ReadPackets(path).items) sizes.push_back(size_t(p.size));
    ASSERT_GT(sizes.size(), 100u);

    // Announced at another rate, the real frames' headers are all skipped. (The scan looks at every
    // byte, so a header-like word inside the payload can still start a chunk: it has the rate asked for.)
    {
        WaveType other(0x55, 2, 48000, 0, 16000, 1);
        CEMMuxerAudioSynchronizer wrongRate;
        ASSERT_EQ(S_OK, wrongRate.Init(&other.mt, 333667));
        FakeMediaSample whole(file);
        EMMuxerSampleList out;
        ASSERT_EQ(S_OK, wrongRate.Process(out, &whole, 1, &MEDIATYPE_Audio));
        EXPECT_LT(out.size(), sizes.size() / 10);
        for (const auto& s : out) {
            const BYTE* p = s->GetPointer();
            EMMpegAudioHeader h;
            // The parser takes the four header bytes as one number, the first byte highest.
            ASSERT_TRUE(
                EMParseMpegAudioHeader(DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | p[3], &h));
            EXPECT_EQ(48000u, h.rate);
        }
    }

    WaveType type(0x55, 2, 44100, 0, 16000, 1);
    CEMMuxerAudioSynchronizer sync;
    ASSERT_EQ(S_OK, sync.Init(&type.mt, 333667));

    std::vector<std::vector<BYTE>> chunks;
    std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> times;
    // The sizes put the cuts at shifting places in the frames; the single byte and the 9000 bytes
    // cover input far below and far above one frame.
    const size_t portions[] = {1000, 1, 4096, 333, 417, 9000};
    size_t pos = 0;
    for (size_t i = 0; pos < file.size(); ++i) {
        const size_t n = std::min(portions[i % std::size(portions)], file.size() - pos);
        FakeMediaSample media(std::vector<BYTE>(file.begin() + long(pos), file.begin() + long(pos + n)));
        // These steps differ from a frame's duration, so output times copied from the input would
        // fail the checks below. The first start, 0, sets the output clock.
        media.SetTimes(REFERENCE_TIME(i) * 77777, REFERENCE_TIME(i) * 77777 + 1);
        EMMuxerSampleList out;
        ASSERT_EQ(S_OK, sync.Process(out, &media, 1, &MEDIATYPE_Audio)) << i;
        for (const auto& s : out) {
            chunks.emplace_back(s->GetPointer(), s->GetPointer() + s->GetActualDataLength());
            times.emplace_back(s->GetStartTime(), s->GetStopTime());
        }
        pos += n;
    }

    // The last frame waits for a header that never comes.
    ASSERT_EQ(sizes.size() - 1, chunks.size());
    size_t offset = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        ASSERT_EQ(sizes[i], chunks[i].size()) << i;
        // A frame is 144 * 128000 / 44100 = 417.96 bytes, so it has 417 bytes, or 418 when padded.
        ASSERT_TRUE(chunks[i].size() == 417 || chunks[i].size() == 418) << i;
        ASSERT_EQ(std::vector<BYTE>(file.begin() + long(offset), file.begin() + long(offset + sizes[i])),
                  chunks[i]);
        // A frame lasts 1152 / 44100 s, which is 261224.49 units of 100 ns, cut to 261224. The
        // clock adds up the cut value, so start times are exact multiples of it.
        ASSERT_EQ(REFERENCE_TIME(i) * 261224, times[i].first) << i;
        ASSERT_EQ(261224, times[i].second - times[i].first) << i;
        offset += sizes[i];
    }
}

}  // namespace

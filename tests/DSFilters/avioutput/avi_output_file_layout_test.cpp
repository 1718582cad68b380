// Byte layout of the files AVIOutputFile writes, judged with the RIFF walker. Runs on Linux over our
// file layer and under Wine over the real Win32 file API, with the same expectations.
#include <avioutput/AVIOutputFile.h>
#include <avioutput/MyError.h>
#include <avioutput/MyWin32Error.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <riffwalker/riff.h>

#include <cstring>
#include <filesystem>

#include "AviTestSupport.h"

using namespace avitest;
using riff::fourcc;

namespace {

// Named values for the `key` argument of Writer::write, which becomes the key flag checked in the
// file's indexes.
constexpr bool kKey = true;
constexpr bool kDelta = false;

// The byte rate is samples x block align: 8000 x 2 = 16000 here, and 8000 x 1 below. The expected
// 'strh' values (dwScale, dwRate, dwLength, dwSampleSize) in the tests all follow from these two
// fields.
const AudioSpec kPcm16Mono{1, 1, 8000, 16000, 2, 16, 18};
const AudioSpec kPcm8Mono{1, 1, 8000, 8000, 1, 8, 18};

// Ten rounds of one video frame (key every fifth, some odd sizes) and one chunk of each audio stream.
void writeRounds(Writer& w, int rounds, DWORD audio2Size = 321) {
    // Video sizes run 1000, 1037, 1074 and so on, so every second frame is odd and needs a pad
    // byte; ten rounds end at 1000 + 37 x 9 = 1333. Frames 0 and 5 are the key frames.
    for (int i = 0; i < rounds; ++i) {
        w.write(0, DWORD(1000 + 37 * i), i % 5 == 0 ? kKey : kDelta);
        w.write(1, 640);
        // Stream 2 exists only if the writer was opened with a second audio stream. The default
        // size 321 is odd, so the audio chunks exercise padding too.
        if (w.file->audioStreamCount() > 1) w.write(2, audio2Size);
    }
}

// One expected 32-bit value at an absolute file offset. `what` only labels a failure.
struct HeaderField {
    uint64_t offset;
    uint32_t value;
    const char* what;
};

// Pins down the complete layout of a file that fits in one segment, from the fixed header offsets
// through the alignment chunk and data to 'idx1'. The writer stays in scope during the checks
// because its chunk record is the reference for the 'movi' list and the index.
TEST(AVIOutputFileLayout, SingleSegmentWithVideoAndTwoAudioStreams) {
    ScratchDir dir("single");
    const auto path = dir.file("single.avi");
    const VideoSpec video;
    {
        Writer w(path, video, {kPcm16Mono, kPcm8Mono});
        writeRounds(w, 10);
        // Brings the frame count to 11, the value expected in avih, the video 'strh' and 'dmlh'.
        // The chunk also gets its own 'idx1' entry with size 0.
        w.write(0, 0, kDelta);  // an empty frame still counts
        ASSERT_TRUE(w.finalize());

        riff::File f(path.string());
        const auto top = f.walk();
        SCOPED_TRACE(riff::outline(top));
        ASSERT_EQ(top.size(), 1u) << "one segment, nothing after it";
        const riff::Chunk& riff0 = top[0];
        EXPECT_EQ(riff0.name(), "RIFF:AVI ");
        EXPECT_FALSE(riff0.truncated);
        EXPECT_EQ(riff0.end(), f.size());

        // The size of the last frame of the ten rounds, 1333. Both avih and the video 'strh' must
        // report it as the suggested buffer size; the audio chunks are smaller.
        const DWORD largestVideo = 1000 + 37 * 9;
        // The list code (4), 'strh' with its chunk header (8 + 56), the 'strf' header (8), the
        // format (40), and the index slot with its header (8 + 4120): 4244 bytes in all.
        const DWORD strlVideoSize = 4 + 64 + 8 + 40 + 4128;
        // Absolute offsets work here because everything before the video format has a fixed
        // length: avih data start at 32 and take 56 bytes, so the video list starts at 88. The
        // frame duration follows from the default rate: 1000000 x 1000 / 25000 = 40000
        // microseconds. dwTotalFrames equals dwLength only because there is a single segment.
        const HeaderField prefix[] = {
            {0, fourcc("RIFF"), "RIFF"},
            {4, uint32_t(f.size() - 8), "first segment size"},
            {8, fourcc("AVI "), "form"},
            {12, fourcc("LIST"), "hdrl list"},
            {20, fourcc("hdrl"), "hdrl"},
            {24, fourcc("avih"), "avih"},
            {28, 56, "avih size"},
            {32, 40000, "dwMicroSecPerFrame"},
            {36, 0, "dwMaxBytesPerSec"},
            {40, 0, "dwPaddingGranularity"},
            {44, 0x110, "dwFlags"},
            {48, 11, "dwTotalFrames"},
            {52, 0, "dwInitialFrames"},
            {56, 3, "dwStreams"},
            {60, largestVideo, "dwSuggestedBufferSize"},
            {64, 16, "dwWidth"},
            {68, 16, "dwHeight"},
            {72, 0, "dwReserved"},
            {84, 0, "dwReserved"},
            {88, fourcc("LIST"), "video strl"},
            {92, strlVideoSize, "video strl size"},
            {96, fourcc("strl"), "strl"},
            {100, fourcc("strh"), "strh"},
            {104, 56, "strh size"},
            {108, fourcc("vids"), "fccType"},
            {112, fourcc("XVID"), "fccHandler"},
            {116, 0, "dwFlags"},
            {120, 0, "wPriority, wLanguage"},
            {124, 0, "dwInitialFrames"},
            {128, 1000, "dwScale"},
            {132, 25000, "dwRate"},
            {136, 0, "dwStart"},
            {140, 11, "dwLength"},
            {144, largestVideo, "dwSuggestedBufferSize"},
            {148, 0xFFFFFFFF, "dwQuality"},
            {152, 0, "dwSampleSize"},
            {156, 0, "rcFrame left, top"},
            {160, 16u | 16u << 16, "rcFrame right, bottom"},
            {164, fourcc("strf"), "strf"},
            {168, 40, "video format size"},
        };
        for (const auto& field : prefix)
            EXPECT_EQ(f.u32(field.offset), field.value) << field.what << " @" << field.offset;
        // The format follows the 'strf' size field, at 168 + 4 = 172.
        EXPECT_EQ(f.read(172, 40), videoFormatBytes(video));

        const riff::Chunk* hdrl = riff::find(top, "RIFF:AVI /LIST:hdrl");
        ASSERT_NE(hdrl, nullptr);
        EXPECT_EQ(hdrl->offset, 12u);
        std::vector<std::string> hdrlNames;
        for (const auto& c : hdrl->children) hdrlNames.push_back(c.name());
        // The order matters as well as the set: stream lists appear in stream number order, with
        // the OpenDML list after them.
        EXPECT_THAT(hdrlNames,
                    testing::ElementsAre("avih", "LIST:strl", "LIST:strl", "LIST:strl", "LIST:odml"));

        // Each stream list: 'strh', 'strf', and the zero 'JUNK' slot of 4120 bytes.
        const std::vector<uint8_t> zeros(4120, 0);
        // Stream 0 is video, 1 and 2 are audio. The slot has room for an OpenDML super index: a
        // 24-byte header and 256 entries of 16 bytes make 4120. With one segment it stays 'JUNK';
        // the multi-segment tests find 'indx' in the stream lists.
        for (int s = 0; s < 3; ++s) {
            const riff::Chunk* strl = riff::find(*hdrl, "LIST:strl#" + std::to_string(s));
            ASSERT_NE(strl, nullptr);
            ASSERT_EQ(strl->children.size(), 3u);
            EXPECT_EQ(strl->children[0].name(), "strh");
            EXPECT_EQ(strl->children[1].name(), "strf");
            EXPECT_EQ(strl->children[2].name(), "JUNK");
            EXPECT_EQ(strl->children[2].size, 4120u);
            EXPECT_EQ(f.read(strl->children[2].dataOffset(), 4120), zeros);
        }

        // Expected 'strh' values of one audio stream. `length` counts blocks, not bytes or chunks.
        struct AudioHeader {
            int stream;
            DWORD scale, rate, length, suggested, sampleSize;
            AudioSpec shape;
        };
        // Ten chunks of 640 bytes at block align 2 give 3200 blocks; ten of 321 bytes at block
        // align 1 give 3210. dwRate / dwScale is blocks per second: 16000 / 2 and 8000 / 1 are
        // both 8000. Pad bytes must not count towards the length.
        const AudioHeader audioHeaders[] = {
            {1, 2, 16000, 10 * 640 / 2, 640, 2, kPcm16Mono},
            {2, 1, 8000, 10 * 321, 321, 1, kPcm8Mono},
        };
        for (const auto& a : audioHeaders) {
            SCOPED_TRACE("audio stream " + std::to_string(a.stream));
            const riff::Chunk* strl = riff::find(*hdrl, "LIST:strl#" + std::to_string(a.stream));
            // From here on, offsets are relative to the 'strh' data, since where an audio list
            // starts depends on the formats of the streams before it.
            const uint64_t h = strl->children[0].dataOffset();
            const HeaderField fields[] = {
                {h + 0, fourcc("auds"), "fccType"},
                {h + 4, 0, "fccHandler"},
                {h + 8, 0, "dwFlags"},
                {h + 12, 0, "wPriority, wLanguage"},
                {h + 16, 0, "dwInitialFrames"},
                {h + 20, a.scale, "dwScale"},
                {h + 24, a.rate, "dwRate"},
                {h + 28, 0, "dwStart"},
                {h + 32, a.length, "dwLength"},
                {h + 36, a.suggested, "dwSuggestedBufferSize"},
                {h + 40, 0xFFFFFFFF, "dwQuality"},
                {h + 44, a.sampleSize, "dwSampleSize"},
                {h + 48, 0, "rcFrame"},
                {h + 52, 0, "rcFrame"},
            };
            for (const auto& field : fields) EXPECT_EQ(f.u32(field.offset), field.value) << field.what;
            EXPECT_EQ(strl->children[1].size, 18u);
            EXPECT_EQ(f.read(strl->children[1].dataOffset(), 18), audioFormatBytes(a.shape));
        }

        const riff::Chunk* dmlh = riff::find(*hdrl, "LIST:odml/dmlh");
        ASSERT_NE(dmlh, nullptr);
        EXPECT_EQ(dmlh->size, 248u);
        EXPECT_EQ(f.u32(dmlh->dataOffset()), 11u) << "total frames";
        // The 248 data bytes hold the frame total in the first 4; the remaining 244 must be
        // written as zeros, not left undefined.
        EXPECT_EQ(f.read(dmlh->dataOffset() + 4, 244), std::vector<uint8_t>(244, 0));

        // Segment body: alignment 'JUNK', 'movi' on a 2048 boundary, 'idx1'.
        std::vector<std::string> names;
        for (const auto& c : riff0.children) names.push_back(c.name());
        EXPECT_THAT(names, testing::ElementsAre("LIST:hdrl", "JUNK", "LIST:movi", "idx1"));
        const riff::Chunk& junk = riff0.children[1];
        const riff::Chunk& movi = riff0.children[2];
        // Together the three checks prove there is no gap: headers, alignment chunk and 'movi'
        // touch each other, and the alignment chunk alone absorbs the distance to the boundary.
        EXPECT_EQ(junk.offset, hdrl->end());
        EXPECT_EQ(movi.offset % 2048, 0u);
        EXPECT_EQ(junk.end(), movi.offset);
        EXPECT_EQ(f.u8(junk.dataOffset()), 0x20) << "a long alignment chunk starts with a space";
        EXPECT_EQ(f.read(junk.dataOffset() + 1, junk.size - 1), std::vector<uint8_t>(junk.size - 1, 0));

        // Data chunks in write order, odd sizes padded with one zero byte.
        ASSERT_EQ(movi.children.size(), w.chunks.size());
        // Indexing both sequences with `i` relies on the size assertion just above. The serial
        // makes each payload specific to its chunk, so two chunks of equal size that changed
        // places would still be noticed.
        for (size_t i = 0; i < w.chunks.size(); ++i) {
            const riff::Chunk& c = movi.children[i];
            EXPECT_EQ(c.id, w.chunks[i].id) << i;
            EXPECT_EQ(c.size, w.chunks[i].size) << i;
            EXPECT_TRUE(isPayload(f.read(c.dataOffset(), c.size), w.chunks[i].serial)) << i;
            // RIFF keeps the pad byte out of the chunk's size field, so it is read at the position
            // just past the data.
            if (c.size & 1) {
                EXPECT_EQ(f.u8(c.dataOffset() + c.size), 0) << "pad of chunk " << i;
            }
        }
        EXPECT_EQ(movi.end(), movi.children.back().end()) << "movi size ends at the last chunk";

        const riff::Chunk& idx1 = riff0.children[3];
        ASSERT_EQ(idx1.size, 16 * w.chunks.size());
        // An 'idx1' entry is four 32-bit values: id, flags, offset, size. Offsets count from the
        // 'movi' list code, 8 bytes into the list, and point at the chunk header rather than its
        // data. Audio chunks are expected with the key flag 0x10 as well, because Writer::write
        // defaults to key.
        for (size_t i = 0; i < w.chunks.size(); ++i) {
            const uint64_t e = idx1.dataOffset() + 16 * i;
            EXPECT_EQ(f.u32(e), w.chunks[i].id) << i;
            EXPECT_EQ(f.u32(e + 4), w.chunks[i].key ? 0x10u : 0u) << i;
            EXPECT_EQ(f.u32(e + 8), movi.children[i].offset - (movi.offset + 8)) << i;
            EXPECT_EQ(f.u32(e + 12), w.chunks[i].size) << i;
        }
        EXPECT_EQ(f.u32(idx1.dataOffset() + 8), 4u) << "first chunk measured from the 'movi' code";
    }
}

// The alignment chunk for header lengths around the 2048 boundary. Header length P =
// 88 + (4212 + video format, padded) + streams x (4212 + 18) + 268.
struct AlignmentCase {
    // P for 40 bytes and two audio streams is 88 + 4252 + 2 x 4230 + 268 = 13068. The next
    // multiple of 2048 is 14336, a distance of 1268, of which 8 bytes are the 'JUNK' header and
    // 1260 its data.
    DWORD videoFormat;
    int audioStreams;
    // Position of the list's own header, not of its first chunk.
    uint64_t moviOffset;
    DWORD junkSize;  // 0: no alignment chunk
    const char* what;
};

class AVIOutputFileAlignment : public testing::TestWithParam<AlignmentCase> {};

// One small frame is enough, since the header length depends only on the format sizes and the
// number of streams, not on what is written afterwards.
TEST_P(AVIOutputFileAlignment, MoviListStartsOnA2048Boundary) {
    const AlignmentCase& c = GetParam();
    ScratchDir dir("align");
    const auto path = dir.file("align.avi");
    VideoSpec video;
    video.formatSize = c.videoFormat;
    {
        // Leaving this scope destroys the writer, so the finished file is inspected only after it
        // has been released.
        Writer w(path, video, std::vector<AudioSpec>(size_t(c.audioStreams), kPcm16Mono));
        w.write(0, 100);
        ASSERT_TRUE(w.finalize());
    }
    riff::File f(path.string());
    const auto top = f.walk();
    SCOPED_TRACE(riff::outline(top));
    const riff::Chunk* movi = riff::find(top, "RIFF:AVI /LIST:movi");
    ASSERT_NE(movi, nullptr);
    EXPECT_EQ(movi->offset, c.moviOffset);
    const riff::Chunk* junk = riff::find(top, "RIFF:AVI /JUNK");
    // At P mod 2048 = 2040 only 8 bytes remain, which an empty 'JUNK' chunk would use up. No such
    // chunk is written; the list header takes those bytes instead, and the list's contents start
    // on the boundary: 14328 + 8 = 14336.
    if (c.junkSize == 0) {
        EXPECT_EQ(junk, nullptr);
        EXPECT_EQ(movi->offset % 2048, 2040u);
    } else {
        ASSERT_NE(junk, nullptr);
        EXPECT_EQ(junk->size, c.junkSize);
        std::vector<uint8_t> expected(c.junkSize, 0);
        // The space appears only above 80 bytes of data; the cases of 80 and 82 bytes sit on
        // either side of this threshold.
        if (c.junkSize > 80) expected[0] = 0x20;
        EXPECT_EQ(f.read(junk->dataOffset(), junk->size), expected);
    }
    // The offset base is the 'movi' list itself, so the first entry stays 4 wherever alignment
    // puts the list.
    EXPECT_EQ(f.u32(riff::find(top, "RIFF:AVI /idx1")->dataOffset() + 8), 4u);
}

// Each format size is chosen to hit a particular distance. For 1220, P is 14248 and 88 bytes
// remain: 8 of header and 80 of data. A size of 1218 moves P down by 2 and gives 82. A 41-byte
// format is padded to 42, which makes P 13070 and the data 1258.
INSTANTIATE_TEST_SUITE_P(
    HeaderLengths, AVIOutputFileAlignment,
    testing::Values(AlignmentCase{40, 2, 14336, 1260, "two audio streams"},
                    AlignmentCase{1300, 2, 14328, 0, "P mod 2048 = 2040: no alignment chunk"},
                    AlignmentCase{1220, 2, 14336, 80, "80 bytes: all zero"},
                    AlignmentCase{1218, 2, 14336, 82, "82 bytes: starts with a space"},
                    AlignmentCase{41, 2, 14336, 1258, "odd video format, padded"},
                    AlignmentCase{40, 0, 6144, 1528, "video only"}),
    [](const testing::TestParamInfo<AlignmentCase>& param) { return "case" + std::to_string(param.index); });

struct EmptyStreamCase {
    // Block align of the audio format; 0 is the edge case, where dwScale must come out as 1
    // because a scale of 0 would make the rate meaningless.
    WORD blockAlign;
    DWORD avgBytesPerSec;
    DWORD expectedScale;
};

class AVIOutputFileEmptyStreams : public testing::TestWithParam<EmptyStreamCase> {};

// Finalises without writing a single chunk. Stream lengths are then raised to 1, while the
// counters that describe real contents stay at zero.
TEST_P(AVIOutputFileEmptyStreams, FinaliseWithLengthOne) {
    const EmptyStreamCase& c = GetParam();
    ScratchDir dir("empty");
    const auto path = dir.file("empty.avi");
    AudioSpec audio = kPcm16Mono;
    audio.blockAlign = c.blockAlign;
    audio.avgBytesPerSec = c.avgBytesPerSec;
    {
        Writer w(path, VideoSpec{}, {audio});
        ASSERT_TRUE(w.finalize());
    }
    riff::File f(path.string());
    const auto top = f.walk();
    SCOPED_TRACE(riff::outline(top));
    // Offsets 48 and 140 are avih's dwTotalFrames and the video dwLength. They can be absolute
    // because they lie before anything of variable length.
    EXPECT_EQ(f.u32(48), 0u) << "avih dwTotalFrames counts what the first segment holds";
    EXPECT_EQ(f.u32(140), 1u) << "video dwLength";
    EXPECT_EQ(f.u32(riff::find(top, "RIFF:AVI /LIST:hdrl/LIST:odml/dmlh")->dataOffset()), 1u);
    // Stream list 1 is the audio stream; list 0 is video.
    const uint64_t h = riff::find(top, "RIFF:AVI /LIST:hdrl/LIST:strl#1/strh")->dataOffset();
    EXPECT_EQ(f.u32(h + 20), c.expectedScale) << "dwScale";
    EXPECT_EQ(f.u32(h + 24), c.avgBytesPerSec) << "dwRate";
    EXPECT_EQ(f.u32(h + 32), 1u) << "dwLength";
    const riff::Chunk* movi = riff::find(top, "RIFF:AVI /LIST:movi");
    ASSERT_NE(movi, nullptr);
    EXPECT_TRUE(movi->children.empty());
    // An empty list still holds its 4-byte 'movi' code, and 'idx1' is present even though it has
    // no entries.
    EXPECT_EQ(movi->size, 4u);
    EXPECT_EQ(riff::find(top, "RIFF:AVI /idx1")->size, 0u);
}

INSTANTIATE_TEST_SUITE_P(BlockAlign, AVIOutputFileEmptyStreams,
                         testing::Values(EmptyStreamCase{2, 16000, 2}, EmptyStreamCase{0, 16000, 1},
                                         EmptyStreamCase{4, 192000, 4}));

// avih's frame duration is rounded to the nearest microsecond, not cut.
struct FrameRateCase {
    // The expected value is 1000000 x scale / rate, rounded to nearest. For 1 / 15 that is
    // 66666.67, so 66667; cutting would give 66666.
    DWORD scale;
    DWORD rate;
    DWORD microSecPerFrame;
};

class AVIOutputFileFrameRate : public testing::TestWithParam<FrameRateCase> {};

// Only avih is rounded. The video 'strh' must keep scale and rate exactly as given, so the precise
// frame rate remains available there.
TEST_P(AVIOutputFileFrameRate, MicroSecondsPerFrameAreRounded) {
    const FrameRateCase& c = GetParam();
    ScratchDir dir("rate");
    const auto path = dir.file("rate.avi");
    VideoSpec video;
    video.scale = c.scale;
    video.rate = c.rate;
    {
        Writer w(path, video, {});
        w.write(0, 100);
        ASSERT_TRUE(w.finalize());
    }
    riff::File f(path.string());
    EXPECT_EQ(f.u32(32), c.microSecPerFrame) << "dwMicroSecPerFrame";
    // The chunk found belongs to the temporary tree returned by walk(), which dies at the end of
    // this statement, so its offset is copied out at once. Keeping the pointer would leave it
    // dangling.
    const uint64_t h = riff::find(f.walk(), "RIFF:AVI /LIST:hdrl/LIST:strl#0/strh")->dataOffset();
    EXPECT_EQ(f.u32(h + 20), c.scale) << "dwScale";
    EXPECT_EQ(f.u32(h + 24), c.rate) << "dwRate";
}

// 1001 / 30000 rounds up and 1001 / 24000 rounds down, so neither cutting nor rounding up
// throughout would satisfy both.
INSTANTIATE_TEST_SUITE_P(Rates, AVIOutputFileFrameRate,
                         testing::Values(FrameRateCase{1000, 25000, 40000},
                                         FrameRateCase{1001, 30000, 33367},  // 33366.67
                                         FrameRateCase{1001, 24000, 41708},  // 41708.33
                                         FrameRateCase{1, 15, 66667}));

// Two audio objects are created but init gets an audio count of 0. That count wins: the file
// describes the video stream alone, and the audio objects need no formats.
TEST(AVIOutputFileLayout, AudioCountZeroDropsTheAudioStreams) {
    ScratchDir dir("noaudio");
    const auto path = dir.file("noaudio.avi");
    AVIOutputFile file;
    ASSERT_TRUE(file.initOutputStreams(2));
    setupVideo(*file.getVideoOutput(), VideoSpec{});
    // A named string keeps the buffer behind c_str() alive for the whole init call.
    const auto name = widePath(path);
    ASSERT_TRUE(file.init(name.c_str(), 16, 16, 1, 0, 100000, true));
    EXPECT_EQ(file.audioStreamCount(), 0);
    ASSERT_TRUE(file.finalize());
    riff::File f(path.string());
    const auto top = f.walk();
    EXPECT_EQ(f.u32(56), 1u) << "dwStreams";
    EXPECT_EQ(riff::find(top, "RIFF:AVI /LIST:hdrl")->childrenOf(fourcc("LIST"), fourcc("strl")).size(), 1u);
}

// A stream count that does not suit the created objects makes init return false before it touches
// the disk, in contrast to a failed open, which throws.
TEST(AVIOutputFileLayout, InitRefusesMissingOrSurplusStreams) {
    ScratchDir dir("refuse");
    struct Case {
        int created;
        int passed;
        const char* what;
    };
    // A passed count of 0 is the one mismatch that is accepted, as the test above shows. The limit
    // of 99 fits the chunk ids, which carry the stream number in two decimal digits, up to "99wb".
    const Case cases[] = {{2, 3, "an audio stream object is missing"},
                          {2, 1, "the count matches neither 0 nor the objects"},
                          {100, 100, "more than 99 audio streams"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = dir.file("refused.avi");
        AVIOutputFile file;
        ASSERT_TRUE(file.initOutputStreams(c.created));
        setupVideo(*file.getVideoOutput(), VideoSpec{});
        // getAudioOutput counts audio streams from 0, whereas Writer::write and the chunk ids
        // count them from 1 because stream 0 is video.
        for (int i = 0; i < c.created; ++i) setupAudio(*file.getAudioOutput(i), kPcm16Mono);
        const auto name = widePath(path);
        EXPECT_FALSE(file.init(name.c_str(), 16, 16, 1, c.passed, 100000, true));
        EXPECT_FALSE(std::filesystem::exists(path)) << "no file is created";
        EXPECT_TRUE(file.finalize()) << "finalising a file that was never created does nothing";
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(AVIOutputFileLayout, HeaderImageGrowsForManyAudioStreams) {
    ScratchDir dir("many");
    // Twenty audio streams already need 88 + 4252 + 20 x 4230 + 268 = 89208 bytes of headers,
    // beyond 65536; 99 is the largest count that init accepts.
    for (int streams : {20, 99}) {
        SCOPED_TRACE(std::to_string(streams) + " audio streams");
        const auto path = dir.file("many" + std::to_string(streams) + ".avi");
        {
            Writer w(path, VideoSpec{}, std::vector<AudioSpec>(size_t(streams), kPcm8Mono));
            w.write(0, 500);
            // Each audio stream gets one chunk whose size depends on its number, so a header
            // filled in from the wrong stream shows up in dwLength.
            for (int s = 1; s <= streams; ++s) w.write(s, DWORD(100 + s));
            ASSERT_TRUE(w.finalize());
            riff::File f(path.string());
            const auto top = f.walk();
            ASSERT_EQ(top.size(), 1u);
            const riff::Chunk* hdrl = riff::find(top, "RIFF:AVI /LIST:hdrl");
            ASSERT_NE(hdrl, nullptr);
            EXPECT_GT(hdrl->end(), 65536u) << "the headers are larger than the initial image";
            EXPECT_EQ(hdrl->childrenOf(fourcc("LIST"), fourcc("strl")).size(), size_t(streams + 1));
            EXPECT_NE(riff::find(*hdrl, "LIST:odml/dmlh"), nullptr);
            const riff::Chunk* movi = riff::find(top, "RIFF:AVI /LIST:movi");
            ASSERT_NE(movi, nullptr);
            EXPECT_EQ(movi->offset % 2048, 0u);
            ASSERT_EQ(movi->children.size(), size_t(streams + 1));
            EXPECT_EQ(riff::fourccText(movi->children.back().id), std::to_string(streams) + "wb");
            // The last stream's header was rewritten at finalisation inside the grown image.
            const riff::Chunk* last = riff::find(*hdrl, "LIST:strl#" + std::to_string(streams) + "/strh");
            ASSERT_NE(last, nullptr);
            // With block align 1 the length equals the bytes written: 120 for 20 streams and 199
            // for 99.
            EXPECT_EQ(f.u32(last->dataOffset() + 32), DWORD(100 + streams)) << "dwLength";
        }
    }
}

TEST(AVIOutputFileLayout, FileIsPreExtendedIn8MiBStepsAndCutAtFinalisation) {
    ScratchDir dir("extend");
    const auto path = dir.file("extend.avi");
    // 8388608 bytes. It is both the granularity of the file size and the least reserve kept ahead
    // of the write position.
    constexpr uint64_t k8MiB = 8 << 20;
    Writer w(path, VideoSpec{}, {kPcm16Mono});
    w.write(0, 1000);
    uint64_t allocated = std::filesystem::file_size(path);
    EXPECT_EQ(allocated % k8MiB, 0u);
    // Checked while the file is still open; the reserve exists only until finalisation or
    // destruction cuts it.
    EXPECT_GE(allocated, uint64_t(w.file->position()) + k8MiB);
    // Crossing into the last 8 MiB of the reserve extends by whole steps ahead of the data.
    for (int i = 0; i < 12; ++i) w.write(0, 1 << 20);
    // Twelve more chunks of 1 MiB put the position beyond 12 MiB. With 8 MiB of reserve on top,
    // the file must now be at least 24 MiB, the next whole step above 20.
    allocated = std::filesystem::file_size(path);
    EXPECT_EQ(allocated % k8MiB, 0u);
    EXPECT_GE(allocated, uint64_t(w.file->position()) + k8MiB);
    ASSERT_TRUE(w.finalize());
    riff::File f(path.string());
    EXPECT_EQ(f.walk().back().end(), f.size()) << "the file ends with its last chunk: no reserve is left";
    EXPECT_LT(f.size(), allocated);
}

// A file that is never finalised ends after its last complete chunk, without the reserve.
TEST(AVIOutputFileLayout, AbandonedFileIsCutAfterTheLastChunk) {
    ScratchDir dir("abandon");
    const auto path = dir.file("abandon.avi");
    // Copies of the chunk record and end position are needed because the writer has to be
    // destroyed, unfinalised, before the file is examined.
    std::vector<WrittenChunk> written;
    LONGLONG end = 0;
    {
        Writer w(path, VideoSpec{}, {kPcm8Mono});
        for (int i = 0; i < 5; ++i) {
            w.write(0, DWORD(2001 + i));
            w.write(1, 333);
        }
        written = w.chunks;
        end = w.file->position();
        EXPECT_GT(std::filesystem::file_size(path), uint64_t(end));
    }
    riff::File f(path.string());
    ASSERT_EQ(f.size(), uint64_t(end));
    // The RIFF size at offset 4 is still 0, so a walk from the top could not rely on it. The
    // chunks are therefore walked from offset 12, just past the RIFF header and form code, up to
    // the real file size.
    EXPECT_EQ(f.u32(4), 0u) << "sizes stay placeholders";
    // The header list was complete at creation; the 'movi' size is a placeholder.
    const auto body = f.walkRange(12, f.size());
    // Header list, alignment chunk and 'movi'. There is no 'idx1', since that is written at
    // finalisation.
    ASSERT_EQ(body.size(), 3u) << riff::outline(body);
    const riff::Chunk& movi = body[2];
    EXPECT_EQ(movi.name(), "LIST:movi");
    // The placeholder is far larger than the file, so the chunks inside are judged individually:
    // each must be complete, and the last must end exactly at the end of the file.
    EXPECT_EQ(movi.size, 0x7FFFFFFFu);
    const auto& chunks = movi.children;
    ASSERT_EQ(chunks.size(), written.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].id, written[i].id);
        EXPECT_EQ(chunks[i].size, written[i].size);
        EXPECT_FALSE(chunks[i].truncated);
    }
    EXPECT_EQ(chunks.back().end(), f.size());
}

#if !defined(__SANITIZE_ADDRESS__)
// The data write of a chunk fails after its header went out (the buffer cannot be read). The chunk
// is not counted: the next chunk overwrites it, the indexes and frame count leave it out, and an
// abandoned file ends before it.
TEST(AVIOutputFileLayout, ChunkWhoseWriteFailsIsNotCounted) {
    ScratchDir dir("failed");
    // Address 16 lies in the lowest page, which is normally unmapped, so the system call reports
    // an error instead of reading anything.
    const void* unreadable = reinterpret_cast<const void*>(uintptr_t(16));
    // The same failure is followed once by more chunks and finalisation, and once by destruction
    // alone, because the two paths remove the partial chunk differently: by overwriting it or by
    // cutting the file.
    for (bool finalise : {true, false}) {
        SCOPED_TRACE(finalise ? "finalised" : "abandoned");
        const auto path = dir.file(finalise ? "failed-final.avi" : "failed-abandoned.avi");
        std::vector<WrittenChunk> written;
        LONGLONG endBeforeFailure = 0;
        {
            Writer w(path, VideoSpec{}, {kPcm8Mono});
            w.write(0, 1001);
            w.write(1, 300);
            endBeforeFailure = w.file->position();
            // Goes to the stream directly rather than through Writer::write, so the failed chunk
            // does not enter `w.chunks`. Its size of 5000 exceeds the others, so it would be
            // visible in dwSuggestedBufferSize if it were counted.
            EXPECT_THROW(w.file->getVideoOutput()->write(avi::kKeyFrame, unreadable, 5000, 1, 0),
                         MyWin32Error);
            // The position must return to the end of the last complete chunk, although the failed
            // chunk's header has already been written behind it.
            EXPECT_EQ(w.file->position(), endBeforeFailure);
            EXPECT_EQ(w.file->getVideoOutput()->frameCount(), 1u);
            if (finalise) {
                // These chunks land where the failed one began. Being smaller than 1001, the new
                // frame leaves the expected maximum unchanged.
                w.write(0, 999);
                w.write(1, 301);
                ASSERT_TRUE(w.finalize());
            }
            written = w.chunks;
        }
        riff::File f(path.string());
        if (!finalise) {
            EXPECT_EQ(f.size(), uint64_t(endBeforeFailure));
            continue;
        }
        const auto top = f.walk();
        SCOPED_TRACE(riff::outline(top));
        const riff::Chunk* movi = riff::find(top, "RIFF:AVI /LIST:movi");
        ASSERT_NE(movi, nullptr);
        ASSERT_EQ(movi->children.size(), written.size());
        for (size_t i = 0; i < written.size(); ++i) {
            EXPECT_EQ(movi->children[i].size, written[i].size);
            // Comparing payloads as well as sizes proves that nothing of the failed chunk's
            // remains is mixed into the chunks after it.
            EXPECT_TRUE(
                isPayload(f.read(movi->children[i].dataOffset(), written[i].size), written[i].serial));
        }
        EXPECT_EQ(riff::find(top, "RIFF:AVI /idx1")->size, 16 * written.size());
        EXPECT_EQ(f.u32(140), 2u) << "video dwLength";
        EXPECT_EQ(f.u32(144), 1001u) << "the failed chunk's size is not the largest";
    }
}
#endif

// ---- multi-segment files, with a small segment limit so that rollover is cheap ----

TEST(AVIOutputFileSegments, RolloverIndexesAndHeaders) {
    ScratchDir dir("segments");
    const auto path = dir.file("segments.avi");
    constexpr DWORD kLimit = 256 * 1024;
    // Streams are 0 for video and 1 to 3 for audio. Stream 3 is left empty on purpose, to show
    // that it gets no standard index.
    Writer w(path, VideoSpec{}, {kPcm16Mono, kPcm8Mono, kPcm8Mono}, kLimit);
    // Video and the first audio stream interleaved; the second audio stream gets 3073 tiny chunks;
    // the third audio stream none.
    for (int i = 0; i < 3073; ++i) {
        // Produces 385 frames of 9000 to 13992 bytes, every eighth one a key frame. That is over 4
        // MB, many times the 256 KiB limit.
        if (i % 8 == 0) w.write(0, DWORD(9000 + 13 * (i / 8)), i % 64 == 0 ? kKey : kDelta);
        if (i % 4 == 0) w.write(1, 640);
        // Sizes cycle through 1 to 7, mixing padded and unpadded chunks. 3073 is one more than a
        // standard index holds, so this stream needs a second one.
        w.write(2, DWORD(1 + i % 7));
    }
    ASSERT_TRUE(w.finalize());
    ASSERT_GE(w.file->segmentCount(), 3);

    riff::File f(path.string());
    const auto top = f.walk();
    SCOPED_TRACE(riff::outline(top, 4));
    ASSERT_EQ(int(top.size()), w.file->segmentCount());
    EXPECT_EQ(top.back().end(), f.size());
    for (const auto& segment : top) EXPECT_FALSE(segment.truncated) << segment.offset;

    // The first segment holds the headers, its chunks and 'idx1'; the others only a 'movi' list.
    std::vector<std::string> firstNames;
    for (const auto& c : top[0].children) firstNames.push_back(c.name());
    EXPECT_THAT(firstNames, testing::ElementsAre("LIST:hdrl", "JUNK", "LIST:movi", "idx1"));
    for (size_t i = 1; i < top.size(); ++i) {
        EXPECT_EQ(top[i].name(), "RIFF:AVIX");
        ASSERT_EQ(top[i].children.size(), 1u);
        EXPECT_EQ(top[i].children[0].name(), "LIST:movi");
        // Later segments have no headers and no alignment chunk: the list follows the 12-byte RIFF
        // header directly.
        EXPECT_EQ(top[i].children[0].offset, top[i].offset + 12);
        EXPECT_EQ(top[i].offset, top[i - 1].end()) << "segments follow one another";
    }

    // Segment accounting: chunk costs (size + pad + 16) of a segment stay within the limit, and
    // the first chunk of the next segment would have passed it.
    const auto chunks = dataChunks(f, top);
    ASSERT_EQ(chunks.size(), w.chunks.size());
    // Runs through `chunks` across all segments. After the inner loop it names the first data
    // chunk of the following segment.
    size_t next = 0;
    for (size_t s = 0; s < top.size(); ++s) {
        const riff::Chunk& movi = s == 0 ? *riff::find(top, "RIFF:AVI /LIST:movi") : top[s].children[0];
        uint64_t cost = 0;
        for (const auto& c : movi.children) {
            // Standard indexes are absent from `chunks`; counting them here would shift `next` and
            // add to the data cost.
            if (riff::fourccText(c.id).substr(0, 2) == "ix") continue;
            cost += c.size + (c.size & 1) + 16;
            ++next;
        }
        EXPECT_LE(cost, kLimit) << "segment " << s;
        // `next` can reach the end before the last segment, when that one holds only standard
        // indexes. In the first segment `cost` omits the 16 bytes per chunk reserved for 'idx1':
        // it closes after 264 chunks costing 255416, plus 4224 reserved. The check holds there
        // because the next chunk is a 9312-byte frame, so smaller chunk sizes could upset it.
        if (s + 1 < top.size() && next < chunks.size()) {
            EXPECT_GT(cost + chunks[next].size + (chunks[next].size & 1) + 16, kLimit) << "segment " << s;
        }
    }

    // 'idx1' lists exactly the first segment's chunks; avih counts its frames, dmlh all frames.
    const riff::Chunk& movi0 = *riff::find(top, "RIFF:AVI /LIST:movi");
    const riff::Chunk* idx1 = riff::find(top, "RIFF:AVI /idx1");
    // One entry per child works because the first 'movi' list contains data chunks only; the
    // standard indexes come at the end of the file.
    ASSERT_EQ(idx1->size, 16 * movi0.children.size());
    DWORD firstSegmentFrames = 0;
    for (size_t i = 0; i < movi0.children.size(); ++i) {
        EXPECT_EQ(f.u32(idx1->dataOffset() + 16 * i + 8), movi0.children[i].offset - (movi0.offset + 8));
        if (riff::fourccText(movi0.children[i].id) == "00dc") ++firstSegmentFrames;
    }
    DWORD frames = 0;
    // The comparison adds 1 for each video chunk, giving the total over all segments.
    for (const auto& c : w.chunks) frames += c.id == avi::fourcc("00dc");
    EXPECT_EQ(f.u32(48), firstSegmentFrames);
    EXPECT_LT(firstSegmentFrames, frames);
    EXPECT_EQ(f.u32(140), frames);
    EXPECT_EQ(f.u32(riff::find(top, "RIFF:AVI /LIST:hdrl/LIST:odml/dmlh")->dataOffset()), frames);

    // Standard indexes follow the last data chunk, video first.
    std::vector<std::string> indexNames;
    for (const auto& segment : top)
        for (const riff::Chunk* movi : segment.childrenOf(fourcc("LIST"), fourcc("movi")))
            for (const auto& c : movi->children) {
                const std::string name = riff::fourccText(c.id);
                if (name.substr(0, 2) == "ix") {
                    indexNames.push_back(name);
                } else {
                    EXPECT_TRUE(indexNames.empty()) << "data chunk " << name << " after a standard index";
                }
            }
    // Stream 2 has two indexes and stream 3 none, hence a repeated "ix02" and no "ix03".
    EXPECT_THAT(indexNames, testing::ElementsAre("ix00", "ix01", "ix02", "ix02"));

    // The last argument gives one sample size per stream: 0 for video and the block align for
    // audio.
    const auto perStream = checkOpenDmlIndexes(f, top, w.chunks, 4, {0, 2, 1, 1});
    EXPECT_THAT(perStream[2], testing::ElementsAre(3072u, 1u)) << "3073 chunks: 3072 + 1";
    EXPECT_EQ(perStream[3].size(), 0u);
}

// A chunk that brings a segment exactly to its limit still belongs to it; only one that would pass
// the limit begins the next segment.
TEST(AVIOutputFileSegments, ChunkThatFillsTheSegmentExactlyStaysInIt) {
    ScratchDir dir("exact");
    const auto path = dir.file("exact.avi");
    constexpr DWORD kPerSegment = 8;
    // 8 x 1016 = 8128 bytes, so eight chunks fill a later segment to the last byte.
    constexpr DWORD kLimit = kPerSegment * (1000 + 16);
    Writer w(path, VideoSpec{}, {}, kLimit);
    // 17 chunks split into 7 + 8 + 2. In the first segment a chunk costs 1032, so seven take 7224
    // and an eighth would make 8256, past the limit. The second takes exactly 8128.
    for (DWORD i = 0; i < 2 * kPerSegment + 1; ++i) w.write(0, 1000, kKey);
    // Read before finalisation, so it counts segments opened by data alone.
    EXPECT_EQ(w.file->segmentCount(), 3);
    ASSERT_TRUE(w.finalize());
    riff::File f(path.string());
    const auto top = f.walk();
    SCOPED_TRACE(riff::outline(top, 3));
    ASSERT_GE(top.size(), 3u);
    // Leaves out standard indexes, which share the last segment with its data.
    const auto dataIn = [](const riff::Chunk& movi) {
        size_t n = 0;
        for (const auto& c : movi.children) n += riff::fourccText(c.id).substr(0, 2) != "ix";
        return n;
    };
    // In the first segment every chunk also reserves 16 bytes for its 'idx1' entry: one chunk less.
    EXPECT_EQ(dataIn(*riff::find(top, "RIFF:AVI /LIST:movi")), kPerSegment - 1);
    EXPECT_EQ(dataIn(top[1].children.at(0)), kPerSegment);
    EXPECT_EQ(dataIn(top[2].children.at(0)), 2u);
    checkOpenDmlIndexes(f, top, w.chunks, 1, {0});
}

// Standard indexes that do not fit in the last segment begin one more segment of their own.
TEST(AVIOutputFileSegments, StandardIndexesOpenANewSegment) {
    ScratchDir dir("ixsegment");
    const auto path = dir.file("ixsegment.avi");
    constexpr DWORD kLimit = 65536;
    Writer w(path, VideoSpec{}, {}, kLimit);
    // The first segment holds 63 chunks of cost 1016 + 16 for their 'idx1' entries, later ones 64
    // of 1016. The last has 64 (65024 bytes), and the video index of 255 entries (2072 bytes) no
    // longer fits.
    for (int i = 0; i < 63 + 64 * 3; ++i) w.write(0, 1000);
    ASSERT_TRUE(w.finalize());
    riff::File f(path.string());
    const auto top = f.walk();
    SCOPED_TRACE(riff::outline(top, 3));
    // Four segments of data (63 + 3 x 64 = 255 chunks) and one for the index: 65024 + 2072 = 67096
    // is more than 65536.
    ASSERT_EQ(top.size(), 5u);
    ASSERT_EQ(top[4].children.size(), 1u);
    ASSERT_EQ(top[4].children[0].children.size(), 1u);
    EXPECT_EQ(riff::fourccText(top[4].children[0].children[0].id), "ix00");
    // The fourth segment keeps just its 64 data chunks, so the index was moved as a whole and not
    // squeezed in behind them.
    EXPECT_EQ(top[3].children[0].children.size(), 64u);
    checkOpenDmlIndexes(f, top, w.chunks, 1, {0});
}

// No segment passes the limit: in the first, data and 'idx1' together; in the others, data and the
// standard indexes that land there.
void expectSegmentsWithinLimit(const std::vector<riff::Chunk>& top, DWORD limit) {
    for (size_t i = 0; i < top.size(); ++i) {
        const riff::Chunk& segment = top[i];
        // Later segments are measured by their complete RIFF size, which covers the 'movi' list
        // header as well as its chunks.
        if (i > 0) {
            EXPECT_LE(segment.size, limit) << "segment " << i;
            continue;
        }
        // The header list and alignment chunk do not count against the limit in the first segment,
        // so only 'movi' and 'idx1' are summed, each with its 8-byte chunk header.
        uint64_t accounted = 0;
        for (const riff::Chunk& c : segment.children) {
            const bool movi = c.id == riff::fourcc("LIST") && c.listType == riff::fourcc("movi");
            if (movi || c.id == riff::fourcc("idx1")) accounted += c.size + 8;
        }
        EXPECT_LE(accounted, limit) << "first segment";
    }
}

// A file that reaches the last segment stops taking data while that segment still has room for all
// standard indexes, so that it can always be finalised.
TEST(AVIOutputFileSegments, TheLastSegmentKeepsRoomForTheIndexes) {
    struct Case {
        // An audio size of 0 means that no audio chunk is written.
        DWORD limit;
        DWORD videoSize;
        DWORD audioSize;
    };
    // With 4096 and 4000 a segment takes one frame, as two would cost 8032. The second case packs
    // many chunks into a segment, and the third mixes large frames with tiny odd-sized audio
    // chunks.
    for (const Case& c : {Case{4096, 4000, 0}, Case{65536, 1000, 320}, Case{65536, 20000, 7}}) {
        ScratchDir dir("riffcount");
        const auto path = dir.file("riffcount.avi");
        Writer w(path, VideoSpec{}, {kPcm16Mono}, c.limit);
        std::string refusal;
        // The refusal is what ends the loop. The high bound only stops the test from running on if
        // none comes.
        for (int i = 0; i < 1000000 && refusal.empty(); ++i) {
            try {
                w.write(0, c.videoSize);
                if (c.audioSize) w.write(1, c.audioSize);
            } catch (const MyError& e) {
                refusal = e.message();
            }
        }
        EXPECT_EQ(refusal, "AVIOutput: Exceeded maximum RIFF count (64)");
        // The 64th segment is begun only when it can take a chunk besides the indexes.
        EXPECT_GE(w.file->segmentCount(), 63);
        // The refusal must leave the file usable: finalisation still has to place every index
        // without going beyond the segment limit.
        ASSERT_TRUE(w.finalize()) << c.limit;
        riff::File f(path.string());
        const auto top = f.walk();
        ASSERT_EQ(top.size(), size_t(w.file->segmentCount()));
        expectSegmentsWithinLimit(top, c.limit);
        checkOpenDmlIndexes(f, top, w.chunks, 2, {0, 2});
    }
}

// Index chunks count against the limit of the segment they land in.
TEST(AVIOutputFileSegments, StandardIndexesKeepTheLastSegmentWithinTheLimit) {
    ScratchDir dir("ixlimit");
    const auto path = dir.file("ixlimit.avi");
    constexpr DWORD kLimit = 256 * 1024;
    Writer w(path, VideoSpec{}, {kPcm16Mono, kPcm8Mono}, kLimit);
    // 3000 chunks per stream fit in one standard index each, of 32 + 3000 x 8 = 24032 bytes. The
    // three together take 72096 bytes, over a quarter of the limit, so leaving them out of the
    // accounting could easily overfill the last segment.
    for (int i = 0; i < 3000; ++i) {
        w.write(0, DWORD(500 + i % 7));
        w.write(1, 640);
        w.write(2, 33);
    }
    ASSERT_TRUE(w.finalize());
    riff::File f(path.string());
    const auto top = f.walk();
    ASSERT_GT(top.size(), 8u);
    expectSegmentsWithinLimit(top, kLimit);
    checkOpenDmlIndexes(f, top, w.chunks, 3, {0, 2, 1});
}

// The streams are set up completely, so init passes its stream checks and gets as far as opening
// the file. That failure is reported by an exception, not by returning false.
TEST(AVIOutputFileErrors, OpeningAFileInAMissingDirectory) {
    ScratchDir dir("missing");
    const auto path = dir.path() / "no-such-directory" / "file.avi";
    AVIOutputFile file;
    ASSERT_TRUE(file.initOutputStreams(1));
    setupVideo(*file.getVideoOutput(), VideoSpec{});
    setupAudio(*file.getAudioOutput(0), kPcm16Mono);
    const auto name = widePath(path);
    try {
        file.init(name.c_str(), 16, 16, 1, 1, 100000, true);
        // Reached only if init returns at all, whether with true or false.
        FAIL() << "init succeeded";
    } catch (const MyError& e) {
        EXPECT_STREQ(e.message(), "AVIOutputFile::_init - error opening file");
    }
    // After the failed open there is nothing to finish, and finalize reports success just as it
    // does for refused streams.
    EXPECT_TRUE(file.finalize());
}

// The chunk that would need a 257th standard index is refused: the file can still be finalised.
// Empty chunks keep the file small.
TEST(AVIOutputFileErrors, MoreThan256StandardIndexes) {
    ScratchDir dir("indexcount");
    const auto path = dir.file("indexcount.avi");
    // The 8 MiB limit matters for the segment count below.
    Writer w(path, VideoSpec{}, {}, 8 << 20);
    // data() of an empty vector may be null; the writes depend on a size of 0 meaning that it is
    // not read.
    const std::vector<BYTE> none;
    // Chunks are written straight to the file object, which avoids recording hundreds of thousands
    // of them in `w.chunks`.
    AVIOutputFile& file = *w.file;
    // 256 x 3072 = 786432 chunks fill 256 standard indexes completely, so the next chunk is the
    // first to need another.
    for (int i = 0; i < 256 * 3072; ++i)
        file.writeIndexedChunk(avi::fourcc("00dc"), avi::kKeyFrame, none.data(), 0);
    // An empty chunk costs 32 bytes in the first segment, with its 'idx1' entry, and 16 in the
    // second. 8388608 / 32 = 262144 chunks go into the first; the other 524288 x 16 fill the
    // second exactly.
    EXPECT_EQ(file.segmentCount(), 2);
    const LONGLONG end = file.position();
    try {
        // The refusal has to come before any output: the unchanged position shows that no chunk
        // header was written and no further segment begun.
        file.writeIndexedChunk(avi::fourcc("00dc"), avi::kKeyFrame, none.data(), 0);
        FAIL() << "a chunk needing a 257th standard index was taken";
    } catch (const MyError& e) {
        EXPECT_STREQ(e.message(), "Maximum number of extended AVI indices exceeded (256)\n");
    }
    EXPECT_EQ(file.position(), end) << "nothing of the refused chunk was written";
    EXPECT_TRUE(file.finalize());
    riff::File f(path.string());
    const auto top = f.walk();
    // The stream list now holds 'indx' with all 256 entries in use, the most that its 4120-byte
    // slot can take.
    const riff::Chunk* indx = riff::find(top, "RIFF:AVI /LIST:hdrl/LIST:strl#0/indx");
    ASSERT_TRUE(indx);
    EXPECT_EQ(f.u32(indx->dataOffset() + 4), 256u);  // nEntriesInUse
}

}  // namespace

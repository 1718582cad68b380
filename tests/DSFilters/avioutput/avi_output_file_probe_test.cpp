// Files of the AVI file writer judged by an independent reader (ffprobe), and the faults that only
// Linux can stage: a large file past 4 GiB, a full tmpfs, /dev/full.
#include <avioutput/AVIOutputFile.h>
#include <avioutput/MyError.h>
#include <avioutput/MyWin32Error.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mediacheck/MediaCheck.h>
#include <mediacheck/Tmpfs.h>
#include <platform/windows.h>
#include <riffwalker/riff.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "AviTestSupport.h"

using namespace avitest;

namespace {

// The figures depend on each other: 8000 samples a second times a 2-byte block gives the 16000
// bytes a second, and the 8-bit format below has 8000 times 1. Change one and the others must
// follow.
const AudioSpec kPcm16Mono{1, 1, 8000, 16000, 2, 16, 18};
const AudioSpec kPcm8Mono{1, 1, 8000, 8000, 1, 8, 18};

// What the written and the probed file are compared by. Offsets and timestamps are left out, so a
// misplaced chunk shows up here only if its stream, size, key flag or order within the stream
// changes.
struct Packet {
    int stream;
    uint32_t size;
    bool key;
    bool operator==(const Packet&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so a mismatch prints as {0, 1000, key}
// instead of raw bytes.
void PrintTo(const Packet& p, std::ostream* os) {
    *os << "{" << p.stream << ", " << p.size << (p.key ? ", key}" : "}");
}

// Every packet ffprobe reads, per stream, in order.
std::map<int, std::vector<Packet>> probePackets(const std::filesystem::path& file) {
    // Grouping by stream drops the interleaving between streams: two files with the same packets
    // per stream compare equal whatever order the streams take turns in.
    std::map<int, std::vector<Packet>> packets;
    for (const mediacheck::Packet& p : mediacheck::ReadPackets(file.string()).items) {
        // ADD_FAILURE records the fault and lets the loop go on. The fatal macros return without a
        // value, so they cannot be used in a function that returns a map.
        if (p.stream >= 0)
            packets[p.stream].push_back({p.stream, uint32_t(p.size), p.key});
        else
            ADD_FAILURE() << "ffprobe printed a packet without a stream";
    }
    return packets;
}

std::vector<std::string> probeStreams(const std::filesystem::path& file) {
    std::vector<std::string> types;
    for (const mediacheck::StreamInfo& stream : mediacheck::ReadStreams(file.string()).items)
        types.push_back(stream.codecType);
    return types;
}

// Builds the map probePackets should return, from the list of chunks written. Each list keeps the
// order of writing.
std::map<int, std::vector<Packet>> expectedPackets(const std::vector<WrittenChunk>& chunks) {
    std::map<int, std::vector<Packet>> packets;
    for (const auto& c : chunks) {
        // The first character of a chunk id sits in the low byte, so "01wb" gives 0 * 10 + 1 =
        // stream 1 and "12wb" would give 12. This holds only for ids that start with two decimal
        // digits.
        const int stream = int((c.id & 0xFF) - '0') * 10 + int(((c.id >> 8) & 0xFF) - '0');
        packets[stream].push_back({stream, c.size, c.key});
    }
    return packets;
}

// ffprobe marks every PCM packet as a key frame, whatever the index says.
std::map<int, std::vector<Packet>> audioAlwaysKey(std::map<int, std::vector<Packet>> packets) {
    // Works on its own copy of the map. Stream 0 is the video, whose key flags stay as written, so
    // those are still checked against the index.
    for (auto& [stream, list] : packets)
        if (stream > 0)
            for (auto& p : list) p.key = true;
    return packets;
}

TEST(AVIOutputFileProbe, SingleSegmentStreamsAndPackets) {
    ScratchDir dir("probe-single");
    const auto path = dir.file("single.avi");
    Writer w(path, VideoSpec{}, {kPcm16Mono, kPcm8Mono});
    for (int i = 0; i < 30; ++i) {
        // Sizes run from 1000 to 2073 and alternate between even and odd. RIFF pads an odd chunk
        // to an even length, yet ffprobe must report the size without the pad byte, as for the 321
        // bytes of stream 2.
        w.write(0, DWORD(1000 + 37 * i), i % 5 == 0);
        w.write(1, 640);
        w.write(2, 321);
    }
    ASSERT_TRUE(w.finalize());
    EXPECT_THAT(probeStreams(path), testing::ElementsAre("video", "audio", "audio"));
    EXPECT_EQ(probePackets(path), audioAlwaysKey(expectedPackets(w.chunks)));
}

TEST(AVIOutputFileProbe, MultiSegmentPackets) {
    ScratchDir dir("probe-multi");
    const auto path = dir.file("multi.avi");
    // The last argument makes segments small. About 5 MB of chunks at 256 KiB each comes to some
    // 19 segments, without writing gigabytes.
    Writer w(path, VideoSpec{}, {kPcm16Mono, kPcm8Mono}, 256 * 1024);
    for (int i = 0; i < 400; ++i) {
        w.write(0, DWORD(9000 + 13 * i), i % 25 == 0);
        w.write(1, 640);
        w.write(2, DWORD(300 + i % 5));
    }
    ASSERT_TRUE(w.finalize());
    // Fatal on purpose: if the small limit had no effect, the packet comparison would pass on a
    // file with few segments and prove nothing about crossing them.
    ASSERT_GT(w.file->segmentCount(), 10);
    EXPECT_THAT(probeStreams(path), testing::ElementsAre("video", "audio", "audio"));
    EXPECT_EQ(probePackets(path), audioAlwaysKey(expectedPackets(w.chunks)));
}

// A file filled until the last segment refuses data is still finalised into one that ffprobe reads
// completely: every chunk that was taken, nothing else.
TEST(AVIOutputFileProbe, AFileFilledToTheLastSegmentIsFinalised) {
    ScratchDir dir("probe-full");
    const auto path = dir.file("full.avi");
    Writer w(path, VideoSpec{}, {kPcm16Mono}, 64 * 1024);
    bool refused = false;
    // The bound only stops an endless loop. 64 segments of 64 KiB hold about 4 MiB, and a pair of
    // chunks takes roughly 1.2 KiB, so refusal comes after a few thousand rounds.
    for (int i = 0; i < 100000 && !refused; ++i) {
        // Either write may be the refused one, so the video can end up one chunk ahead of the
        // audio. The comparison at the end therefore uses w.chunks and not the round count.
        try {
            w.write(0, DWORD(900 + i % 50), i % 10 == 0);
            w.write(1, 320);
        } catch (const MyError& e) {
            EXPECT_STREQ(e.message(), "AVIOutput: Exceeded maximum RIFF count (64)");
            refused = true;
        }
    }
    ASSERT_TRUE(refused);
    ASSERT_TRUE(w.finalize());
    EXPECT_THAT(probeStreams(path), testing::ElementsAre("video", "audio"));
    EXPECT_EQ(probePackets(path), audioAlwaysKey(expectedPackets(w.chunks)));
}

// Counts the blocks open to unprivileged users. The cast widens before the multiplication, and a
// failed query yields 0, which makes the caller skip instead of filling an unknown disk.
uint64_t freeBytes(const std::filesystem::path& dir) {
    struct statvfs s {};
    if (statvfs(dir.c_str(), &s) != 0) return 0;
    return uint64_t(s.f_bavail) * s.f_frsize;
}

// The real segment limit, with real data: about 4.6 GiB in three RIFF segments. 3072 video frames
// span more than 4 GiB, so the video's standard indexes cover fewer chunks each. A second audio
// stream has two chunks whose offsets differ by just under 2^32: they cannot share a standard
// index, because the second one's dwOffset (difference + 'movi' position + 16) would wrap.
TEST(AVIOutputFileProbe, LargerThan4GiB) {
    const auto tmp = std::filesystem::temp_directory_path();
    constexpr uint64_t kNeeded = 6ull << 30;
    if (freeBytes(tmp) < kNeeded)
        GTEST_SKIP() << "needs " << (kNeeded >> 30) << " GiB free in " << tmp << ", has "
                     << (freeBytes(tmp) >> 20) << " MiB";
    ScratchDir dir("probe-large");
    const auto path = dir.file("large.avi");
    constexpr int kFrames = 3100;
    // The multiple of 3 << 19 is even, so adding i % 2 below makes every second frame odd and in
    // need of padding.
    constexpr DWORD kFrame = 3 << 19;  // 1.5 MiB
    constexpr LONGLONG kFarApart = (1ll << 32) - 10;
    // Three frames long because the chunk that bridges the gap to farTarget can be almost two
    // frames in size, and all writes read from the start of this one buffer.
    std::vector<BYTE> frame(3 * kFrame);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = BYTE(i * 13);
    std::vector<WrittenChunk> written;
    LONGLONG farTarget = 0;
    bool farPlaced = false;
    {
        // The inner scope destroys the Writer before the file is opened for reading. The streams
        // are driven directly here, so `written` takes the place of w.chunks and each write needs
        // its own entry.
        Writer w(path, VideoSpec{}, {kPcm16Mono, kPcm8Mono});
        AVIOutputFile& file = *w.file;
        AVIVideoOutputStream& video = *file.getVideoOutput();
        AVIAudioOutputStream& audio = *file.getAudioOutput(0);
        AVIAudioOutputStream& sparse = *file.getAudioOutput(1);
        auto writeVideo = [&](DWORD size, bool key) {
            video.write(key ? avi::kKeyFrame : 0, frame.data(), size, 1, 0);
            written.push_back({video.chunkId(), size, key, 0});
        };
        // The last argument, 2, is the stream number from which the audio stream forms the id
        // "02wb". The entry in `written` must name the same id.
        auto writeSparse = [&] {
            sparse.write(avi::kKeyFrame, frame.data(), 100, 0, 2);
            written.push_back({avi::fourcc("02wb"), 100, true, 0});
        };
        for (int i = 0; i < kFrames; ++i) {
            writeVideo(kFrame + DWORD(i % 2), i % 25 == 0);  // odd sizes too
            audio.write(avi::kKeyFrame, frame.data(), 640, 0, 1);
            written.push_back({avi::fourcc("01wb"), 640, true, 0});
            if (i == 0) {
                // position() is where the next chunk's header will start, so this fixes the
                // header-to-header distance of the two sparse chunks at 2^32 - 10 = 4294967286
                // bytes.
                farTarget = file.position() + kFarApart;
                writeSparse();
            } else if (!farPlaced && farTarget - file.position() < LONGLONG(2 * kFrame)) {
                const int segments = file.segmentCount();
                // The 8 bytes are the chunk's own header. Positions and kFarApart are even, so
                // this size is even too and no pad byte pushes the end past farTarget.
                writeVideo(DWORD(farTarget - file.position() - 8), false);
                ASSERT_EQ(file.position(), farTarget);
                // Starting a new segment would insert headers and indexes between the chunks and
                // spoil the exact distance.
                ASSERT_EQ(file.segmentCount(), segments);
                writeSparse();
                farPlaced = true;
            }
        }
        ASSERT_TRUE(farPlaced);
        ASSERT_TRUE(w.finalize());
        EXPECT_EQ(w.file->segmentCount(), 3);
    }
    riff::File f(path.string());
    ASSERT_GT(f.size(), 4ull << 30);
    const auto top = f.walk();
    SCOPED_TRACE(riff::outline(top, 4));
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0].name(), "RIFF:AVI ");
    EXPECT_EQ(top[1].name(), "RIFF:AVIX");
    EXPECT_EQ(top[2].name(), "RIFF:AVIX");
    for (const auto& segment : top) EXPECT_FALSE(segment.truncated);
    EXPECT_EQ(top.back().end(), f.size());
    // The first segment ends within a chunk of the limit (its headers and 'idx1' are not accounted).
    EXPECT_GT(top[0].end(), uint64_t(AVIOutputFile::kSegmentLimit) - (2 << 20));
    EXPECT_LT(top[0].end(), uint64_t(AVIOutputFile::kSegmentLimit) + (1 << 20));

    const riff::Chunk* movi0 = riff::find(top, "RIFF:AVI /LIST:movi");
    const riff::Chunk* idx1 = riff::find(top, "RIFF:AVI /idx1");
    ASSERT_NE(idx1, nullptr);
    // An 'idx1' entry takes 16 bytes and the index covers the first segment only, hence the count
    // of movi0's children and not of everything written.
    EXPECT_EQ(idx1->size, 16 * movi0->children.size());
    EXPECT_LT(movi0->children.size(), written.size());
    // The offset field is at byte 8 of an entry and counts from the 'movi' word, which follows the
    // 8 bytes of LIST id and size. The first chunk, 12 bytes into the list, thus has offset 4.
    for (size_t i = 0; i < movi0->children.size(); ++i)
        ASSERT_EQ(f.u32(idx1->dataOffset() + 16 * i + 8), movi0->children[i].offset - (movi0->offset + 8))
            << i;

    const auto sparseChunks = [&] {
        std::vector<uint64_t> at;
        for (const auto& c : dataChunks(f, top))
            if (c.id == avi::fourcc("02wb")) at.push_back(c.offset);
        return at;
    }();
    ASSERT_EQ(sparseChunks.size(), 2u);
    EXPECT_EQ(sparseChunks[1] - sparseChunks[0], uint64_t(kFarApart));
    // Returns, per stream, the number of chunks in each standard index, which the checks below
    // use.
    const auto perStream = checkOpenDmlIndexes(f, top, written, 3, {0, 2, 1});
    ASSERT_EQ(perStream[0].size(), 2u) << "3100 frames of 1.5 MiB";
    // 3072 frames of 1.5 MiB make 4.5 GiB, more than a 32-bit offset can span. About 2730 frames
    // fit in 4 GiB, so the lower bound of 2600 also catches groups that are cut far too early.
    EXPECT_LT(perStream[0][0], 3072u) << "a group of 3072 frames would span more than 4 GiB";
    EXPECT_GT(perStream[0][0], 2600u);
    // These chunks are only 640 bytes, but what counts is the distance between offsets, and a
    // video frame lies between each two of them.
    EXPECT_EQ(perStream[1].size(), 2u) << "the interleaved audio's groups shrink alike";
    EXPECT_THAT(perStream[2], testing::ElementsAre(1u, 1u));
    EXPECT_EQ(probePackets(path), audioAlwaysKey(expectedPackets(written)));
}

// A tmpfs of a few MiB that the test mounts (as root) and unmounts.
class FullDisk : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::make_unique<ScratchDir>("tmpfs");
        tmpfs_ = std::make_unique<mediacheck::Tmpfs>(dir_->path(), 4 << 20);
        // Skipping in SetUp keeps the test body from running; TearDown still runs.
        if (!tmpfs_->mounted()) GTEST_SKIP() << tmpfs_->whyNot();
    }
    void TearDown() override {
        // The order matters: the tmpfs must be unmounted before the directory it is mounted on is
        // removed.
        tmpfs_.reset();
        dir_.reset();
    }
    std::unique_ptr<ScratchDir> dir_;
    std::unique_ptr<mediacheck::Tmpfs> tmpfs_;
};

TEST_F(FullDisk, ChunkThatDoesNotFitIsRefusedAndTheFileEndsBeforeIt) {
    const auto path = dir_->file("full.avi");
    std::vector<WrittenChunk> written;
    LONGLONG lastEnd = 0;
    {
        Writer w(path, VideoSpec{}, {kPcm16Mono});
        uintmax_t sizeBefore = 0;
        bool refused = false;
        for (int i = 0; i < 1000 && !refused; ++i) {
            lastEnd = w.file->position();
            // Taken before every pair, so after the refusal it holds the size from just before the
            // pair that failed.
            sizeBefore = std::filesystem::file_size(path);
            try {
                // With header and pad byte a frame takes 100010 bytes, so about 41 pairs fill the
                // 4 MiB disk, far below the loop's 1000.
                w.write(0, 100001, i % 10 == 0);
                w.write(1, 640);
            } catch (const MyError& e) {
                EXPECT_STREQ(e.message(), "Not enough disk space to write additional data.");
                refused = true;
            }
        }
        ASSERT_TRUE(refused) << "the disk never filled";
        EXPECT_GT(w.chunks.size(), 20u) << "chunks were written once the 8 MiB reserve had failed";
        EXPECT_EQ(std::filesystem::file_size(path), sizeBefore)
            << "a failed growth leaves the size as it was";
        written = w.chunks;
        // Read after the refusal and before the Writer is destroyed. finalize() is not called, so
        // the check below sees what destruction alone leaves on disk.
        lastEnd = w.file->position();
    }
    EXPECT_EQ(std::filesystem::file_size(path), uintmax_t(lastEnd)) << "cut after the last complete chunk";
    riff::File f(path.string());
    // Starts behind the 12-byte RIFF header, so the walk does not depend on the outer size field
    // of a file that was never finalised. The third element is the list with the data chunks.
    const auto body = f.walkRange(12, f.size());
    ASSERT_EQ(body.size(), 3u);
    ASSERT_EQ(body[2].children.size(), written.size());
    EXPECT_EQ(body[2].children.back().end(), f.size());
    // Without an index every packet reads as a key frame; streams and sizes must match.
    auto expected = expectedPackets(written);
    for (auto& [stream, list] : expected)
        for (auto& p : list) p.key = true;
    EXPECT_EQ(probePackets(path), expected);
}

// The space kept for the indexes is there when a chunk was refused: the file still finishes, with
// every chunk written before the refusal indexed. Small chunks make an index far larger than the
// slack of the file's growth steps.
TEST_F(FullDisk, FileFinishedAfterARefusedChunkIsComplete) {
    const auto path = dir_->file("full-final.avi");
    std::vector<WrittenChunk> written;
    {
        Writer w(path, VideoSpec{}, {kPcm16Mono});
        bool refused = false;
        for (int i = 0; i < 10000 && !refused; ++i) {
            try {
                // A pair takes 2010 + 648 = 2658 bytes, so up to about 1570 pairs fit. At 16 bytes
                // per chunk, 'idx1' alone needs over 32000 bytes for the 2000 chunks demanded
                // below.
                w.write(0, 2001, i % 10 == 0);
                w.write(1, 640);
            } catch (const MyError& e) {
                EXPECT_STREQ(e.message(), "Not enough disk space to write additional data.");
                refused = true;
            }
        }
        ASSERT_TRUE(refused) << "the disk never filled";
        ASSERT_GT(w.chunks.size(), 2000u);
        ASSERT_TRUE(w.finalize()) << "no room left for the indexes";
        written = w.chunks;
    }
    riff::File f(path.string());
    const auto top = f.walk();
    SCOPED_TRACE(riff::outline(top));
    ASSERT_EQ(top.size(), 1u);
    EXPECT_FALSE(top[0].truncated);
    EXPECT_EQ(top[0].end(), f.size());
    const riff::Chunk* movi = riff::find(top, "RIFF:AVI /LIST:movi");
    const riff::Chunk* idx1 = riff::find(top, "RIFF:AVI /idx1");
    ASSERT_NE(movi, nullptr);
    ASSERT_NE(idx1, nullptr);
    ASSERT_EQ(movi->children.size(), written.size());
    ASSERT_EQ(idx1->size, 16 * written.size());
    // Entry layout: id at 0, flags at 4, offset at 8, size at 12. Only the key bit of the flags is
    // compared, and the size is the unpadded 2001 of a video chunk.
    for (size_t i = 0; i < written.size(); ++i) {
        const uint64_t e = idx1->dataOffset() + 16 * i;
        EXPECT_EQ(f.u32(e), written[i].id) << i;
        EXPECT_EQ(f.u32(e + 4) & avi::kKeyFrame, written[i].key ? avi::kKeyFrame : 0u) << i;
        EXPECT_EQ(f.u32(e + 8), movi->children[i].offset - (movi->offset + 8)) << i;
        EXPECT_EQ(f.u32(e + 12), written[i].size) << i;
    }
    EXPECT_EQ(probePackets(path), audioAlwaysKey(expectedPackets(written)));
}

TEST(AVIOutputFileProbe, DevFullGivesTheSystemText) {
    AVIOutputFile file;
    // No audio streams. The streams must exist and the video must have its format before init(),
    // which is the call expected to throw.
    ASSERT_TRUE(file.initOutputStreams(0));
    setupVideo(*file.getVideoOutput(), VideoSpec{});
    const auto name = widePath("/dev/full");
    char text[256] = {};
    // The expected text comes from the system at run time, so the test does not depend on its
    // wording. The return value is the length without the terminating zero.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   ERROR_DISK_FULL, 0x400, text, sizeof text, nullptr);
    const std::string system(text, n);
    ASSERT_GE(system.size(), 2u);
    ASSERT_EQ(system.substr(system.size() - 2), "\r\n");
    try {
        // /dev/full opens normally and fails each write for lack of space, so the error must come
        // from writing the header. An exception of another type is not caught here and fails the
        // test.
        file.init(name.c_str(), 16, 16, 1, 0, 100000, true);
        FAIL() << "writing to /dev/full succeeded";
    } catch (const MyWin32Error& e) {
        EXPECT_EQ(std::string(e.message()), "AVIOutput: " + system.substr(0, system.size() - 2));
    }
}

}  // namespace

// Gathered chunk writes: the chunks of a round go out together, the file is the same as when every
// chunk is written at once, and what a failed gathered write or an abandonment leaves behind.
#include <avioutput/AVIOutputFile.h>
#include <avioutput/MyError.h>
#include <avioutput/MyWin32Error.h>
#include <gtest/gtest.h>
#include <riffwalker/riff.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "AviTestSupport.h"

using namespace avitest;

namespace {

const AudioSpec kPcm8Mono{1, 1, 8000, 8000, 1, 8, 18};

// Chunks whose data stay alive until the writer is gone, as gathering requires.
struct GatheringWriter {
    std::deque<std::vector<BYTE>> kept;  // first, so that it outlives the file's last write
    Writer w;

    GatheringWriter(const std::filesystem::path& path, bool gather, DWORD segmentLimit = 0)
        : w(path, VideoSpec{}, {kPcm8Mono}, segmentLimit) {
        w.file->setGathering(gather);
    }
    void write(int stream, DWORD size) {
        const uint32_t serial = w.nextSerial++;
        kept.push_back(payload(serial, size));
        const BYTE* data = kept.back().data();
        if (stream == 0) {
            w.file->getVideoOutput()->write(avi::kKeyFrame, data, size, 1, 0);
            w.chunks.push_back({w.file->getVideoOutput()->chunkId(), size, true, serial});
        } else {
            w.file->getAudioOutput(stream - 1)->write(avi::kKeyFrame, data, size, 0, stream);
            w.chunks.push_back({AVIAudioOutputStream::chunkIdFor(stream), size, true, serial});
        }
    }
    // Rounds of one video and one audio chunk; odd sizes give pad bytes.
    void rounds(int from, int to, bool flushEach) {
        for (int i = from; i < to; ++i) {
            write(0, DWORD(1001 + 37 * i));
            write(1, DWORD(300 + i));
            if (flushEach) w.file->flushGathered();
        }
    }
};

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AVIOutputFileGather, FinishedFileIsTheSameAsWithoutGathering) {
    ScratchDir dir("gather-same");
    // Flushed per round, never flushed before finalisation, and with a segment rollover in between
    // (the small segment limit): the bytes must not depend on when the chunks went out.
    for (bool flushEach : {true, false}) {
        SCOPED_TRACE(flushEach ? "flushed per round" : "flushed at finalisation");
        const auto plain = dir.file("plain.avi");
        const auto gathered = dir.file("gathered.avi");
        for (bool gather : {false, true}) {
            GatheringWriter g(gather ? gathered : plain, gather, 20000);
            g.rounds(0, 40, flushEach);
            ASSERT_TRUE(g.w.finalize());
        }
        EXPECT_EQ(contents(plain), contents(gathered));
    }
}

TEST(AVIOutputFileGather, ChunksReachTheFileAtTheFlushAndAnAbandonedFileKeepsThem) {
    ScratchDir dir("gather-abandon");
    const auto path = dir.file("abandon.avi");
    LONGLONG end = 0;
    size_t count = 0;
    {
        GatheringWriter g(path, true);
        g.rounds(0, 3, true);
        const LONGLONG flushedEnd = g.w.file->position();
        g.rounds(3, 5, false);
        end = g.w.file->position();
        // Not yet written: the file reads as zeros (reserved space) after the flushed rounds.
        const std::string now = contents(path);
        ASSERT_GE(now.size(), size_t(end));
        EXPECT_EQ(now.substr(size_t(flushedEnd), size_t(end - flushedEnd)),
                  std::string(size_t(end - flushedEnd), '\0'));
        count = g.w.chunks.size();
    }
    // Abandoned with two rounds gathered: they were accepted, so the destructor writes them.
    riff::File f(path.string());
    ASSERT_EQ(f.size(), uint64_t(end));
    const auto body = f.walkRange(12, f.size());
    ASSERT_EQ(body.size(), 3u) << riff::outline(body);
    EXPECT_EQ(body[2].children.size(), count);
    EXPECT_EQ(body[2].children.back().end(), f.size());
}

#if !defined(__SANITIZE_ADDRESS__)
// A chunk whose data cannot be read makes the whole gathered write fail. The chunks it held are
// indexed already, so the file is not finalised with them missing: it ends after the last chunk
// written before, and nothing more is accepted.
TEST(AVIOutputFileGather, FailedGatheredWriteEndsTheFileBeforeTheRound) {
    ScratchDir dir("gather-failed");
    const auto path = dir.file("failed.avi");
    const void* unreadable = reinterpret_cast<const void*>(uintptr_t(16));
    LONGLONG flushedEnd = 0;
    size_t flushedChunks = 0;
    {
        GatheringWriter g(path, true);
        g.rounds(0, 2, true);
        flushedEnd = g.w.file->position();
        flushedChunks = g.w.chunks.size();
        g.write(0, 1234);
        g.w.file->getAudioOutput(0)->write(avi::kKeyFrame, unreadable, 500, 0, 1);
        EXPECT_THROW(g.w.file->flushGathered(), MyWin32Error);
        EXPECT_EQ(g.w.file->position(), flushedEnd);
        EXPECT_THROW(g.write(0, 10), MyError);
        EXPECT_THROW(g.w.finalize(), MyError);
    }
    riff::File f(path.string());
    ASSERT_EQ(f.size(), uint64_t(flushedEnd));
    const auto body = f.walkRange(12, f.size());
    ASSERT_EQ(body.size(), 3u) << riff::outline(body);
    EXPECT_EQ(body[2].children.size(), flushedChunks);
}
#endif

}  // namespace

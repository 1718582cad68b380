// The pieces of the AVI file writer on their own: index storage, error texts and stream objects.
#include <avioutput/AVIAudioOutputStream.h>
#include <avioutput/AVIOutput.h>
#include <avioutput/AVIVideoOutputStream.h>
#include <avioutput/ChunkIndex.h>
#include <avioutput/MyError.h>
#include <avioutput/MyMemoryError.h>
#include <avioutput/MyWin32Error.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <platform/windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Fills several blocks, then checks that addresses stay valid, that the last entry can be
// withdrawn and that takeAll() returns everything in order and leaves the index empty.
TEST(ChunkIndex, KeepsEntriesInOrderAcrossBlocksWithoutMovingThem) {
    ChunkIndex index;
    // Three full blocks and a part of a fourth, so both block changes and an unfilled last block
    // are covered.
    const size_t count = 3 * ChunkIndex::kBlockEntries + 5;
    ASSERT_TRUE(index.add(4, avi::fourcc("00dc"), 100, true));
    const ChunkIndexEntry* first = nullptr;
    // Keeps the address of the first entry visited. It is taken while the index has a single entry
    // and compared after the growth, which a container that reallocates would fail.
    index.forEach([&](const ChunkIndexEntry& e) { first = first ? first : &e; });
    for (size_t i = 1; i < count; ++i)
        ASSERT_TRUE(index.add(LONGLONG(i) << 20, avi::fourcc("01wb"), DWORD(i), i % 3 == 0));
    EXPECT_EQ(index.size(), count);
    const ChunkIndexEntry* firstAfter = nullptr;
    index.forEach([&](const ChunkIndexEntry& e) { firstAfter = firstAfter ? firstAfter : &e; });
    EXPECT_EQ(first, firstAfter) << "appending never moves earlier entries";

    // This extra entry must leave no trace: the size and contents checked below are those from
    // before it was added.
    index.add(1, 2, 3, true);
    index.removeLast();
    const auto all = index.takeAll();
    EXPECT_TRUE(index.empty());
    ASSERT_EQ(all.size(), count);
    EXPECT_EQ(all[0].offset, 4);
    EXPECT_EQ(all[0].chunkId, avi::fourcc("00dc"));
    EXPECT_TRUE(all[0].isKeyFrame());
    for (size_t i = 1; i < count; ++i) {
        ASSERT_EQ(all[i].offset, LONGLONG(i) << 20);
        ASSERT_EQ(all[i].size(), DWORD(i));
        ASSERT_EQ(all[i].isKeyFrame(), i % 3 == 0);
        // Size and flag share one word. Entry 4 is no key chunk and is stored as 0x80000004, entry
        // 3 is one and is stored as 3; size() must return the value without the flag.
        ASSERT_EQ(all[i].sizeWord >> 31, i % 3 == 0 ? 0u : 1u) << "bit 31 marks a non-key chunk";
    }
}

TEST(MyError, FormatsCopiesAndTruncates) {
    const MyError e("%s: Exceeded maximum RIFF count (%d)", "AVIOutput", 64);
    EXPECT_STREQ(e.message(), "AVIOutput: Exceeded maximum RIFF count (64)");
    const MyError copy = e;
    EXPECT_STREQ(copy.message(), e.message());
    // On two char pointers EXPECT_NE compares addresses, not text, which is what shows that the
    // copy has a buffer of its own.
    EXPECT_NE(copy.message(), e.message()) << "a copy owns its text";

    const std::string longText(400, 'x');
    // The text is cut to 255 characters without an error. It goes in through "%s", as the first
    // argument is a format string.
    const MyError cut("%s", longText.c_str());
    EXPECT_EQ(std::string(cut.message()), std::string(255, 'x'));

    EXPECT_STREQ(MyMemoryError().message(), "Out of memory");
    try {
        throw MyMemoryError();
    } catch (const MyError& caught) {
        EXPECT_STREQ(caught.message(), "Out of memory") << "caught as the base type";
    }
}

// Returns the text with its line end still attached. If the lookup fails, n is 0 and the result is
// an empty string, which the caller must check for.
std::string systemText(DWORD code) {
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                   0x400, text, sizeof text, nullptr);
    return std::string(text, n);
}

TEST(MyWin32Error, ClassNameAndSystemTextWithoutLineEnd) {
    for (DWORD code : {DWORD(ERROR_DISK_FULL), DWORD(ERROR_ACCESS_DENIED), DWORD(ERROR_INVALID_HANDLE)}) {
        SCOPED_TRACE(code);
        std::string text = systemText(code);
        ASSERT_FALSE(text.empty());
        ASSERT_EQ(text.back(), '\n');
        text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
        // The format is expanded twice: the first pass puts in the name and turns %%s into %s,
        // giving "AVIOutput: %s", and the system text then fills what is left.
        const MyWin32Error e("%s: %%s", code, "AVIOutput");
        EXPECT_EQ(std::string(e.message()), "AVIOutput: " + text);
    }
}

// Records the chunks the stream objects hand to their owner.
class RecordingOutput : public AVIOutput {
public:
    // Holds the pointer it was given and not the bytes, so a test can check that no copy was made.
    // It may be followed only while the caller's buffer exists.
    struct Call {
        DWORD id, flags, size;
        const void* data;
    };
    std::vector<Call> calls;

    bool initOutputStreams(int) override { return true; }
    bool init(const WCHAR*, LONG, LONG, BOOL, int, LONG, bool) override { return true; }
    bool finalize() override { return true; }
    bool isStreaming() const override { return false; }
    void writeIndexedChunk(DWORD id, DWORD flags, const void* data, DWORD size) override {
        calls.push_back({id, flags, size, data});
    }
};

TEST(AVIVideoOutputStream, WritesItsChunkIdAndCountsFrames) {
    RecordingOutput out;
    AVIVideoOutputStream video(&out);
    EXPECT_EQ(video.chunkId(), avi::fourcc("00dc"));
    // Finalised before any write to get the length for an empty stream. The second call below must
    // work the length out afresh and not keep this 1.
    ASSERT_TRUE(video.finalize());
    EXPECT_EQ(video.header().dwLength, 1u) << "no frame: length 1";

    const BYTE data[3] = {1, 2, 3};
    video.setChunkId(avi::fourcc("00db"));
    // The stream number 7 has no influence on video: the chunk still carries the id that was set,
    // "00db".
    EXPECT_TRUE(video.write(avi::kKeyFrame, data, 3, 1, 7));
    // An empty frame is still passed on and counted, so the frame count and the final length
    // become 2.
    EXPECT_TRUE(video.write(0, data, 0, 1, 7));
    ASSERT_EQ(out.calls.size(), 2u);
    EXPECT_EQ(out.calls[0].id, avi::fourcc("00db"));
    EXPECT_EQ(out.calls[0].flags, avi::kKeyFrame);
    EXPECT_EQ(out.calls[0].data, data) << "no copy";
    EXPECT_EQ(out.calls[1].size, 0u);
    EXPECT_EQ(video.frameCount(), 2u);
    ASSERT_TRUE(video.finalize());
    EXPECT_EQ(video.header().dwLength, 2u);
}

// The stream number becomes two decimal digits followed by "wb". Numbers that do not fit, such as
// 100 and -1, give id 0, yet the chunk is still passed on and the write reports success.
TEST(AVIAudioOutputStream, ChunkIdentifiers) {
    struct Case {
        int stream;
        DWORD id;
    };
    const Case cases[] = {{1, avi::fourcc("01wb")},
                          {2, avi::fourcc("02wb")},
                          {10, avi::fourcc("10wb")},
                          {99, avi::fourcc("99wb")},
                          {100, 0},
                          {-1, 0}};
    for (const Case& c : cases) {
        RecordingOutput out;
        AVIAudioOutputStream audio(&out);
        const BYTE data[4] = {};
        EXPECT_TRUE(audio.write(avi::kKeyFrame, data, 4, 0, c.stream));
        ASSERT_EQ(out.calls.size(), 1u);
        EXPECT_EQ(out.calls[0].id, c.id) << c.stream;
    }
}

// The length is the byte count divided by the block size, rounded down but at least 1: 33 bytes in
// blocks of 6 give 5. Rate over scale is then blocks per second, 192000 / 4 = 48000 for the first
// case.
TEST(AVIAudioOutputStream, FinaliseFromTheWaveFormat) {
    struct Case {
        WORD blockAlign;
        DWORD avgBytesPerSec;
        ULONGLONG bytes;
        DWORD length, scale;
    };
    const Case cases[] = {
        {4, 192000, 4000000, 1000000, 4},  // 16-bit stereo
        {0, 8000, 1234, 1234, 1},          // no block alignment: 1 as divisor and scale
        {2, 16000, 0, 1, 2},               // nothing written: length 1
        {6, 288000, 6 * 5 + 3, 5, 6},      // a partial block is not counted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        RecordingOutput out;
        AVIAudioOutputStream audio(&out);
        ASSERT_TRUE(audio.allocFormat(18));
        std::memset(audio.format(), 0, 18);
        // Bytes 8 and 12 are where a WAVEFORMATEX keeps its average byte rate and block alignment.
        // The block is raw bytes, so memcpy avoids an access that might be misaligned.
        std::memcpy(audio.format() + 8, &c.avgBytesPerSec, 4);
        std::memcpy(audio.format() + 12, &c.blockAlign, 2);
        std::vector<BYTE> chunk(65536);
        // Splits the total into writes of up to 64 KiB, 62 of them for 4000000 bytes, so the count
        // has to add up across chunks. For 0 bytes nothing is written at all.
        for (ULONGLONG left = c.bytes; left;) {
            const DWORD n = DWORD(std::min<ULONGLONG>(left, chunk.size()));
            audio.write(avi::kKeyFrame, chunk.data(), n, 0, 1);
            left -= n;
        }
        EXPECT_EQ(audio.byteCount(), c.bytes);
        ASSERT_TRUE(audio.finalize());
        EXPECT_EQ(audio.header().dwLength, c.length);
        EXPECT_EQ(audio.header().dwScale, c.scale);
        EXPECT_EQ(audio.header().dwRate, c.avgBytesPerSec);
    }
}

TEST(AVIOutputStream, FormatBlockIsKeptOnlyForTheSameSize) {
    RecordingOutput out;
    AVIVideoOutputStream video(&out);
    EXPECT_EQ(video.format(), nullptr);
    ASSERT_TRUE(video.allocFormat(40));
    BYTE* block = video.format();
    video.format()[0] = 42;
    // Asking for the same size again must keep both the address and the contents, so a pointer
    // from format() stays usable. After a change of size only the new size is checked; nothing is
    // promised about the old contents.
    ASSERT_TRUE(video.allocFormat(40));
    EXPECT_EQ(video.format(), block);
    EXPECT_EQ(video.format()[0], 42);
    ASSERT_TRUE(video.allocFormat(48));
    EXPECT_EQ(video.formatSize(), 48u);
}

}  // namespace

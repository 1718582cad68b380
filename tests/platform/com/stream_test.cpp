/*
 * Checks the memory stream made by CreateStreamOnHGlobal: reading, writing, seeking, resizing,
 * cloning and copying. The fixture makes an empty stream for each test, and its helpers wrap the
 * calls that should succeed, turning their results into plain values. A seek by zero from the
 * current position serves throughout as the way to read the position without changing it. Where
 * the expected result is specific to the non-Windows build, the check is compiled conditionally.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <platform/comptr.h>

#include "com_test_support.h"

namespace qarn::test {
namespace {

// Seek takes its distance as a LARGE_INTEGER union, so the signed value is wrapped first.
LARGE_INTEGER offset(LONGLONG v) {
    LARGE_INTEGER li;
    li.QuadPart = v;
    return li;
}

class MemoryStream : public ::testing::Test {
protected:
    // A null handle makes the stream allocate its own memory, and TRUE has that memory freed with
    // the last reference.
    void SetUp() override { ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream_.put()), S_OK); }

    ULONGLONG size() {
        STATSTG st;
        // Filling the structure with a pattern exposes a type or size that Stat leaves unset,
        // since neither would match by chance.
        std::memset(&st, 0xCC, sizeof st);
        // STATFLAG_NONAME leaves out the name, which the caller would otherwise have to free.
        EXPECT_EQ(stream_->Stat(&st, STATFLAG_NONAME), S_OK);
        EXPECT_EQ(st.type, static_cast<DWORD>(STGTY_STREAM));
        return st.cbSize.QuadPart;
    }
    ULONGLONG seek(LONGLONG move, DWORD origin) {
        ULARGE_INTEGER at;
        // A preset that no test expects as a position, so a Seek that does not store its result is
        // noticed.
        at.QuadPart = 0xFFFF;
        EXPECT_EQ(stream_->Seek(offset(move), origin, &at), S_OK);
        return at.QuadPart;
    }
    void write(const std::string& text) {
        ULONG written = 0;
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_EQ(stream_->Write(text.data(), static_cast<ULONG>(text.size()), &written), S_OK);
        EXPECT_EQ(written, text.size());
    }
    // Returns just the bytes delivered. A short or empty read is still S_OK, so the length of the
    // result is what tells the end of the stream.
    std::string read(ULONG count) {
        std::string out(count, '\0');
        ULONG got = 0xFFFF;
        EXPECT_EQ(stream_->Read(out.data(), count, &got), S_OK);
        out.resize(got);
        return out;
    }

    com_ptr<IStream> stream_;
};

TEST_F(MemoryStream, WritesReadBackAndShortReadsSucceed) {
    EXPECT_EQ(size(), 0u);
    write("hello world");
    EXPECT_EQ(size(), 11u);
    EXPECT_EQ(seek(0, STREAM_SEEK_CUR), 11u);
    EXPECT_EQ(seek(0, STREAM_SEEK_SET), 0u);
    EXPECT_EQ(read(5), "hello");
    EXPECT_EQ(read(100), " world");  // fewer bytes than asked
    EXPECT_EQ(read(10), "");         // at the end
    EXPECT_EQ(seek(6, STREAM_SEEK_SET), 6u);
    // Five bytes from position 6 end at 11, exactly the old size.
    write("there");
    EXPECT_EQ(seek(0, STREAM_SEEK_SET), 0u);
    EXPECT_EQ(read(11), "hello there");
    EXPECT_EQ(size(), 11u);  // an overwrite does not grow the stream
}

TEST_F(MemoryStream, SeekingPastTheEndKeepsTheSizeUntilAWrite) {
    write("abc");
    EXPECT_EQ(seek(100, STREAM_SEEK_SET), 100u);
    EXPECT_EQ(size(), 3u);
#if !defined(_WIN32)
    // Nothing lies past the end to read. (Wine's memory stream reads beyond its block here.)
    EXPECT_EQ(read(4), "");
    EXPECT_EQ(seek(0, STREAM_SEEK_CUR), 100u);  // reading nothing moved nothing
#endif
    // One byte written at position 100 makes the size 101; the seek itself had left it at 3.
    write("z");
    EXPECT_EQ(size(), 101u);
    EXPECT_EQ(seek(-1, STREAM_SEEK_END), 100u);
    EXPECT_EQ(read(1), "z");
    EXPECT_EQ(seek(0, STREAM_SEEK_SET), 0u);
    EXPECT_EQ(read(3), "abc");
}

TEST_F(MemoryStream, SeekingBeforeTheStartOrFromNowhereFails) {
    write("abcdef");
    EXPECT_EQ(seek(4, STREAM_SEEK_SET), 4u);
    // Position is 4 and size 6, so -5 from here and -7 from the end both land on -1, just before
    // the start.
    struct Case {
        const char* name;
        LONGLONG move;
        DWORD origin;
    } cases[] = {
        {"before the start", -1, STREAM_SEEK_SET},
        {"back too far from here", -5, STREAM_SEEK_CUR},
        {"back too far from the end", -7, STREAM_SEEK_END},
        {"unknown origin", 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ULARGE_INTEGER at;
        HRESULT hr = stream_->Seek(offset(c.move), c.origin, &at);
        EXPECT_TRUE(FAILED(hr));
#if !defined(_WIN32)
        // The documented code; Wine gives STG_E_SEEKERROR for a negative position.
        EXPECT_EQ(hr_text(hr), hr_text(STG_E_INVALIDFUNCTION));
#endif
        EXPECT_EQ(seek(0, STREAM_SEEK_CUR), 4u);  // the position stayed
    }
    // Six back from the end of six bytes is position 0, the lowest one allowed.
    EXPECT_EQ(stream_->Seek(offset(-6), STREAM_SEEK_END, nullptr), S_OK);  // the new position is optional
    EXPECT_EQ(seek(0, STREAM_SEEK_CUR), 0u);
}

TEST_F(MemoryStream, SetSizeTruncatesAndGrowsWithoutMovingThePosition) {
    write("abcdef");
    ULARGE_INTEGER n;
    n.QuadPart = 2;
    ASSERT_EQ(stream_->SetSize(n), S_OK);
    EXPECT_EQ(size(), 2u);
    // The position stays at 6 although only 2 bytes remain.
    EXPECT_EQ(seek(0, STREAM_SEEK_CUR), 6u);
#if !defined(_WIN32)
    EXPECT_EQ(read(1), "");  // past the new end (Wine reads beyond its block)
#endif
    n.QuadPart = 10;
    ASSERT_EQ(stream_->SetSize(n), S_OK);
    EXPECT_EQ(size(), 10u);
    EXPECT_EQ(seek(0, STREAM_SEEK_SET), 0u);
    // Only the two bytes that survived the cut are compared, not the eight gained by growing.
    EXPECT_EQ(read(2), "ab");
}

TEST_F(MemoryStream, CloneSharesTheBytesButNotThePosition) {
    write("shared");
    com_ptr<IStream> clone;
    ASSERT_EQ(stream_->Clone(clone.put()), S_OK);
    ULARGE_INTEGER at;
    ASSERT_EQ(clone->Seek(offset(0), STREAM_SEEK_CUR, &at), S_OK);
    EXPECT_EQ(at.QuadPart, 6u);  // starts where the original was
    ASSERT_EQ(clone->Seek(offset(0), STREAM_SEEK_SET, nullptr), S_OK);
    // Moves the clone from 0 to 1 and changes the shared first byte, while the original must stay
    // at 6.
    ASSERT_EQ(clone->Write("S", 1, nullptr), S_OK);
    EXPECT_EQ(seek(0, STREAM_SEEK_CUR), 6u);
    EXPECT_EQ(seek(0, STREAM_SEEK_SET), 0u);
    EXPECT_EQ(read(6), "Shared");
}

TEST_F(MemoryStream, CopyToMovesBytesFromThePosition) {
    write("0123456789");
    com_ptr<IStream> target;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, target.put()), S_OK);
    // Copying 4 bytes from position 3 takes "3456" and leaves the source at 7.
    seek(3, STREAM_SEEK_SET);
    ULARGE_INTEGER count, read_count, written;
    count.QuadPart = 4;
    ASSERT_EQ(stream_->CopyTo(target.get(), count, &read_count, &written), S_OK);
    EXPECT_EQ(read_count.QuadPart, 4u);
    EXPECT_EQ(written.QuadPart, 4u);
    EXPECT_EQ(seek(0, STREAM_SEEK_CUR), 7u);
    char buffer[8] = {};
    // The copy advanced the target as well, so it is rewound before reading; 8 bytes are asked for
    // and 4 arrive.
    ASSERT_EQ(target->Seek(offset(0), STREAM_SEEK_SET, nullptr), S_OK);
    ULONG got = 0;
    ASSERT_EQ(target->Read(buffer, 8, &got), S_OK);
    EXPECT_EQ(std::string(buffer, got), "3456");
}

TEST_F(MemoryStream, InterfacesAndReferenceCounts) {
    com_ptr<ISequentialStream> sequential;
    EXPECT_EQ(stream_.query(IID_ISequentialStream, sequential), S_OK);
    com_ptr<IUnknown> unknown;
    EXPECT_EQ(stream_.query(IID_IUnknown, unknown), S_OK);
    com_ptr<IPersist> persist;
    EXPECT_EQ(stream_.query(IID_IPersist, persist), E_NOINTERFACE);
    EXPECT_EQ(persist.get(), nullptr);
    // The extra interface pointers are dropped first, so that the detached pointer holds the only
    // reference and the counts run 2, 1, 0.
    sequential.reset();
    unknown.reset();
    // Detaching passes the reference to the raw pointer; the fixture will not release it a second
    // time.
    IStream* raw = stream_.detach();
    EXPECT_EQ(raw->AddRef(), 2u);
    EXPECT_EQ(raw->Release(), 1u);
    EXPECT_EQ(raw->Release(), 0u);
}

TEST(CreateStreamOnHGlobal, NeedsAnOutPointer) { EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG); }

}  // namespace
}  // namespace qarn::test

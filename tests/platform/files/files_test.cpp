/*
 * Checks Win32-style calls for files, handles, system messages, scaled division and text
 * conversion against fixed results, using real files in the temp directory. A file test usually
 * creates a TempFile first and then opens it through Create; since locals are destroyed in reverse
 * order, the handle is closed before the file is deleted. The error code is shared by all calls on
 * a thread, so it is read directly after the call it belongs to. Many output variables start with
 * a value that cannot be right, which shows that the call really wrote them.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <platform/windows.h>
#include <platform/wtext.h>

namespace {

// GetTempPathW returns the length without the terminator, and its path ends in a separator, so
// callers append a file name directly.
qarn::wstring TempDir() {
    WCHAR buffer[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, buffer);
    return qarn::wstring(buffer, n);
}

// Owns a path, not an open file: it removes whatever is there at both ends of its life. Declare it
// before any handle on the file, so that the handle closes first.
class TempFile {
public:
    explicit TempFile(const char* name)
        : path_(TempDir() + qarn::from_utf8(std::string("qarn_files_test_") + name)) {
        // Clears what an aborted run may have left, because the tests for a missing file and
        // CREATE_NEW need a clean start. Usually there is nothing to delete, so the result is
        // ignored.
        DeleteFileW(path_.c_str());
    }
    ~TempFile() { DeleteFileW(path_.c_str()); }
    const WCHAR* path() const { return path_.c_str(); }

private:
    qarn::wstring path_;
};

// A failed open gives an empty handle that tests as false. Other openers may read but not write
// while the handle lives.
qarn::unique_handle Create(const WCHAR* path, DWORD access, DWORD disposition) {
    return qarn::unique_handle(
        CreateFileW(path, access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::string SystemText(DWORD code) {
    char buffer[512] = {};
    // Ignoring inserts leaves placeholders in a message as they are, as no arguments are passed.
    // On failure the length is 0 and the caller gets an empty string.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                   MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer, sizeof buffer, nullptr);
    return std::string(buffer, n);
}

TEST(CreateFile, DispositionsAndTheirErrors) {
    TempFile file("dispositions");
    const qarn::wstring missing_dir = TempDir() + WSTR("qarn_no_such_dir_4711/") + WSTR("x.avi");

    // Clears any older code, so that the first check cannot pass on a stale value.
    SetLastError(0);
    EXPECT_FALSE(Create(missing_dir.c_str(), GENERIC_WRITE, CREATE_ALWAYS));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    EXPECT_FALSE(Create(file.path(), GENERIC_READ, OPEN_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    {
        // The block closes the handle before the next attempt, which must fail because the file
        // exists and not because it is still open.
        auto h = Create(file.path(), GENERIC_WRITE, CREATE_NEW);
        ASSERT_TRUE(h);
    }
    EXPECT_FALSE(Create(file.path(), GENERIC_WRITE, CREATE_NEW));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));

    auto again = Create(file.path(), GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_TRUE(again);
    // The open succeeded and still sets a code, telling that an old file was replaced. The code
    // alone is therefore no sign of failure.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

    EXPECT_FALSE(DeleteFileW(missing_dir.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(FileIo, WriteSeekReadRoundTrip) {
    TempFile file("roundtrip");
    auto h = Create(file.path(), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_TRUE(h);
    const char data[] = "0123456789";
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h.get(), data, 10, &written, nullptr));
    EXPECT_EQ(written, 10u);

    // Writing left the pointer at 10, and reads use the same pointer. From 4, three bytes give
    // \"456\".
    EXPECT_EQ(SetFilePointer(h.get(), 4, nullptr, FILE_BEGIN), 4u);
    char back[8] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(h.get(), back, 3, &read, nullptr));
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(std::string(back, 3), "456");

    // Two before the end of 10 is position 8, so a request for 8 bytes gets only the last 2 and
    // still succeeds.
    EXPECT_EQ(SetFilePointer(h.get(), -2, nullptr, FILE_END), 8u);
    ASSERT_TRUE(ReadFile(h.get(), back, 8, &read, nullptr));
    EXPECT_EQ(read, 2u);
    // At the end a read succeeds with nothing.
    ASSERT_TRUE(ReadFile(h.get(), back, 8, &read, nullptr));
    EXPECT_EQ(read, 0u);

    // The pointer is at 10, so going back 20 would lead to -10, which is refused.
    EXPECT_EQ(SetFilePointer(h.get(), -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
}

TEST(FileIo, PositionsBeyondFourGigabytes) {
    TempFile file("large_pointer");
    auto h = Create(file.path(), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_TRUE(h);
    // The high half goes in and comes back through the same variable: 1 and 16 together mean
    // 4294967312.
    LONG high = 1;
    EXPECT_EQ(SetFilePointer(h.get(), 16, &high, FILE_BEGIN), 16u);
    EXPECT_EQ(high, 1);

    LARGE_INTEGER distance;
    distance.QuadPart = 0;
    LARGE_INTEGER now;
    ASSERT_TRUE(SetFilePointerEx(h.get(), distance, &now, FILE_CURRENT));
    EXPECT_EQ(now.QuadPart, (1LL << 32) + 16);

    // Moving the pointer does not change the size.
    DWORD size_high = 99;
    EXPECT_EQ(GetFileSize(h.get(), &size_high), 0u);
    EXPECT_EQ(size_high, 0u);
}

TEST(FileIo, SetEndOfFileGrowsAndShrinks) {
    TempFile file("resize");
    auto h = Create(file.path(), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_TRUE(h);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h.get(), "abc", 3, &written, nullptr));

    LARGE_INTEGER target;
    // Well past the 3 bytes written: 8 MiB and 5 bytes, so the new end does not fall on a round
    // block size.
    target.QuadPart = 8 * 1024 * 1024 + 5;
    ASSERT_TRUE(SetFilePointerEx(h.get(), target, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h.get()));
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(h.get(), &size));
    EXPECT_EQ(size.QuadPart, target.QuadPart);

    // The grown part reads as zeros, the old bytes stay.
    EXPECT_EQ(SetFilePointer(h.get(), 0, nullptr, FILE_BEGIN), 0u);
    // Filled with ones, so that the zeros after \"abc\" must come from the file.
    char head[6] = {1, 1, 1, 1, 1, 1};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(h.get(), head, 6, &read, nullptr));
    EXPECT_EQ(std::memcmp(head, "abc\0\0\0", 6), 0);

    // Shrinking works the same way: the end of the file is put where the pointer stands.
    EXPECT_EQ(SetFilePointer(h.get(), 2, nullptr, FILE_BEGIN), 2u);
    ASSERT_TRUE(SetEndOfFile(h.get()));
    EXPECT_EQ(GetFileSize(h.get(), nullptr), 2u);
}

TEST(FileIo, AccessRightsAreEnforced) {
    TempFile file("access");
    {
        auto w = Create(file.path(), GENERIC_WRITE, CREATE_ALWAYS);
        ASSERT_TRUE(w);
        char b[1];
        // Starts at 7, so the 0 expected after the refused read must have been set by the call.
        DWORD n = 7;
        EXPECT_FALSE(ReadFile(w.get(), b, 1, &n, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(n, 0u);
    }
    auto r = Create(file.path(), GENERIC_READ, OPEN_EXISTING);
    ASSERT_TRUE(r);
    DWORD n = 7;
    EXPECT_FALSE(WriteFile(r.get(), "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(SetEndOfFile(r.get()));
}

TEST(FileIo, GatheredWriteAppendsItsSegmentsInOrder) {
    TempFile file("gather");
    auto h = Create(file.path(), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_TRUE(h);
    const char header[] = "00dc";
    const std::vector<char> data(70000, 'd');
    const char pad = 0;
    // The empty segment with a null pointer must be passed over without ending the write. The
    // total is 4 + 0 + 70000 + 1 = 70005, so the data fills positions 4 to 70003 and the pad byte
    // sits at 70004.
    const qarn::WriteSegment parts[] = {{header, 4}, {nullptr, 0}, {data.data(), 70000}, {&pad, 1}};
    DWORD written = 0;
    ASSERT_TRUE(qarn::WriteFileGather(h.get(), parts, 4, &written));
    EXPECT_EQ(written, 70005u);
    EXPECT_EQ(GetFileSize(h.get(), nullptr), 70005u);
    std::vector<char> back(70005);
    EXPECT_EQ(SetFilePointer(h.get(), 0, nullptr, FILE_BEGIN), 0u);
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(h.get(), back.data(), 70005, &read, nullptr));
    EXPECT_EQ(std::string(back.data(), 4), "00dc");
    EXPECT_EQ(back[4], 'd');
    EXPECT_EQ(back[70003], 'd');
    EXPECT_EQ(back[70004], 0);
    // The writer has to be closed first, since the next open shares the file for reading only.
    h.reset();

    auto r = Create(file.path(), GENERIC_READ, OPEN_EXISTING);
    ASSERT_TRUE(r);
    EXPECT_FALSE(qarn::WriteFileGather(r.get(), parts, 4, &written));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(written, 0u);
}

// Writes of megabytes (raw video frames) among small pieces arrive whole and in order, gathered or
// plain, whether a call ends inside a piece or between two.
TEST(FileIo, LargeWritesArriveWholeAndInOrder) {
    TempFile file("large");
    auto h = Create(file.path(), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_TRUE(h);
    // Values repeat only after 251 bytes and the seed shifts them for each piece, so lost, doubled
    // or swapped stretches show up in the comparison.
    auto pattern = [](size_t size, unsigned seed) {
        std::vector<char> bytes(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed) % 251);
        return bytes;
    };
    // Tiny pieces lie next to large ones, and 262144 and 262143 sit on and just below 256 KiB.
    // Together they make 4370034 bytes.
    const std::vector<size_t> sizes = {8, 3 * 1024 * 1024 + 5, 1, 262144, 262143, 700001, 4};
    std::vector<std::vector<char>> pieces;
    std::vector<qarn::WriteSegment> parts;
    std::vector<char> expected;
    for (size_t i = 0; i < sizes.size(); ++i) {
        pieces.push_back(pattern(sizes[i], static_cast<unsigned>(i)));
        expected.insert(expected.end(), pieces.back().begin(), pieces.back().end());
    }
    // The segments only point into the pieces, so those must stay unchanged until the gathered
    // write has returned.
    for (const auto& piece : pieces) parts.push_back({piece.data(), static_cast<DWORD>(piece.size())});
    DWORD written = 0;
    ASSERT_TRUE(qarn::WriteFileGather(h.get(), parts.data(), static_cast<int>(parts.size()), &written));
    EXPECT_EQ(written, expected.size());
    const std::vector<char> single = pattern(5 * 1024 * 1024 + 3, 99);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h.get(), single.data(), static_cast<DWORD>(single.size()), &n, nullptr));
    EXPECT_EQ(n, single.size());
    expected.insert(expected.end(), single.begin(), single.end());

    // One byte larger than expected, so that a file that is too long would show in the count read.
    std::vector<char> back(expected.size() + 1);
    EXPECT_EQ(SetFilePointer(h.get(), 0, nullptr, FILE_BEGIN), 0u);
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(h.get(), back.data(), static_cast<DWORD>(back.size()), &read, nullptr));
    ASSERT_EQ(read, expected.size());
    back.resize(read);
    EXPECT_TRUE(back == expected) << "the file differs from what was written";
}

TEST(Handles, ClosingTwiceFailsWithInvalidHandle) {
    TempFile file("close");
    // A raw handle, since an owning one would close it again at the end of the test. After
    // CloseHandle the old value is used for a write, which must be refused as invalid.
    HANDLE h = CreateFileW(file.path(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(h));
    DWORD n = 0;
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(SystemText, WindowsTextsEndInCrLf) {
    struct Case {
        DWORD code;
        const char* text;
    };
    // The last entry passes the disk-full error wrapped as an HRESULT and must give the same text
    // as the plain code.
    const Case cases[] = {
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
        {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
        {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
        {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
        {ERROR_DISK_FULL, "There is not enough space on the disk.\r\n"},
        {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
        {static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_DISK_FULL)), "There is not enough space on the disk.\r\n"},
    };
    for (const Case& c : cases) {
#if defined(_WIN32)
        // Wine words its texts its own way; what callers rely on is a text ending in CR LF.
        const std::string text = SystemText(c.code);
        // Requires some text besides the CR LF, and stops the test before the substr below could
        // start at a negative offset.
        ASSERT_GE(text.size(), 3u) << c.code;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << c.code;
#else
        EXPECT_EQ(SystemText(c.code), c.text) << c.code;
#endif
    }
}

TEST(SystemText, AllocatedBuffersAndShortBuffers) {
    // With the allocate flag the call stores a pointer to its own buffer here, hence the cast of
    // the address. The caller has to free it with LocalFree.
    char* allocated = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, ERROR_ACCESS_DENIED, 0, reinterpret_cast<LPSTR>(&allocated), 0, nullptr);
    ASSERT_GT(n, 2u);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(std::string(allocated, n), SystemText(ERROR_ACCESS_DENIED));
    LocalFree(allocated);

    WCHAR wide[512];
    const DWORD w = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   ERROR_ACCESS_DENIED, 0, wide, 512, nullptr);
    EXPECT_EQ(qarn::to_utf8(qarn::wstring_view(wide, w)), SystemText(ERROR_ACCESS_DENIED));

    // Too small for the message: the call must fail with 0 and not return a shortened text.
    char tiny[4];
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             ERROR_ACCESS_DENIED, 0, tiny, sizeof tiny, nullptr),
              0u);
}

TEST(MulDiv, RoundsHalvesAwayFromZeroAndFailsWithMinusOne) {
    struct Case {
        int number, numerator, denominator, expected;
    };
    // 1000 * 1000000 / 29970 is 33366.7 and gives 33367; -5 / 2 is -2.5 and gives -3. A zero
    // denominator or a result too large for int gives -1, which is also the proper result for -1 /
    // 2. INT_MAX * 2 / 2 must work, so the product needs more than 32 bits.
    const Case cases[] = {
        {1, 1, 2, 1},           {3, 1, 2, 2},         {-1, 1, 2, -1},      {-5, 1, 2, -3},
        {5, -1, 2, -3},         {5, 1, -2, -3},       {-5, -1, -2, -3},    {1000, 1000000, 29970, 33367},
        {1000, 1000000, 25000, 40000}, {7, 3, 0, -1}, {INT_MAX, 2, 1, -1}, {INT_MAX, 2, 2, INT_MAX},
        {0, 5, 3, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected)
            << c.number << " * " << c.numerator << " / " << c.denominator;
}

TEST(CodePages, Utf8RoundTripsThroughWideText) {
    // The literal is split before the e because a hex escape would otherwise take it in as another
    // digit.
    const char utf8[] = "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x8E\xAC";  // "Grüße 🎬"
    WCHAR wide[32] = {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 32);
    ASSERT_EQ(n, 9);  // 6 + a surrogate pair + the terminator
    EXPECT_EQ(wide[2], static_cast<WCHAR>(0xFC));
    EXPECT_EQ(static_cast<unsigned>(wide[6]), 0xD83Cu);
    char back[32] = {};
    // The length of -1 includes the terminator, as sizeof does: 12 bytes of text and 1 for the
    // end.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, back, 32, nullptr, nullptr),
              static_cast<int>(sizeof utf8));
    EXPECT_STREQ(back, utf8);
}

}  // namespace

// Real faults that only Linux offers here: a full tmpfs and /dev/full.
#include <gtest/gtest.h>
#include <mediacheck/Tmpfs.h>
#include <platform/windows.h>
#include <platform/wtext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Gives each test a small file system of its own that can really run full. Where it cannot be
// mounted the test is skipped with the reason, not failed.
class SmallTmpfs : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/qarn_full_XXXXXX";
        // mkdtemp writes the final name into the array, so it has to be writable, and the path is
        // copied only afterwards.
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        // 4 << 20 is 4194304, or 4 MiB: room for the 1 MiB block one test writes, but not for 8
        // MiB or 64 MiB.
        tmpfs_ = std::make_unique<mediacheck::Tmpfs>(dir_, 4 << 20);
        if (!tmpfs_->mounted()) GTEST_SKIP() << tmpfs_->whyNot();
    }
    void TearDown() override {
        // The mount has to go first, because a directory in use as a mount point cannot be
        // removed. This also runs after a skip.
        tmpfs_.reset();
        rmdir(dir_.c_str());
    }
    std::unique_ptr<mediacheck::Tmpfs> tmpfs_;
    qarn::wstring Path(const char* name) const { return qarn::from_utf8(dir_ + "/" + name); }
    std::string dir_;
};

TEST_F(SmallTmpfs, FailedGrowthReportsDiskFullAndKeepsTheSize) {
    qarn::unique_handle h(CreateFileW(Path("grow.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(h);
    std::vector<char> block(1024 * 1024, 'x');
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h.get(), block.data(), static_cast<DWORD>(block.size()), &written, nullptr));

    LARGE_INTEGER target;
    target.QuadPart = 64LL * 1024 * 1024;
    // Moving the pointer past the end succeeds and takes no space. Only SetEndOfFile tries to
    // claim the 64 MiB.
    ASSERT_TRUE(SetFilePointerEx(h.get(), target, nullptr, FILE_BEGIN));
    EXPECT_FALSE(SetEndOfFile(h.get()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(h.get(), &size));
    // The failed growth must leave the file at the 1 MiB already written, not at some size in
    // between.
    EXPECT_EQ(size.QuadPart, 1024 * 1024);
}

TEST_F(SmallTmpfs, WriteThatDoesNotFitReportsDiskFull) {
    qarn::unique_handle h(CreateFileW(Path("fill.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(h);
    std::vector<char> block(8 * 1024 * 1024, 'y');
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(h.get(), block.data(), static_cast<DWORD>(block.size()), &written, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    // Part of the block may have fitted before the space ran out, so only an upper bound is
    // checked.
    EXPECT_LT(written, block.size());
}

TEST(DevFull, WritesFailWithDiskFull) {
    qarn::unique_handle h(
        CreateFileW(WSTR("/dev/full"), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(h);
    // Starts at 1 so that the 0 checked below proves the failed call set it.
    DWORD written = 1;
    EXPECT_FALSE(WriteFile(h.get(), "abc", 3, &written, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(written, 0u);
}

// The same fault through the gathering path: neither of the two segments may be counted as
// written.
TEST(DevFull, GatheredWritesFailWithDiskFull) {
    qarn::unique_handle h(
        CreateFileW(WSTR("/dev/full"), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(h);
    const qarn::WriteSegment parts[] = {{"abc", 3}, {"de", 2}};
    DWORD written = 1;
    EXPECT_FALSE(qarn::WriteFileGather(h.get(), parts, 2, &written));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(written, 0u);
}

TEST(FileType, DisksCharacterDevicesAndStandardHandles) {
    qarn::unique_handle null_device(
        CreateFileW(WSTR("/dev/null"), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(null_device);
    EXPECT_EQ(GetFileType(null_device.get()), static_cast<DWORD>(FILE_TYPE_CHAR));
    char name[] = "/tmp/qarn_filetype_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // Only the created file is needed. It is opened again by name through the call under test.
    close(fd);
    qarn::unique_handle disk(CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(GetFileType(disk.get()), static_cast<DWORD>(FILE_TYPE_DISK));
    unlink(name);
    // The standard handles stay the same objects for the life of the process.
    EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE), GetStdHandle(STD_ERROR_HANDLE));
    EXPECT_NE(GetFileType(GetStdHandle(STD_ERROR_HANDLE)), static_cast<DWORD>(FILE_TYPE_UNKNOWN));
    // An unknown id gives INVALID_HANDLE_VALUE and not a null handle.
    EXPECT_EQ(GetStdHandle(12345), INVALID_HANDLE_VALUE);
}

TEST(Directories, OpeningADirectoryIsAccessDenied) {
    EXPECT_EQ(CreateFileW(WSTR("/tmp"), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace

// GetFileVersionInfoW on modules: one with a block (its resource script on Windows, its exported
// block on Linux, both from version_test_values.h) and one without.
#include <gtest/gtest.h>
#include <platform/version.h>
#include <platform/version_block.h>
#include <platform/windows.h>
#include <platform/wtext.h>

#include <cstring>
#include <string>
#include <vector>

#include "version_test_description.h"

namespace {

// Beside the test program on Windows (Wine maps no Linux path); the built file on Linux.
qarn::wstring module_path(const char* full_path, const char* file_name) {
#if defined(_WIN32)
    (void)full_path;
    WCHAR self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    qarn::wstring dir(self, n);
    // The search gives the index of the last backslash, and adding 1 keeps it: "C:\t\a.exe" is cut
    // to 5 characters, "C:\t\".
    dir.resize(dir.find_last_of(L'\\') + 1);
    return dir + qarn::from_utf8(file_name);
#else
    (void)file_name;
    return qarn::from_utf8(full_path);
#endif
}

// Asks for the size first, then fills a buffer of exactly that size. An empty vector means that no
// version information was found. The checks are EXPECT because gtest's ASSERT macros need a
// function that returns void.
std::vector<BYTE> version_info(const qarn::wstring& path) {
    // Starts nonzero so that the check below proves the call itself wrote 0.
    DWORD handle = 99;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    EXPECT_EQ(handle, 0u);
    if (size == 0) return {};
    std::vector<BYTE> data(size);
    EXPECT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));
    return data;
}

std::string string_value(const std::vector<BYTE>& block, const WCHAR* path) {
    LPVOID value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), path, &value, &length) || length == 0) return "<none>";
    return qarn::to_utf8(qarn::wstring_view(static_cast<const WCHAR*>(value), length - 1));
}

TEST(FileVersionInfo, ReadsTheModulesBlock) {
    const auto block = version_info(module_path(QARN_VERSION_MODULE, QARN_VERSION_MODULE_NAME));
    ASSERT_FALSE(block.empty());

    LPVOID value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), WSTR("\\"), &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO info;
    // The value points into a byte buffer, so it is copied out rather than read through a cast
    // pointer, which would assume alignment.
    std::memcpy(&info, value, sizeof info);
    EXPECT_EQ(info.dwSignature, 0xFEEF04BDu);
    // Each DWORD packs two 16-bit parts, the more significant in the high word: 1, 2, 3, 4 is
    // stored as 0x00010002 and 0x00030004.
    EXPECT_EQ(HIWORD(info.dwFileVersionMS), 1);
    EXPECT_EQ(LOWORD(info.dwFileVersionMS), 2);
    EXPECT_EQ(HIWORD(info.dwFileVersionLS), 3);
    EXPECT_EQ(LOWORD(info.dwFileVersionLS), 4);
    EXPECT_EQ(info.dwProductVersionMS, 0x00050006u);
    EXPECT_EQ(info.dwProductVersionLS, 0x00070008u);
    EXPECT_EQ(info.dwFileType, static_cast<DWORD>(VFT_DLL));

    ASSERT_TRUE(VerQueryValueW(block.data(), WSTR("\\VarFileInfo\\Translation"), &value, &length));
    ASSERT_EQ(length, 4u);
    DWORD pair;
    std::memcpy(&pair, value, 4);
    // The language 0x0409 comes first in memory and the code page 0x04B0 second, so a
    // little-endian DWORD shows them swapped. The string paths below write language first:
    // 040904b0.
    EXPECT_EQ(pair, 0x04B00409u);

    EXPECT_EQ(string_value(block, WSTR("\\StringFileInfo\\040904b0\\CompanyName")), QTEST_COMPANY);
    EXPECT_EQ(string_value(block, WSTR("\\StringFileInfo\\040904b0\\FileDescription")), QTEST_DESCRIPTION);
    EXPECT_EQ(string_value(block, WSTR("\\StringFileInfo\\040904b0\\FileVersion")), QTEST_VERSION_TEXT);
    EXPECT_EQ(string_value(block, WSTR("\\StringFileInfo\\040904b0\\LegalCopyright")), QTEST_COPYRIGHT);
    // ProductName is not among the strings of the description, so this covers the lookup of an
    // absent name in a table that exists.
    EXPECT_EQ(string_value(block, WSTR("\\StringFileInfo\\040904b0\\ProductName")), "<none>");
}

// The resource compiler's block and our builder's, from the same values, are the same bytes.
TEST(FileVersionInfo, ResourceScriptAndBuilderAgreeByteForByte) {
    const auto block = version_info(module_path(QARN_VERSION_MODULE, QARN_VERSION_MODULE_NAME));
    ASSERT_GE(block.size(), 2u);
    // The block begins with its own length as a little-endian 16-bit word. The buffer may be
    // larger than that, so only the first length bytes are compared with the built block.
    const WORD length = static_cast<WORD>(block[0] | (block[1] << 8));
    ASSERT_LE(length, block.size());
    const auto built = qarn::version::build_block(version_test_description());
    EXPECT_EQ(std::vector<BYTE>(block.begin(), block.begin() + length), built);
}

TEST(FileVersionInfo, AModuleThatIsLoadedAlready) {
    const qarn::wstring path = module_path(QARN_VERSION_MODULE, QARN_VERSION_MODULE_NAME);
    // This reference is held across the version query, so that the query meets a module that is
    // already in use.
    const HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr);
    const auto block = version_info(path);
    EXPECT_EQ(string_value(block, WSTR("\\StringFileInfo\\040904b0\\CompanyName")), QTEST_COMPANY);
    // Reading the version did not unload the module under its user.
    EXPECT_NE(GetProcAddress(module, "version_test_module_anchor"), nullptr);
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(FileVersionInfo, ModulesWithoutABlock) {
    WCHAR self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    ASSERT_GT(n, 0u);
    // The second path is the running test program, which covers an executable as well as a
    // library.
    for (const qarn::wstring& path :
         {module_path(QARN_PLAIN_MODULE, QARN_PLAIN_MODULE_NAME), qarn::wstring(self, n)}) {
        SCOPED_TRACE(qarn::to_utf8(path));
        DWORD handle = 0;
        // Cleared first, so the error checked below must come from this call and not from an
        // earlier one.
        SetLastError(0);
        EXPECT_EQ(GetFileVersionInfoSizeW(path.c_str(), &handle), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
    }
}

// A name beside the test modules.
qarn::wstring beside_modules(const char* name) {
    qarn::wstring path = module_path(QARN_PLAIN_MODULE, QARN_PLAIN_MODULE_NAME);
    // Accepts either separator, since the module path may be written with slashes or backslashes;
    // the separator stays in the path.
    path.resize(path.find_last_of(WSTR("/\\")) + 1);
    return path + qarn::from_utf8(name);
}

TEST(FileVersionInfo, FilesWithoutVersionInformation) {
    struct Case {
        const char* label;
        qarn::wstring path;
        DWORD error;
    };
    // A missing file and a missing folder must give different errors, while a file that exists but
    // is no module reports the same error as a module without a block.
    const Case cases[] = {
        {"missing file", beside_modules("no_such_module.dll"), ERROR_FILE_NOT_FOUND},
        {"missing folder", beside_modules("no_such_folder/x.dll"), ERROR_PATH_NOT_FOUND},
        {"not a module", beside_modules("CTestTestfile.cmake"), ERROR_RESOURCE_DATA_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SetLastError(0);
        EXPECT_EQ(GetFileVersionInfoSizeW(c.path.c_str(), nullptr), 0u);
        EXPECT_EQ(GetLastError(), c.error);
        BYTE buffer[64];
        SetLastError(0);
        // The size query and the read must fail with the same error, even for a caller that skips
        // the size query.
        EXPECT_FALSE(GetFileVersionInfoW(c.path.c_str(), 0, sizeof buffer, buffer));
        EXPECT_EQ(GetLastError(), c.error);
    }
}

#if !defined(_WIN32)
// A buffer shorter than the block holds its start, and the block's length then says so: queries of
// what was cut off fail instead of reading past the buffer.
TEST(FileVersionInfo, AShortBufferGetsTheStartOfTheBlock) {
    const qarn::wstring path = module_path(QARN_VERSION_MODULE, QARN_VERSION_MODULE_NAME);
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    // Makes sure that the 100 bytes used below really cut the block short.
    ASSERT_GT(size, 120u);
    std::vector<BYTE> data(100);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(data.size()), data.data()));
    LPVOID value;
    UINT length;
    // The root value still fits: a 6-byte header and a 32-byte key, padded to 40, then 52 bytes of
    // fixed information end at byte 92. The translation lies beyond the cut.
    EXPECT_TRUE(VerQueryValueW(data.data(), WSTR("\\"), &value, &length));
    EXPECT_FALSE(VerQueryValueW(data.data(), WSTR("\\VarFileInfo\\Translation"), &value, &length));
}
#endif

}  // namespace

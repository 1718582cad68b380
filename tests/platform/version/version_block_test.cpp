// Blocks made by our builder, read by VerQueryValueW: on Windows (under Wine) the system's reader
// is the judge of the builder's layout; on Linux it is our reader, which the same expectations hold.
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

std::string narrow(const WCHAR* s, size_t n) {
    return qarn::to_utf8(qarn::wstring_view(s, n));
}

// Result of one query. value points into the queried block, so it is valid only while that block
// lives.
struct Found {
    bool ok = false;
    const void* value = nullptr;
    UINT length = 0;
};

// The unit of length depends on the path: bytes for the root and the translation, characters with
// the terminator for strings.
Found query(const std::vector<BYTE>& block, const WCHAR* path) {
    Found f;
    LPVOID value = nullptr;
    f.ok = VerQueryValueW(block.data(), path, &value, &f.length) != FALSE;
    f.value = value;
    return f;
}

std::string text_of(const Found& f) {
    if (!f.ok || f.length == 0) return "<none>";
    // The length counts the terminator.
    return narrow(static_cast<const WCHAR*>(f.value), f.length - 1);
}

// Puts a 16-bit little-endian value together from bytes, so the layout is checked independently of
// the host's byte order. The caller must make sure that at + 1 lies inside the block.
WORD word_at(const std::vector<BYTE>& b, size_t at) {
    return static_cast<WORD>(b[at] | (b[at + 1] << 8));
}

TEST(VersionBlock, FixedInformationAndTranslation) {
    auto d = version_test_description();
    d.file_flags = VS_FF_PRERELEASE;
    const auto block = qarn::version::build_block(d);

    const Found root = query(block, WSTR("\\"));
    ASSERT_TRUE(root.ok);
    ASSERT_EQ(root.length, sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO info;
    // Copied out and not read through a cast pointer, since the value is just an address inside a
    // byte vector.
    std::memcpy(&info, root.value, sizeof info);
    EXPECT_EQ(info.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(info.dwStrucVersion, 0x00010000u);
    EXPECT_EQ(info.dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(info.dwFileVersionLS, 0x00030004u);
    EXPECT_EQ(info.dwProductVersionMS, 0x00050006u);
    EXPECT_EQ(info.dwProductVersionLS, 0x00070008u);
    EXPECT_EQ(info.dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(info.dwFileFlags, static_cast<DWORD>(VS_FF_PRERELEASE));
    EXPECT_EQ(info.dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(info.dwFileType, static_cast<DWORD>(VFT_DLL));

    const Found translation = query(block, WSTR("\\VarFileInfo\\Translation"));
    ASSERT_TRUE(translation.ok);
    ASSERT_EQ(translation.length, 4u);
    DWORD pair;
    std::memcpy(&pair, translation.value, 4);
    // The low word is the language and the high word the code page. 1200 is 0x04B0, so the pair
    // matches the key 040904b0 under which the strings are filed.
    EXPECT_EQ(LOWORD(pair), 0x0409);
    EXPECT_EQ(HIWORD(pair), 1200);
}

TEST(VersionBlock, StringsByTheirPath) {
    const auto block = qarn::version::build_block(version_test_description());
    struct Case {
        const WCHAR* path;
        const char* expected;
    };
    // The second entry repeats the first with other letter case in both the table key and the
    // name, as lookups must ignore case.
    const Case cases[] = {
        {WSTR("\\StringFileInfo\\040904b0\\CompanyName"), "Qarn Test Company"},
        {WSTR("\\StringFileInfo\\040904B0\\companyname"), "Qarn Test Company"},
        {WSTR("\\StringFileInfo\\040904b0\\FileDescription"), "Version resource test module"},
        {WSTR("\\StringFileInfo\\040904b0\\FileVersion"), "1.2.3.4"},
        {WSTR("\\StringFileInfo\\040904b0\\LegalCopyright"), "(c) nobody"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.path, qarn::wlen(c.path)));
        const Found f = query(block, c.path);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.length, std::strlen(c.expected) + 1);
        EXPECT_EQ(text_of(f), c.expected);
        // Measured from the start of the block and not as an address, because the alignment rule
        // applies to offsets within the resource.
        EXPECT_EQ((static_cast<const BYTE*>(f.value) - block.data()) % 4, 0) << "values start on 32 bits";
    }
}

TEST(VersionBlock, PathSpellings) {
    const auto block = qarn::version::build_block(version_test_description());
    struct Case {
        const WCHAR* path;
        UINT length;
    };
    const Case cases[] = {
        {WSTR(""), 52},  // the root, like "\\"
        {WSTR("\\\\"), 52},
        {WSTR("VarFileInfo\\Translation"), 4},
        {WSTR("\\\\VarFileInfo\\\\Translation\\"), 4},
        {WSTR("\\StringFileInfo\\040904b0\\FileVersion\\"), 8},
        {WSTR("\\StringFileInfo"), 0},  // a table: found, without a value
        {WSTR("\\StringFileInfo\\040904b0"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.path, qarn::wlen(c.path)));
        const Found f = query(block, c.path);
        EXPECT_TRUE(f.ok);
        EXPECT_EQ(f.length, c.length);
    }
}

TEST(VersionBlock, WithoutStringsThereIsNoStringTable) {
    auto d = version_test_description();
    // With the strings gone, the translation must still be written, as it comes from the language
    // and code page alone.
    d.strings.clear();
    d.language = 0x0407;
    d.code_page = 1252;
    const auto block = qarn::version::build_block(d);
    EXPECT_TRUE(query(block, WSTR("\\")).ok);
    const Found translation = query(block, WSTR("\\VarFileInfo\\Translation"));
    ASSERT_TRUE(translation.ok);
    DWORD pair;
    std::memcpy(&pair, translation.value, 4);
    // Code page 1252 is 0x04E4 in the high word, and language 0x0407 is in the low word.
    EXPECT_EQ(pair, 0x04E40407u);
    EXPECT_FALSE(query(block, WSTR("\\StringFileInfo\\040704e4\\CompanyName")).ok);
    EXPECT_FALSE(query(block, WSTR("\\StringFileInfo\\040904b0\\CompanyName")).ok);
}

TEST(VersionBlock, QueriesThatFindNothing) {
    const auto block = qarn::version::build_block(version_test_description());
    // The paths cover an unknown name, an unknown table and an unknown top-level node, a step
    // below a string, which has no children, and a mere prefix of an existing name.
    for (const WCHAR* path : {WSTR("\\StringFileInfo\\040904b0\\Missing"),
                              WSTR("\\StringFileInfo\\04070000\\CompanyName"), WSTR("\\VarFileInfo\\Nope"),
                              WSTR("\\Nonsense"), WSTR("\\StringFileInfo\\040904b0\\CompanyName\\Deeper"),
                              WSTR("\\StringFileInfo\\040904b0\\Company")}) {
        SCOPED_TRACE(narrow(path, qarn::wlen(path)));
        EXPECT_FALSE(query(block, path).ok);
    }
}

TEST(VersionBlock, HasTheDocumentedLayout) {
    const auto block = qarn::version::build_block(version_test_description());
    // The root's header, key and padding take 40 bytes and the fixed information 52, so the first
    // child starts at 92. The check also guards the fixed offsets read below.
    ASSERT_GE(block.size(), 92u);
    EXPECT_EQ(word_at(block, 0), block.size());  // wLength of the root is the whole block
    EXPECT_EQ(word_at(block, 2), sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(word_at(block, 4), 0);  // binary
    const WCHAR key[] = WSTR("VS_VERSION_INFO");
    // Fifteen letters and the terminator make 16 units, starting after the three header words.
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(word_at(block, 6 + 2 * i), static_cast<WORD>(key[i]));
    // 6 + 32 bytes of key, padded to 40: the fixed information.
    EXPECT_EQ(word_at(block, 40) | (word_at(block, 42) << 16), 0xFEEF04BDu);
    // First child: StringFileInfo, a text node, right after the 52 bytes.
    EXPECT_EQ(word_at(block, 92 + 2), 0);
    // Type 1 marks text, where the root has 0 for binary data.
    EXPECT_EQ(word_at(block, 92 + 4), 1);
    const WCHAR sfi[] = WSTR("StringFileInfo");
    // The child's key follows its own six header bytes, at 92 + 6 = 98, and has 14 letters and a
    // terminator.
    for (size_t i = 0; i < 15; ++i) EXPECT_EQ(word_at(block, 98 + 2 * i), static_cast<WORD>(sfi[i]));
}

// Our reader on cut and lying blocks: no read outside the bytes it is given (ASan watches).
TEST(VersionBlock, ReaderStaysInsideDamagedBlocks) {
    const auto good = qarn::version::build_block(version_test_description());
    const WCHAR* paths[] = {WSTR("\\"), WSTR("\\VarFileInfo\\Translation"),
                            WSTR("\\StringFileInfo\\040904b0\\LegalCopyright")};
    for (size_t cut = 0; cut < good.size(); ++cut) {
        // The cut block gets an allocation of its own, so a read past the cut leaves the vector
        // and does not land in the rest of the good block.
        std::vector<BYTE> prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        for (const WCHAR* path : paths) {
            const void* value = nullptr;
            UINT length = 0;
            // Finding nothing is an acceptable answer for a cut block. Only a reported value has
            // to end inside it.
            if (qarn::version::query_block(prefix.data(), prefix.size(), path, &value, &length)) {
                const auto* v = static_cast<const BYTE*>(value);
                EXPECT_LE(v + length, prefix.data() + prefix.size());
            }
        }
    }
    // Every length field lying in turn: too big, zero.
    for (size_t at = 0; at + 1 < good.size(); at += 2) {
        for (WORD lie : {WORD(0), WORD(0xFFFF), WORD(7)}) {
            // A fresh copy for each lie keeps exactly one word damaged at a time.
            auto bad = good;
            bad[at] = static_cast<BYTE>(lie);
            bad[at + 1] = static_cast<BYTE>(lie >> 8);
            for (const WCHAR* path : paths) {
                const void* value = nullptr;
                UINT length = 0;
                if (qarn::version::query_block(bad.data(), bad.size(), path, &value, &length)) {
                    const auto* v = static_cast<const BYTE*>(value);
                    // The letter after the backslash picks the unit: string values are counted in
                    // characters of two bytes, the others in bytes. For the root path that
                    // position holds the terminator, so its length is taken as bytes.
                    const size_t bytes = path[1] == 'S' ? length * sizeof(WCHAR) : length;
                    EXPECT_LE(v + bytes, bad.data() + bad.size());
                }
            }
        }
    }
    const void* value;
    UINT length;
    // An empty block and a null path must be turned down. The outputs are not looked at, so they
    // can stay uninitialised.
    EXPECT_FALSE(qarn::version::query_block(nullptr, 0, WSTR("\\"), &value, &length));
    EXPECT_FALSE(qarn::version::query_block(good.data(), good.size(), nullptr, &value, &length));
}

// Our reader and the system's agree on what the builder wrote.
TEST(VersionBlock, PortableReaderAgreesWithVerQueryValue) {
    const auto block = qarn::version::build_block(version_test_description());
    for (const WCHAR* path :
         {WSTR("\\"), WSTR("\\VarFileInfo\\Translation"), WSTR("\\StringFileInfo\\040904b0\\FileVersion"),
          WSTR("\\StringFileInfo\\x"), WSTR("\\StringFileInfo")}) {
        const Found system = query(block, path);
        const void* value = nullptr;
        UINT length = 0;
        const bool ours = qarn::version::query_block(block.data(), block.size(), path, &value, &length);
        EXPECT_EQ(ours, system.ok);
        if (ours && system.ok) {
            // Both readers get the same buffer, so agreement means the same address inside it and
            // not just equal contents.
            EXPECT_EQ(value, system.value);
            EXPECT_EQ(length, system.length);
        }
    }
}

}  // namespace

/*
 * Checks BSTR allocation, length reading, reallocation and comparison against fixed expectations.
 * Allocation cases pair a fresh string with its character and byte counts, and these are compared
 * both with the API's answers and with the raw prefix in memory. Reallocation is driven through
 * one variable whose old text serves as the source of the new. Comparison cases build two strings
 * from explicit lengths, so embedded NULs and null pointers reach VarBstrCmp unchanged.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "com_test_support.h"

namespace qarn::test {
namespace {

// Frees the BSTR at scope exit.
struct Bstr {
    BSTR s;
    explicit Bstr(BSTR b) : s(b) {}
    ~Bstr() { SysFreeString(s); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
};

// A BSTR points at its text, and the byte count lies in the four bytes just before it. The
// argument must therefore be a real BSTR and not null. Copying with memcpy avoids reading a DWORD
// through a pointer of another type.
DWORD length_prefix(BSTR b) {
    DWORD prefix;
    std::memcpy(&prefix, reinterpret_cast<const BYTE*>(b) - sizeof(DWORD), sizeof prefix);
    return prefix;
}

TEST(Bstr, LengthsComeFromThePrefixAndTheTextIsTerminated) {
    // There is no terminator in this array, so only the explicit length of 4 bounds the copy.
    const WCHAR with_nul[] = {u'a', 0, u'b', u'c'};
    struct Case {
        const char* name;
        BSTR made;
        UINT chars;
        UINT bytes;
    } cases[] = {
        {"SysAllocString", SysAllocString(WSTR("hello")), 5, 10},
        {"empty", SysAllocString(WSTR("")), 0, 0},
        {"embedded NUL", SysAllocStringLen(reinterpret_cast<const OLECHAR*>(with_nul), 4), 4, 8},
        {"uninitialised text", SysAllocStringLen(nullptr, 3), 3, 6},
        {"odd byte count", SysAllocStringByteLen("abc", 3), 1, 3},
        {"even byte count", SysAllocStringByteLen("abcd", 4), 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bstr b(c.made);
        ASSERT_NE(b.s, nullptr);
        // The character count is the byte count halved and rounded down: 3 bytes give 1 character,
        // while the prefix still says 3.
        EXPECT_EQ(SysStringLen(b.s), c.chars);
        EXPECT_EQ(SysStringByteLen(b.s), c.bytes);
        EXPECT_EQ(length_prefix(b.s), c.bytes);
        // A NUL character follows the text, whatever the byte count.
        const BYTE* raw = reinterpret_cast<const BYTE*>(b.s);
        EXPECT_EQ(raw[c.bytes], 0);
        EXPECT_EQ(raw[c.bytes + 1], 0);
    }
}

TEST(Bstr, ContentIsCopiedIncludingEmbeddedNuls) {
    const WCHAR text[] = {u'x', 0, u'y'};
    Bstr b(SysAllocStringLen(text, 3));
    ASSERT_NE(b.s, nullptr);
    EXPECT_EQ(wstring(b.s, SysStringLen(b.s)), wstring(text, 3));
    // The length must be passed, since a search for the terminator would stop after "ab".
    Bstr bytes(SysAllocStringByteLen("ab\0d", 4));
    EXPECT_EQ(std::memcmp(bytes.s, "ab\0d", 4), 0);
}

TEST(Bstr, NullIsTheEmptyStringForTheReaders) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(Bstr, ReallocationReplacesTheTextEvenFromInsideItself) {
    BSTR b = SysAllocString(WSTR("short"));
    ASSERT_TRUE(SysReAllocString(&b, WSTR("a much longer text")));
    EXPECT_EQ(wstring(b), wstring(WSTR("a much longer text")));
    // Index 7 is the "l" of "longer", which leaves 11 characters. The new text has to be copied
    // before the old string is freed, or the source would be gone.
    ASSERT_TRUE(SysReAllocString(&b, b + 7));  // the source lies in the old string
    EXPECT_EQ(wstring(b), wstring(WSTR("longer text")));
    EXPECT_EQ(SysStringLen(b), 11u);
    // Source and old string are the same pointer here, and the count of 6 cuts the text down to
    // "longer".
    ASSERT_TRUE(SysReAllocStringLen(&b, b, 6));
    EXPECT_EQ(wstring(b), wstring(WSTR("longer")));
    EXPECT_EQ(SysStringLen(b), 6u);
    SysFreeString(b);

    // With a null old string the call acts as a plain allocation.
    BSTR none = nullptr;
    ASSERT_TRUE(SysReAllocString(&none, WSTR("new")));
    EXPECT_EQ(SysStringLen(none), 3u);
    SysFreeString(none);
}

struct CompareCase {
    const char* name;
    const WCHAR* left;  // null: a null BSTR
    // Lengths are given by hand because the text may hold NULs: "a\0b" counts as 3.
    UINT left_len;
    const WCHAR* right;
    UINT right_len;
    ULONG flags;
    HRESULT expected;
};

// Null text stays a null BSTR. SysAllocStringLen would turn it into an allocated empty string, and
// the null cases would then test nothing of their own.
BSTR make(const WCHAR* text, UINT len) { return text ? SysAllocStringLen(text, len) : nullptr; }

// The order is linguistic, not by code unit: "a" sorts before "B" although 0x61 is greater than
// 0x42. Case only breaks ties, so "Ab" precedes "ac" because b and c already differ.
TEST(VarBstrCmp, OrdersAsTheUserLocaleDoes) {
    const CompareCase cases[] = {
        {"equal", WSTR("abc"), 3, WSTR("abc"), 3, 0, VARCMP_EQ},
        {"last character", WSTR("abc"), 3, WSTR("abd"), 3, 0, VARCMP_LT},
        {"last character reversed", WSTR("abd"), 3, WSTR("abc"), 3, 0, VARCMP_GT},
        {"prefix is less", WSTR("ab"), 2, WSTR("abc"), 3, 0, VARCMP_LT},
        {"longer is greater", WSTR("abc"), 3, WSTR("ab"), 2, 0, VARCMP_GT},
        {"empty is less", WSTR(""), 0, WSTR("a"), 1, 0, VARCMP_LT},
        {"letters before case", WSTR("a"), 1, WSTR("B"), 1, 0, VARCMP_LT},
        {"letters before case reversed", WSTR("B"), 1, WSTR("a"), 1, 0, VARCMP_GT},
        {"lower case first", WSTR("a"), 1, WSTR("A"), 1, 0, VARCMP_LT},
        {"case decides last", WSTR("Ab"), 2, WSTR("ac"), 2, 0, VARCMP_LT},
        {"ignoring case", WSTR("Comments"), 8, WSTR("COMMENTS"), 8, NORM_IGNORECASE, VARCMP_EQ},
        {"case matters without the flag", WSTR("Comments"), 8, WSTR("COMMENTS"), 8, 0, VARCMP_LT},
        {"digits before letters", WSTR("9"), 1, WSTR("a"), 1, 0, VARCMP_LT},
        {"both null", nullptr, 0, nullptr, 0, 0, VARCMP_EQ},
        {"null and empty", nullptr, 0, WSTR(""), 0, 0, VARCMP_EQ},
        {"null and text", nullptr, 0, WSTR("a"), 1, 0, VARCMP_LT},
        {"text and null", WSTR("a"), 1, nullptr, 0, 0, VARCMP_GT},
        {"past an embedded NUL", WSTR("a\0b"), 3, WSTR("a\0c"), 3, 0, VARCMP_LT},
        {"embedded NUL makes it longer", WSTR("a\0b"), 3, WSTR("a"), 1, 0, VARCMP_GT},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.name);
        BSTR l = make(c.left, c.left_len);
        BSTR r = make(c.right, c.right_len);
        // The result is a VARCMP code carried in an HRESULT. VARCMP_LT is 0, the same as S_OK, so
        // the exact value is compared and not just success.
        EXPECT_EQ(VarBstrCmp(l, r, LOCALE_USER_DEFAULT, c.flags), c.expected);
        SysFreeString(l);
        SysFreeString(r);
    }
}

}  // namespace
}  // namespace qarn::test

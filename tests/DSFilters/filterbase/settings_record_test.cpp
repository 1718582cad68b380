// IPersistStream records of a settings section: layout, and what a damaged stream gives.
#include <dsf/CDSFSimpleBuffer.h>
#include <filterbase/QARNSettingsRecord.h>
#include <gtest/gtest.h>
#include <platform/com.h>
#include <platform/wtext.h>

#include <string>

#include "MemoryStream.h"

using qarn::filterbase::ReadSettingsRecord;
using qarn::filterbase::WriteSettingsRecord;

namespace {
// Tests a record made of a six-digit length in UTF-16, which takes 12 bytes, followed by the text
// and its NUL. The length counts the bytes of the text with the NUL. Writing is compared with
// bytes that Record builds separately, so a mistake shared by writer and reader cannot hide.
// Reading is fed wrong lengths, short streams and failing reads, and must give the expected
// HRESULT and leave no string behind on failure.
constexpr int kSizeMax = 0x200000;

// Owns one BSTR for the length of a test. The member is public so that its address can go to
// ReadSettingsRecord, which replaces the string; the destructor then frees whatever is there, and
// SysFreeString accepts null.
struct Bstr {
    BSTR value = nullptr;
    Bstr() = default;
    explicit Bstr(const WCHAR* text) : value(SysAllocString(text)) {}
    explicit Bstr(const qarn::wstring& text) : value(SysAllocStringLen(text.data(), UINT(text.size()))) {}
    ~Bstr() { SysFreeString(value); }
    // Null and empty both come out as an empty string, so tests that must tell them apart look at
    // value itself.
    qarn::wstring str() const { return value ? qarn::wstring(value, SysStringLen(value)) : qarn::wstring(); }
};

// Joins the length field and the text without comparing them, which lets a case state a wrong
// length. Record("000008", "abc", true) is 12 bytes of digits and 8 bytes of text.
std::vector<BYTE> Record(const char* lengthField, const char* text, bool withNul) {
    std::vector<BYTE> out = Utf16Bytes(lengthField);
    auto body = Utf16Bytes(text, withNul);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
}  // namespace

TEST(SettingsRecord, WritesSixDigitByteCountThenTextAndNul) {
    MemoryStream stream;
    CDSFSimpleBuffer buffer;
    Bstr text(WSTR("<a/>"));
    ASSERT_EQ(S_OK, WriteSettingsRecord(&stream, text.value, buffer, kSizeMax));
    // Four characters and the NUL are 5 units of 2 bytes, hence "000010".
    EXPECT_EQ(Record("000010", "<a/>", true), stream.bytes);
}

TEST(SettingsRecord, RoundTripsThroughTheStream) {
    MemoryStream stream;
    CDSFSimpleBuffer buffer;
    Bstr text(WSTR("<settings split=\"1\"/>"));
    ASSERT_EQ(S_OK, WriteSettingsRecord(&stream, text.value, buffer, kSizeMax));
    // Back to the length field, where a read has to begin.
    stream.position = 0;
    Bstr back;
    ASSERT_EQ(S_OK, ReadSettingsRecord(&stream, &back.value, buffer, kSizeMax));
    EXPECT_EQ(text.str(), back.str());
    // The reader must take the whole record and stop at its end: 12 bytes plus 22 units of 2
    // bytes, 56 in all.
    EXPECT_EQ(stream.bytes.size(), stream.position);
}

TEST(SettingsRecord, WriteRefusesWhatTheLengthFieldCannotHold) {
    CDSFSimpleBuffer buffer;
    {
        MemoryStream stream;
        EXPECT_EQ(E_POINTER, WriteSettingsRecord(nullptr, Bstr(WSTR("x")).value, buffer, kSizeMax));
        // Empty and null text are refused alike, with nothing put in the stream.
        EXPECT_EQ(E_INVALIDARG, WriteSettingsRecord(&stream, Bstr(WSTR("")).value, buffer, kSizeMax));
        EXPECT_EQ(E_INVALIDARG, WriteSettingsRecord(&stream, nullptr, buffer, kSizeMax));
        EXPECT_TRUE(stream.bytes.empty());
    }
    // 499,999 characters with the NUL are 999,998 bytes: six digits still hold them.
    {
        MemoryStream stream;
        Bstr text(qarn::wstring(499998, WCHAR('x')));
        EXPECT_EQ(S_OK, WriteSettingsRecord(&stream, text.value, buffer, kSizeMax));
        EXPECT_EQ(Utf16Bytes("999998"), std::vector<BYTE>(stream.bytes.begin(), stream.bytes.begin() + 12));
    }
    // 500,000 characters need 1,000,002 bytes: seven digits, so nothing is written.
    {
        MemoryStream stream;
        Bstr text(qarn::wstring(500000, WCHAR('x')));
        EXPECT_EQ(E_INVALIDARG, WriteSettingsRecord(&stream, text.value, buffer, kSizeMax));
        EXPECT_TRUE(stream.bytes.empty());
    }
    // A record larger than the size limit.
    {
        MemoryStream stream;
        Bstr text(qarn::wstring(100, WCHAR('x')));
        // The text needs 202 bytes with its NUL, above the limit of 100. This refusal has its own
        // code, unlike the E_INVALIDARG for a length of seven digits.
        EXPECT_EQ(E_OUTOFMEMORY, WriteSettingsRecord(&stream, text.value, buffer, 100));
        EXPECT_TRUE(stream.bytes.empty());
    }
}

TEST(SettingsRecord, WriteReportsStreamFailures) {
    CDSFSimpleBuffer buffer;
    Bstr text(WSTR("abc"));
    MemoryStream failing;
    // The stream's own error code must reach the caller unchanged.
    failing.writeResult = STG_E_MEDIUMFULL;
    EXPECT_EQ(STG_E_MEDIUMFULL, WriteSettingsRecord(&failing, text.value, buffer, kSizeMax));
    MemoryStream shortWrite;
    shortWrite.writeLimit = 5;
    EXPECT_EQ(E_FAIL, WriteSettingsRecord(&shortWrite, text.value, buffer, kSizeMax));
}

struct ReadCase {
    const char* name;
    std::vector<BYTE> bytes;
    // Number of reads that succeed before one fails: 0 fails the read of the length, 1 the read of
    // the text, and -1 lets them all through.
    int failReadAfter;
    HRESULT expected;
    const WCHAR* text;  // expected text when S_OK
};

class SettingsRecordRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SettingsRecordRead, GivesTheDocumentedResultWithinItsBuffer) {
    const ReadCase& c = GetParam();
    // The exact bytes on the heap, so that AddressSanitizer sees any read past them.
    MemoryStream stream(c.bytes);
    stream.failReadAfter = c.failReadAfter;
    CDSFSimpleBuffer buffer;
    // Starts with a string in place, so that a failing read which leaves the output alone is
    // noticed.
    Bstr text(WSTR("stale"));
    EXPECT_EQ(c.expected, ReadSettingsRecord(&stream, &text.value, buffer, kSizeMax));
    if (c.expected == S_OK) {
        // A length of zero must also give a real, empty BSTR and not null.
        ASSERT_NE(nullptr, text.value);
        EXPECT_EQ(qarn::wstring(c.text), text.str());
    } else {
        EXPECT_EQ(nullptr, text.value);  // the stale text was freed and not replaced
    }
}

// A length field that ends early gives E_FAIL, while a failing read call or a text that ends early
// gives S_FALSE. A field with anything but digits gives E_INVALIDARG. For the odd length, 5 bytes
// hold two whole characters, so "abc" is read as "ab".
INSTANTIATE_TEST_SUITE_P(
    Streams, SettingsRecordRead,
    ::testing::Values(ReadCase{"Complete", Record("000008", "abc", true), -1, S_OK, WSTR("abc")},
                      ReadCase{"EmptyStream", {}, -1, E_FAIL, nullptr},
                      ReadCase{"ShortLengthField", Utf16Bytes("00001"), -1, E_FAIL, nullptr},
                      ReadCase{"ReadOfLengthFails", Record("000008", "abc", true), 0, S_FALSE, nullptr},
                      ReadCase{"ReadOfTextFails", Record("000008", "abc", true), 1, S_FALSE, nullptr},
                      ReadCase{"TextShorterThanLength", Record("000020", "abc", true), -1, S_FALSE, nullptr},
                      ReadCase{"LengthWithLetters", Record("0000x8", "abc", true), -1, E_INVALIDARG, nullptr},
                      ReadCase{"LengthWithSign", Record("-00008", "abc", true), -1, E_INVALIDARG, nullptr},
                      ReadCase{"LengthWithSpaces", Record("    8 ", "abc", true), -1, E_INVALIDARG, nullptr},
                      ReadCase{"LengthFieldOfZeroChars", std::vector<BYTE>(12, 0), -1, E_INVALIDARG, nullptr},
                      // No NUL inside the stated length: the text ends where the length does.
                      ReadCase{"TextWithoutNul", Record("000006", "abc", false), -1, S_OK, WSTR("abc")},
                      // An odd length: only whole characters count.
                      ReadCase{"OddLength", Record("000005", "abc", false), -1, S_OK, WSTR("ab")},
                      ReadCase{"ZeroLength", Utf16Bytes("000000"), -1, S_OK, WSTR("")}),
    [](const ::testing::TestParamInfo<ReadCase>& p) { return std::string(p.param.name); });

// The stated 8 bytes cover four units, yet the text must end at the NUL after 'a' and not take in
// the 'z'.
TEST(SettingsRecord, ReadStopsAtTheFirstNul) {
    auto bytes = Record("000008", "a", true);
    auto tail = Utf16Bytes("z");
    bytes.insert(bytes.end(), tail.begin(), tail.end());  // 'a', NUL, 'z' = 6 bytes, then 2 more
    bytes.push_back(0);
    bytes.push_back(0);
    MemoryStream stream(bytes);
    CDSFSimpleBuffer buffer;
    Bstr text;
    ASSERT_EQ(S_OK, ReadSettingsRecord(&stream, &text.value, buffer, kSizeMax));
    EXPECT_EQ(qarn::wstring(WSTR("a")), text.str());
}

TEST(SettingsRecord, ReadRefusesLengthAboveTheLimitAndNullArguments) {
    CDSFSimpleBuffer buffer;
    MemoryStream stream(Record("000100", "abc", true));
    Bstr text;
    // The stream holds just 8 bytes of text, but the result is E_INVALIDARG and not S_FALSE: the
    // length is held against the limit before missing text can matter.
    EXPECT_EQ(E_INVALIDARG, ReadSettingsRecord(&stream, &text.value, buffer, 50));
    EXPECT_EQ(E_POINTER, ReadSettingsRecord(nullptr, &text.value, buffer, kSizeMax));
    EXPECT_EQ(E_POINTER, ReadSettingsRecord(&stream, nullptr, buffer, kSizeMax));
}

// A record cut after every possible byte: inside the length field, inside the text, or whole.
TEST(SettingsRecord, ReadOfARecordCutAnywhere) {
    const std::vector<BYTE> whole = Record("000012", "<a/>x", true);
    // The text is six units with its NUL, so the whole record has 24 bytes. The loop includes the
    // uncut record as its last round.
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        MemoryStream stream(std::vector<BYTE>(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut)));
        CDSFSimpleBuffer buffer;
        Bstr text;
        // Cuts 0 to 11 fall in the length field and 12 to 23 in the text; 24 is complete. At 12
        // the length is whole and no text follows.
        const HRESULT expected = cut < 12 ? E_FAIL : cut < whole.size() ? S_FALSE : S_OK;
        EXPECT_EQ(expected, ReadSettingsRecord(&stream, &text.value, buffer, kSizeMax));
        EXPECT_EQ(expected == S_OK, text.value != nullptr);
    }
}

/*
 * Checks the wide-character formatter, the UTF-8 conversions and the wide string helpers against
 * fixed expectations. Formatted results pass through to_utf8 before they are compared, so a broken
 * conversion would also show up in the formatting tests. The formatter is tried both in its
 * string-returning form and in the form that writes to a caller's buffer.
 */
#include <gtest/gtest.h>

#include <string>

#include <platform/wtext.h>

namespace {

std::string Narrow(const qarn::wstring& s) { return qarn::to_utf8(s); }

TEST(WFormat, ConversionsMatchPrintf) {
    EXPECT_EQ(Narrow(qarn::wformat_string(WSTR("%d|%5d|%-5d|%05d"), -5, 42, 42, 42)), "-5|   42|42   |00042");
    EXPECT_EQ(Narrow(qarn::wformat_string(WSTR("%x %X %o %u"), 255u, 255u, 8u, 4000000000u)), "ff FF 10 4000000000");
    EXPECT_EQ(Narrow(qarn::wformat_string(WSTR("%ld %lu"), static_cast<LONG>(-7), static_cast<ULONG>(0xFFFFFFFFu))),
              "-7 4294967295");
    EXPECT_EQ(Narrow(qarn::wformat_string(WSTR("%I64d %lld %I64u"), static_cast<LONGLONG>(1) << 40,
                                          -(static_cast<long long>(1) << 33), ~0ULL)),
              "1099511627776 -8589934592 18446744073709551615");
    // %s takes a wide string and %hs a narrow UTF-8 one. A precision cuts the text, while a width
    // pads it on the left, or on the right with a minus sign.
    EXPECT_EQ(Narrow(qarn::wformat_string(WSTR("[%s][%hs][%.3s][%6s][%-6s]"), WSTR("w\u00e9"), "n\xC3\xA9", WSTR("abcdef"),
                                          WSTR("ab"), WSTR("ab"))),
              "[w\xC3\xA9][n\xC3\xA9][abc][    ab][ab    ]");
    EXPECT_EQ(Narrow(qarn::wformat_string(WSTR("%c%c 100%% %.2f %02d"), static_cast<int>(u'O'), static_cast<int>(u'K'),
                                          2.345, 7)),
              "OK 100% 2.35 07");
    EXPECT_EQ(Narrow(qarn::wformat_string(WSTR("%*d|%-*d|"), 4, 1, 3, 2)), "   1|2  |");
    EXPECT_EQ(Narrow(qarn::wformat_string(WSTR("%s"), static_cast<const WCHAR*>(nullptr))), "(null)");
}

TEST(WFormat, SplitNamePatternUsedByTheFilter) {
    EXPECT_EQ(Narrow(qarn::wformat_string(WSTR("%s%s[%05d].%s"), WSTR("/rec/"), WSTR("take"), 3, WSTR("avi"))),
              "/rec/take[00003].avi");
}

TEST(WFormat, CutsAtCapacityAndAlwaysTerminates) {
    // Six units hold five characters and the terminator: 12345 just fits and returns 5, while
    // 123456 is cut to 12345 and returns -1.
    WCHAR buffer[6];
    EXPECT_EQ(qarn::wformat(buffer, 6, WSTR("%s"), WSTR("abcdefgh")), -1);
    EXPECT_EQ(Narrow(buffer), "abcde");
    EXPECT_EQ(qarn::wformat(buffer, 6, WSTR("%d"), 12345), 5);
    EXPECT_EQ(Narrow(buffer), "12345");
    EXPECT_EQ(qarn::wformat(buffer, 6, WSTR("%d"), 123456), -1);
    EXPECT_EQ(Narrow(buffer), "12345");
}

TEST(Utf8, RoundTripsAndReplacesBrokenInput) {
    const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC";  // A é € 🎬
    const qarn::wstring wide = qarn::from_utf8(text);
    // The first three characters take one UTF-16 unit each and the last a surrogate pair, so 3 + 2
    // = 5 and index 3 holds the high surrogate.
    ASSERT_EQ(wide.size(), 5u);
    EXPECT_EQ(static_cast<unsigned>(wide[3]), 0xD83Cu);
    EXPECT_EQ(qarn::to_utf8(wide), text);

    EXPECT_EQ(qarn::from_utf8("a\xFF" "b"), qarn::wstring(WSTR("a\uFFFDb")));
    // A sequence cut short after two of its three bytes gives one replacement character, not two.
    EXPECT_EQ(qarn::from_utf8("\xE2\x82"), qarn::wstring(WSTR("\uFFFD")));
    const WCHAR lone[] = {0xD800, u'x', 0};
    EXPECT_EQ(qarn::to_utf8(lone), "\xEF\xBF\xBDx");
}

TEST(WideStrings, LengthAndCompare) {
    EXPECT_EQ(qarn::wlen(WSTR("")), 0u);
    EXPECT_EQ(qarn::wlen(nullptr), 0u);
    EXPECT_EQ(qarn::wlen(WSTR("abc")), 3u);
    EXPECT_LT(qarn::wcmp(WSTR("abc"), WSTR("abd")), 0);
    EXPECT_GT(qarn::wcmp(WSTR("abcd"), WSTR("abc")), 0);
    EXPECT_EQ(qarn::wcmp(WSTR("abc"), WSTR("abc")), 0);
}

}  // namespace

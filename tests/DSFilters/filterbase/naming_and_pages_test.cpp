// The versioned filter name, and the process-wide property page table.
#include <filterbase/CQARNPropertyPageLoader.h>
#include <filterbase/QARNFilterNaming.h>
#include <gtest/gtest.h>
#include <platform/wtext.h>

#include <string>
#include <vector>

using qarn::filterbase::ComposeFilterName;

namespace {
// Checks the text that ComposeFilterName builds and the registrations that the property page table
// keeps. Each NameCase row goes through the composer and is compared as a whole string: a null or
// empty given name falls back to the display name, and a given name that already carries version
// text stays as it is. The table belongs to the whole process, so its test empties it before the
// first registration and again at the end.
struct NameCase {
    const char* name;
    const WCHAR* given;  // null: no name given
    const WCHAR* display;
    const WCHAR* version;
    const WCHAR* expected;
};

class FilterName : public ::testing::TestWithParam<NameCase> {};

TEST_P(FilterName, Composes) {
    const NameCase& c = GetParam();
    EXPECT_EQ(qarn::wstring(c.expected), ComposeFilterName(c.given, c.display, c.version));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, FilterName,
    ::testing::Values(
        NameCase{"NewFilter", nullptr, WSTR("QARN Avi Writer"), WSTR("2.3.9.721"),
                 WSTR("QARN Avi Writer ver.: 2.3.9.721.")},
        NameCase{"GivenName", WSTR("Writer 1"), WSTR("QARN Avi Writer"), WSTR("2.3.9.721"),
                 WSTR("Writer 1 ver.: 2.3.9.721.")},
        NameCase{"GivenNameAlreadyVersioned", WSTR("Mine ver.: 1.0."), WSTR("QARN Avi Writer"),
                 WSTR("2.3.9.721"), WSTR("Mine ver.: 1.0.")},
        NameCase{"GivenNameWithoutVersionText", WSTR("Mine"), WSTR("QARN Avi Writer"), WSTR(""),
                 WSTR("Mine")},
        // A short given name must not cut the display name.
        NameCase{"EmptyGivenName", WSTR(""), WSTR("QARN Avi Writer"), WSTR("2.3.9.721"),
                 WSTR("QARN Avi Writer ver.: 2.3.9.721.")},
        NameCase{"NothingKnown", nullptr, WSTR(""), WSTR(""), WSTR("Unknown....")},
        NameCase{"NoVersionNoName", nullptr, WSTR("QARN Avi Writer"), WSTR(""), WSTR("Unknown....")},
        NameCase{"EmptyGivenNoVersion", WSTR(""), WSTR("QARN Avi Writer"), WSTR(""), WSTR("Unknown....")}),
    [](const ::testing::TestParamInfo<NameCase>& p) { return std::string(p.param.name); });

// The size argument counts the terminating NUL: a target of 6 WCHARs keeps five characters of
// "abcdefgh" and the NUL.
TEST(FilterName, CopyCutsToTheBuffer) {
    WCHAR target[6];
    qarn::filterbase::CopyFilterName(target, 6, WSTR("abcdefgh"));
    EXPECT_EQ(qarn::wstring(WSTR("abcde")), qarn::wstring(target));
    // A null source must still end the target at once, or the "abcde" from the call before would
    // remain.
    qarn::filterbase::CopyFilterName(target, 6, nullptr);
    EXPECT_EQ(0, target[0]);
}

// {11111111-0000-0000-0000-000000000001} and neighbours: classes of this test only.
constexpr CLSID kPageA = {0x11111111, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr CLSID kPageB = {0x11111111, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
constexpr CLSID kFilterX = {0x22222222, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr CLSID kFilterY = {0x22222222, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};

TEST(PropertyPageTable, KeepsOnePairPerRegistrationInOrder) {
    CQARNPropertyPageLoader::FreePageTable();
    EXPECT_FALSE(CQARNPropertyPageLoader::HasAnyPage());
    std::vector<CLSID> pages;
    ASSERT_EQ(S_OK, CQARNPropertyPageLoader::GetPagesForFilter(kFilterX, pages));
    EXPECT_TRUE(pages.empty());

    // The registration order is chosen so that sorting would show: kPageB comes before kPageA for
    // kFilterX, and a pair for kFilterY stands between them.
    EXPECT_EQ(S_OK, CQARNPropertyPageLoader::RegisterPage(kPageB, kFilterX));
    EXPECT_EQ(S_OK, CQARNPropertyPageLoader::RegisterPage(kPageA, kFilterY));
    EXPECT_EQ(S_OK, CQARNPropertyPageLoader::RegisterPage(kPageA, kFilterX));
    EXPECT_EQ(S_OK, CQARNPropertyPageLoader::RegisterPage(kPageB, kFilterX));  // again: no new entry
    EXPECT_TRUE(CQARNPropertyPageLoader::HasAnyPage());
    {
        // The caller has to hold the lock while it looks at the table itself. The block releases
        // it before the next table call.
        std::lock_guard guard(CQARNPropertyPageLoader::GetPageTableLock());
        // Four registrations leave three pairs. kPageA counts twice, since the pair of page and
        // filter is what must be unique.
        EXPECT_EQ(3u, CQARNPropertyPageLoader::GetPageTable().size());
    }
    ASSERT_EQ(S_OK, CQARNPropertyPageLoader::GetPagesForFilter(kFilterX, pages));
    ASSERT_EQ(2u, pages.size());
    EXPECT_TRUE(IsEqualCLSID(kPageB, pages[0]));
    EXPECT_TRUE(IsEqualCLSID(kPageA, pages[1]));

    CQARNPropertyPageLoader::FreePageTable();
    EXPECT_FALSE(CQARNPropertyPageLoader::HasAnyPage());
}
}  // namespace

// Split thresholds, the split decision and the numbered names of split files.
#include <gtest/gtest.h>
#include <muxer/CEMBaseMuxerFileSplitControls.h>
#include <platform/com.h>
#include <platform/wtext.h>

#include <optional>
#include <string>

namespace {

// Checks the split controls on their own, with no filter graph and no file written.
// SetSplitParameters and SetTargetFile put in the limit and the base name, SetFileIndex picks the
// part, MakeFileName builds the name of that part, and GetFileInfo reports the name in use. The
// table tests build a new object for each row, so nothing carries over between rows. Utf8 turns a
// null name into a visible marker, so a wrong null shows up as readable text in a failed
// comparison.
std::string Utf8(LPCWSTR text) {
    return text ? qarn::to_utf8(text) : std::string("<null>");
}

// A size to pass in and the two values to read back. A size that is too small reads back as 0 in
// both, although the call itself still returns S_OK.
struct ThresholdCase {
    LONGLONG size;
    LONGLONG expectedSize;
    LONGLONG expectedThreshold;
};

// The threshold is 99.5% of the size, rounded down, and has to reach 131,072; otherwise both
// values become 0. For 131,731 the product is 131,072.345, which gives 131,072 and is accepted.
// For 131,730 it is 131,071.35, which gives 131,071 and turns splitting off.
TEST(SplitControls, ThresholdIsHalfAPercentBelowTheSizeAndSmallSizesDisableSplitting) {
    const ThresholdCase cases[] = {
        {0, 0, 0},
        {-5, 0, 0},
        {100000, 0, 0},
        {131072, 0, 0},            // threshold 131,072 - 655 is below the minimum
        {131730, 0, 0},            // threshold 131,071
        {131731, 131731, 131072},  // the smallest accepted size
        {10000000, 10000000, 9950000},
        {1000000000, 1000000000, 995000000},
        {0x7FFFFFFFFFFFLL, 0x7FFFFFFFFFFFLL, 0x7FFFFFFFFFFFLL - 703687441777LL},
    };
    for (const auto& c : cases) {
        CEMBaseMuxerFileSplitControls controls;
        EXPECT_EQ(controls.SetSplitParameters(c.size), S_OK);
        EXPECT_EQ(controls.SplitSize(), c.expectedSize) << c.size;
        EXPECT_EQ(controls.SplitThreshold(), c.expectedThreshold) << c.size;
    }
}

TEST(SplitControls, SplitsOnlyPastTheThresholdWithABaseName) {
    CEMBaseMuxerFileSplitControls controls;
    ASSERT_EQ(controls.SetSplitParameters(10000000), S_OK);
    // The size is far past the threshold of 9,950,000, so only the missing base name can make this
    // false.
    EXPECT_FALSE(controls.ShouldSplit(20000000)) << "no base name";

    ASSERT_EQ(controls.SetTargetFile(WSTR("/tmp/movie.avi"), 1), S_OK);
    // The comparison is strict: a file exactly at the threshold is not split, one byte more is.
    EXPECT_FALSE(controls.ShouldSplit(9950000));
    EXPECT_TRUE(controls.ShouldSplit(9950001));

    // The base name is still set here, so the zero size alone must stop the split, even for the
    // largest LONGLONG.
    ASSERT_EQ(controls.SetSplitParameters(0), S_OK);
    EXPECT_FALSE(controls.ShouldSplit(0x7FFFFFFFFFFFFFFFLL)) << "splitting off";
}

// One row of the naming table. An empty expected value means that MakeFileName has to return null.
struct NameCase {
    const char* base;
    LONG index;
    std::optional<const char*> expected;
};

// Index 0 and below give the base name unchanged. From 1 on, the index goes in brackets before the
// last dot of the file name part, padded to five digits but not cut, so 100000 keeps all six. A
// dot in a directory name does not count, and a name without an extension ends in a bare dot.
TEST(SplitControls, NumberedNames) {
    const NameCase cases[] = {
        {"C:\\capture\\movie.avi", -1, "C:\\capture\\movie.avi"},
        {"C:\\capture\\movie.avi", 0, "C:\\capture\\movie.avi"},
        {"C:\\capture\\movie.avi", 1, "C:\\capture\\movie[00001].avi"},
        {"C:\\capture\\movie.avi", 2, "C:\\capture\\movie[00002].avi"},
        {"C:\\capture\\movie", 1, "C:\\capture\\movie[00001]."},
        {"capture.avi", 1, "capture[00001].avi"},
        {"C:\\a.b\\movie", 1, "C:\\a.b\\movie[00001]."},
        {"C:\\capture\\movie.part.avi", 1, "C:\\capture\\movie.part[00001].avi"},
        {"C:\\capture\\movie.avi", 100000, "C:\\capture\\movie[100000].avi"},
        // '/' separates as well as '\'.
        {"/tmp/out/movie.avi", 3, "/tmp/out/movie[00003].avi"},
        {"/tmp/a.b/movie", 1, "/tmp/a.b/movie[00001]."},
        {"./a.b/movie", 1, "./a.b/movie[00001]."},
        {"dir/sub\\movie.avi", 1, "dir/sub\\movie[00001].avi"},
        {"dir\\sub/movie.avi", 1, "dir\\sub/movie[00001].avi"},
        {".avi", 1, "[00001].avi"},
        // No file name part after the last separator.
        {"C:\\capture\\", 0, "C:\\capture\\"},
        {"C:\\capture\\", 1, std::nullopt},
        {"/tmp/out/", 1, std::nullopt},
    };
    for (const auto& c : cases) {
        CEMBaseMuxerFileSplitControls controls;
        // The wide string is a temporary that ends with this statement, so the names checked below
        // also depend on SetTargetFile keeping its own copy.
        ASSERT_EQ(controls.SetTargetFile(qarn::from_utf8(c.base).c_str(), 0), S_OK);
        controls.SetFileIndex(c.index);
        LPCWSTR name = controls.MakeFileName();
        if (c.expected) {
            EXPECT_EQ(Utf8(name), *c.expected) << c.base << " #" << c.index;
        } else {
            EXPECT_EQ(name, nullptr) << c.base << " #" << c.index << " gave " << Utf8(name);
        }
    }
}

// Index 0 otherwise returns the base name as it is, so it needs its own check here beside index 1.
TEST(SplitControls, NoBaseNameGivesNoName) {
    CEMBaseMuxerFileSplitControls controls;
    controls.SetFileIndex(0);
    EXPECT_EQ(controls.MakeFileName(), nullptr);
    controls.SetFileIndex(1);
    EXPECT_EQ(controls.MakeFileName(), nullptr);
}

TEST(SplitControls, NamesLongerThan259CharactersGiveNull) {
    // "<dir>/<stem>.avi" numbered becomes "<dir>/<stem>[00001].avi": 7 characters longer.
    const std::string dir = "/tmp/" + std::string(100, 'd') + "/";
    for (size_t total : {size_t{258}, size_t{259}, size_t{260}, size_t{400}, size_t{5000}}) {
        // The directory takes 106 characters, the number tag 7 and the extension 4. A total of 259
        // therefore leaves a stem of 142 and an unnumbered name of 252.
        const size_t stemLength = total - 7 - dir.size() - 4;
        const std::string base = dir + std::string(stemLength, 's') + ".avi";
        CEMBaseMuxerFileSplitControls controls;
        ASSERT_EQ(controls.SetTargetFile(qarn::from_utf8(base).c_str(), 1), S_OK);
        controls.SetFileIndex(1);
        LPCWSTR name = controls.MakeFileName();
        if (total <= 259) {
            ASSERT_NE(name, nullptr) << total;
            EXPECT_EQ(qarn::wlen(name), total);
        } else {
            EXPECT_EQ(name, nullptr) << total;
        }
        // The first file keeps the given name whatever its length.
        controls.SetFileIndex(0);
        EXPECT_EQ(Utf8(controls.MakeFileName()), base);
    }
}

TEST(SplitControls, CurrentFileNameFollowsTheFileBeingWritten) {
    CEMBaseMuxerFileSplitControls controls;
    BSTR name = nullptr;
    LONGLONG v1 = -1, v2 = -1;
    // With no target file the call still succeeds and hands back a null name.
    ASSERT_EQ(controls.GetFileInfo(&v1, &v2, &name), S_OK);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(controls.GetFileInfo(nullptr, nullptr, nullptr), S_OK);

    ASSERT_EQ(controls.SetTargetFile(WSTR("/tmp/movie.avi"), 1), S_OK);
    ASSERT_EQ(controls.GetFileInfo(nullptr, nullptr, &name), S_OK);
    EXPECT_EQ(Utf8(name), "/tmp/movie.avi");
    // The caller owns the returned string and frees it before the next call overwrites the
    // pointer.
    SysFreeString(name);

    controls.SetFileIndex(2);
    ASSERT_NE(controls.MakeFileName(), nullptr);
    ASSERT_EQ(controls.GetFileInfo(nullptr, nullptr, &name), S_OK);
    EXPECT_EQ(Utf8(name), "/tmp/movie[00002].avi");
    SysFreeString(name);

    // A new run starts on the plain name, and so does the reported name.
    controls.SetFileIndex(0);
    ASSERT_NE(controls.MakeFileName(), nullptr);
    ASSERT_EQ(controls.GetFileInfo(nullptr, nullptr, &name), S_OK);
    EXPECT_EQ(Utf8(name), "/tmp/movie.avi");
    SysFreeString(name);

    ASSERT_EQ(controls.SetTargetFile(nullptr, 0), S_OK);
    EXPECT_TRUE(controls.BaseFileName().empty());
    ASSERT_EQ(controls.GetFileInfo(nullptr, nullptr, &name), S_OK);
    // The variable still held the string freed above, so null here shows that GetFileInfo writes
    // its output even when there is no name to report.
    EXPECT_EQ(name, nullptr);
}

TEST(SplitControls, TargetFileModeOtherThanZeroOrOneIsRefusedButTheNameIsTaken) {
    CEMBaseMuxerFileSplitControls controls;
    EXPECT_EQ(controls.SetTargetFile(WSTR("a.avi"), 0), S_OK);
    EXPECT_EQ(controls.SetTargetFile(WSTR("b.avi"), 1), S_OK);
    // A refused mode does not undo the call: b.avi is already replaced by c.avi when E_INVALIDARG
    // comes back.
    EXPECT_EQ(controls.SetTargetFile(WSTR("c.avi"), 2), E_INVALIDARG);
    EXPECT_EQ(Utf8(controls.BaseFileName().c_str()), "c.avi");
}

}  // namespace

// CMediaType and the AM_MEDIA_TYPE helpers: deep copies, ownership of the format block and pUnk,
// comparison and partial matching. Leaks and double frees show under AddressSanitizer.
#include <gtest/gtest.h>
#include <platform/wtext.h>
#include <strmbase/strmbase.h>

#include <cstring>

#include "StrmbaseTestSupport.h"

namespace {

using strmbase_test::CountingUnknown;
using strmbase_test::MakeType;

// Exercises CMediaType and the helper functions for AM_MEDIA_TYPE on values built in the tests,
// without filters or pins. Ownership is followed in two ways: format block pointers are compared,
// and a CountingUnknown in pUnk shows one reference added per copy and one returned per free.
// Other tests copy records whose size and block disagree, resize the format buffer, and compare a
// complete type with partial ones. The first test pins down the starting state: no major type, no
// format block, and a fixed sample size of one byte.
TEST(CMediaTypeTest, StartsEmptyWithFixedOneByteSamples) {
    CMediaType type;
    EXPECT_FALSE(type.IsValid());
    EXPECT_TRUE(IsEqualGUID(*type.Type(), GUID_NULL));
    EXPECT_TRUE(type.IsFixedSize());
    EXPECT_EQ(type.GetSampleSize(), 1u);
    EXPECT_EQ(type.FormatLength(), 0u);
    EXPECT_EQ(type.Format(), nullptr);
    EXPECT_TRUE(type.IsPartiallySpecified());
}

TEST(CMediaTypeTest, CopiesAreDeepAndIndependent) {
    // Declared ahead of the media types, so it is destroyed after them and pUnk stays valid for as
    // long as they exist.
    CountingUnknown unk;
    CMediaType original = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {1, 2, 3, 4});
    original.pUnk = &unk;
    // pUnk is a plain field and assigning it counts nothing, so the reference that original will
    // later release is added by hand.
    unk.AddRef();

    CMediaType copy(original);
    EXPECT_NE(copy.Format(), original.Format());
    EXPECT_EQ(copy.FormatLength(), 4u);
    EXPECT_TRUE(copy == original);
    EXPECT_EQ(unk.refs.load(), 2u);

    copy.Format()[0] = 9;
    EXPECT_EQ(original.Format()[0], 1);
    EXPECT_TRUE(copy != original);

    CMediaType assigned;
    assigned = original;
    CMediaType& alias = assigned;
    assigned = alias;  // self-assignment keeps the block
    EXPECT_TRUE(assigned == original);
    // One reference each for original, copy and assigned. The self-assignment must leave the count
    // as it was.
    EXPECT_EQ(unk.refs.load(), 3u);

    AM_MEDIA_TYPE* record = CreateMediaType(&original);
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record->pbFormat, original.pbFormat);
    EXPECT_EQ(unk.refs.load(), 4u);
    DeleteMediaType(record);
    // Deleting null does nothing: the count drops from 4 to 3 for record alone.
    DeleteMediaType(nullptr);
    EXPECT_EQ(unk.refs.load(), 3u);

    // FreeMediaType empties the record but does not delete it, so copy remains a usable object on
    // the stack. Its cleared fields keep the block and pUnk from being released a second time.
    FreeMediaType(copy);
    EXPECT_EQ(copy.Format(), nullptr);
    EXPECT_EQ(copy.FormatLength(), 0u);
    EXPECT_EQ(copy.pUnk, nullptr);
    EXPECT_EQ(unk.refs.load(), 2u);
    FreeMediaType(assigned);
    FreeMediaType(original);
    EXPECT_EQ(unk.refs.load(), 0u);
}

TEST(CMediaTypeTest, CopyOfInconsistentRecordsSharesNothing) {
    // A size without a block, and a block without a size, from a careless peer.
    BYTE bytes[4] = {1, 2, 3, 4};
    AM_MEDIA_TYPE sizeOnly{};
    sizeOnly.cbFormat = 16;
    AM_MEDIA_TYPE blockOnly{};
    blockOnly.pbFormat = bytes;
    // Either mismatch must give an empty target. Sharing bytes would make FreeMediaType free an
    // array on the stack, and trusting the size of 16 would read from a null block.
    for (const AM_MEDIA_TYPE* source : {&sizeOnly, &blockOnly}) {
        AM_MEDIA_TYPE target{};
        ASSERT_EQ(CopyMediaType(&target, source), S_OK);
        EXPECT_EQ(target.cbFormat, 0u);
        EXPECT_EQ(target.pbFormat, nullptr);
        FreeMediaType(target);
    }
    EXPECT_EQ(CopyMediaType(nullptr, &sizeOnly), E_POINTER);
}

TEST(CMediaTypeTest, FormatBufferOperations) {
    CMediaType type;
    const BYTE bytes[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(type.SetFormat(bytes, 6));
    EXPECT_EQ(std::memcmp(type.Format(), bytes, 6), 0);
    ASSERT_NE(type.ReallocFormatBuffer(10), nullptr);
    EXPECT_EQ(type.FormatLength(), 10u);
    EXPECT_EQ(std::memcmp(type.Format(), bytes, 6), 0);  // the leading bytes stay
    // Shrinking keeps the leading bytes too: of 1 to 6 the first two remain, so index 1 still
    // holds 2.
    ASSERT_NE(type.ReallocFormatBuffer(2), nullptr);
    EXPECT_EQ(type.Format()[1], 2);
    ASSERT_NE(type.AllocFormatBuffer(32), nullptr);
    EXPECT_EQ(type.FormatLength(), 32u);
    EXPECT_FALSE(type.SetFormat(nullptr, 4));
    type.ResetFormatBuffer();
    EXPECT_EQ(type.Format(), nullptr);
    EXPECT_EQ(type.FormatLength(), 0u);

    // Zero stands for samples of varying size and turns the fixed flag off; a later size of 4
    // turns it on again.
    type.SetSampleSize(0);
    EXPECT_FALSE(type.IsFixedSize());
    EXPECT_EQ(type.GetSampleSize(), 0u);
    type.SetSampleSize(4);
    EXPECT_TRUE(type.IsFixedSize());
    EXPECT_EQ(type.GetSampleSize(), 4u);
}

TEST(CMediaTypeTest, EqualityAndPartialMatches) {
    const CMediaType full = MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, {7, 7});
    struct Case {
        const char* what;
        CMediaType partial;
        // Result of MatchesPartial, where a GUID_NULL field in the partial type matches anything.
        bool matches;
        // Result of operator==, which has no wildcards: "major only" matches full but is not equal
        // to it.
        bool equal;
    };
    const Case cases[] = {
        {"all open", MakeType(GUID_NULL, GUID_NULL, GUID_NULL), true, false},
        {"major only", MakeType(MEDIATYPE_Video, GUID_NULL, GUID_NULL), true, false},
        {"other major", MakeType(MEDIATYPE_Audio, GUID_NULL, GUID_NULL), false, false},
        {"major and subtype", MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2, GUID_NULL), true, false},
        {"other subtype", MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, GUID_NULL), false, false},
        {"same format", MakeType(GUID_NULL, GUID_NULL, FORMAT_VideoInfo, {7, 7}), true, false},
        {"other format bytes", MakeType(GUID_NULL, GUID_NULL, FORMAT_VideoInfo, {7, 8}), false, false},
        {"other format length", MakeType(GUID_NULL, GUID_NULL, FORMAT_VideoInfo, {7}), false, false},
        {"other format type", MakeType(GUID_NULL, GUID_NULL, FORMAT_VideoInfo2, {7, 7}), false, false},
        {"identical", MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, {7, 7}), true, true},
    };
    for (const Case& c : cases) {
        // MatchesPartial returns a BOOL, so it is turned into a bool before it is compared with
        // the table.
        EXPECT_EQ(full.MatchesPartial(&c.partial) != FALSE, c.matches) << c.what;
        EXPECT_EQ(full == c.partial, c.equal) << c.what;
    }
    CMediaType sizes = full;
    sizes.SetSampleSize(1234);
    EXPECT_TRUE(sizes == full) << "sample sizes are not part of the comparison";
}

TEST(CMediaTypeTest, WideStringCopyForCallers) {
    LPWSTR copy = nullptr;
    ASSERT_EQ(AMGetWideString(WSTR("Video stream"), &copy), S_OK);
    EXPECT_EQ(qarn::wstring(copy), qarn::wstring(WSTR("Video stream")));
    // The string is the caller's to free with CoTaskMemFree. The pointer itself keeps its old
    // value, so the null seen after the next call proves that a failing call clears its output.
    CoTaskMemFree(copy);
    EXPECT_EQ(AMGetWideString(nullptr, &copy), E_POINTER);
    EXPECT_EQ(copy, nullptr);
}

}  // namespace

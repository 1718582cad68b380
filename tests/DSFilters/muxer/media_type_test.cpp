/*
 * Checks that CEMMediaType and WaveFormatRecord hand out a format structure when the format block
 * is large enough to hold it, and report it as absent otherwise. The two parameterised suites
 * build a block of an exact size with TypeWithBlock, write a few fields at their byte offsets,
 * copy the type with Set and compare the accessors with one row of a case table. The wave suite
 * also parses the same block directly with WaveFormatRecord. The plain tests cover refused
 * arguments, default values and the ownership of the format block and of pUnk.
 */
#include <gtest/gtest.h>
#include <muxer/CEMMediaType.h>
#include <muxer/WaveFormatRecord.h>
#include <platform/com.h>

#include <cstddef>
#include <cstring>
#include <memory>

namespace {

// The most negative 64-bit value, expected from GetAvgTimePerFrame when no frame duration can be
// read, so that absent stays distinct from a duration of 0.
constexpr REFERENCE_TIME kNotSet = static_cast<REFERENCE_TIME>(0x8000000000000000ull);

// A media type whose format block is a heap block of exactly cbFormat bytes, so that a read past
// its end is seen by AddressSanitizer.
struct TypeWithBlock {
    AM_MEDIA_TYPE mt{};
    // Owns the bytes mt.pbFormat points at: mt is valid while this object lives, and must not go
    // to code that frees the format block itself.
    std::unique_ptr<BYTE[]> block;

    TypeWithBlock(const GUID& major, const GUID& format, ULONG cbFormat) {
        mt.majortype = major;
        mt.formattype = format;
        mt.cbFormat = cbFormat;
        if (cbFormat) {
            // The trailing () zeroes the block, so a field that a test leaves out reads as 0. With
            // cbFormat 0 nothing is allocated and pbFormat stays null.
            block.reset(new BYTE[cbFormat]());
            mt.pbFormat = block.get();
        }
    }
    template <typename T>
    void Put(size_t offset, T value) {
        // A value that would cross the end is left out whole, never written in part: in a 16-byte
        // block a WORD at offset 16 needs 18 bytes and is dropped. memcpy is used because the
        // offset need not suit the alignment of T.
        if (offset + sizeof(T) <= mt.cbFormat) std::memcpy(block.get() + offset, &value, sizeof(T));
    }
};

// Fills the fields that every video format shares, where the block has room for them.
void FillVideo(TypeWithBlock& t, size_t bihOffset) {
    // The frame duration sits at 40 in both video headers: two 16-byte rectangles and two 4-byte
    // rates come before it. It counts 100 ns units, so 333667 is one frame at 29.97 fps.
    t.Put<REFERENCE_TIME>(40, 333667);
    t.Put<DWORD>(bihOffset + offsetof(BITMAPINFOHEADER, biSize), 40);
    t.Put<LONG>(bihOffset + offsetof(BITMAPINFOHEADER, biWidth), 720);
    t.Put<LONG>(bihOffset + offsetof(BITMAPINFOHEADER, biHeight), 576);
}

struct ReadingCase {
    const char* name;
    GUID major;
    GUID format;
    ULONG cbFormat;
    DWORD sequenceHeaderBytes;  // MPEG formats: the cbSequenceHeader stored
    bool expectBitmap;
    // Counted from the start of the block, and compared when expectBitmap is set.
    size_t bitmapOffset;
    REFERENCE_TIME expectedFrame;
    // Bytes behind the fixed part of the format structure, or the sequence header's length for the
    // MPEG formats.
    LONG expectedExtra;
};

class MediaTypeReadings : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(MediaTypeReadings, ReadOnlyWhatTheBlockHolds) {
    const ReadingCase& c = GetParam();
    TypeWithBlock t(c.major, c.format, c.cbFormat);
    const bool info2 = c.format == FORMAT_VideoInfo2 || c.format == FORMAT_MPEG2Video;
    // The version 2 header has six more 4-byte fields before its bitmap header, so that header
    // starts at 48 + 24 = 72.
    FillVideo(t, info2 ? 72 : 48);
    // cbSequenceHeader follows the embedded video header and a 4-byte time code: 88 + 4 = 92 here,
    // 112 + 4 = 116 for MPEG-2.
    if (c.format == FORMAT_MPEGVideo) t.Put<DWORD>(92, c.sequenceHeaderBytes);
    if (c.format == FORMAT_MPEG2Video) t.Put<DWORD>(116, c.sequenceHeaderBytes);

    CEMMediaType mt;
    // Set accepts truncated and missing blocks too; the sizes are judged later, by the accessors.
    ASSERT_EQ(S_OK, mt.Set(&t.mt));
    const BITMAPINFOHEADER* bih = mt.GetBitmapInfoHeader();
    if (c.expectBitmap) {
        ASSERT_NE(nullptr, bih);
        // The result points into the copy's own block, so it must not be used after mt is gone or
        // set again.
        EXPECT_EQ(mt.pbFormat + c.bitmapOffset, reinterpret_cast<const BYTE*>(bih));
        EXPECT_EQ(720, bih->biWidth);
    } else {
        EXPECT_EQ(nullptr, bih);
    }
    EXPECT_EQ(c.expectedFrame, mt.GetAvgTimePerFrame());
    EXPECT_EQ(c.expectedExtra, mt.GetExtraDataSize());
    EXPECT_EQ(nullptr, mt.GetWaveFormat());
    // The major type counts for GetVideoInfo2 but is left out of the MPEG-2 expectation below:
    // Mpeg2VideoOfAnotherMajorType has MEDIATYPE_Stream and still expects a result.
    const bool isInfo2 = c.expectBitmap && c.format == FORMAT_VideoInfo2 && c.major == MEDIATYPE_Video;
    EXPECT_EQ(isInfo2, mt.GetVideoInfo2() != nullptr);
    EXPECT_EQ(c.expectBitmap && c.format == FORMAT_MPEG2Video, mt.GetMpeg2VideoInfo() != nullptr);
}

// The sizes sit at the limits of the structures. VideoInfo needs 88 bytes, so 87 reads as absent
// and 1112 leaves 1112 - 88 = 1024 extra. An MPEG-2 sequence header starts at 132: 20 bytes fit a
// block of 152, while 9 bytes would end at 141, past a block of 140.
INSTANTIATE_TEST_SUITE_P(
    Formats, MediaTypeReadings,
    ::testing::Values(
        ReadingCase{"VideoInfo", MEDIATYPE_Video, FORMAT_VideoInfo, 88, 0, true, 48, 333667, 0},
        ReadingCase{"VideoInfoWithPalette", MEDIATYPE_Video, FORMAT_VideoInfo, 1112, 0, true, 48, 333667,
                    1024},
        ReadingCase{"VideoInfo2", MEDIATYPE_Video, FORMAT_VideoInfo2, 112, 0, true, 72, 333667, 0},
        ReadingCase{"VideoInfo2WithExtra", MEDIATYPE_Video, FORMAT_VideoInfo2, 120, 0, true, 72, 333667, 8},
        ReadingCase{"Mpeg1Video", MEDIATYPE_Video, FORMAT_MPEGVideo, 96 + 12, 12, true, 48, 333667, 12},
        ReadingCase{"Mpeg2Video", MEDIATYPE_Video, FORMAT_MPEG2Video, 132 + 20, 20, true, 72, 333667, 20},
        ReadingCase{"Mpeg2VideoOfAnotherMajorType", MEDIATYPE_Stream, FORMAT_MPEG2Video, 132, 0, true, 72,
                    333667, 0},
        ReadingCase{"VideoInfoOfAnotherMajorType", MEDIATYPE_Stream, FORMAT_VideoInfo, 100, 0, false, 0,
                    kNotSet, 12},
        ReadingCase{"NoFormat", MEDIATYPE_Video, FORMAT_None, 0, 0, false, 0, kNotSet, 0},
        ReadingCase{"VideoInfoWithoutBlock", MEDIATYPE_Video, FORMAT_VideoInfo, 0, 0, false, 0, kNotSet, 0},
        // Blocks too small for what they announce read as absent.
        ReadingCase{"TruncatedVideoInfo", MEDIATYPE_Video, FORMAT_VideoInfo, 60, 0, false, 0, kNotSet, 0},
        ReadingCase{"VideoInfoWithoutBitmapHeader", MEDIATYPE_Video, FORMAT_VideoInfo, 87, 0, false, 0,
                    kNotSet, 0},
        ReadingCase{"TruncatedVideoInfo2", MEDIATYPE_Video, FORMAT_VideoInfo2, 100, 0, false, 0, kNotSet, 0},
        ReadingCase{"TruncatedMpeg1Video", MEDIATYPE_Video, FORMAT_MPEGVideo, 90, 0, false, 0, kNotSet, 0},
        ReadingCase{"Mpeg1SequenceHeaderPastTheBlock", MEDIATYPE_Video, FORMAT_MPEGVideo, 100, 1000, false, 0,
                    kNotSet, 0},
        ReadingCase{"TruncatedMpeg2Video", MEDIATYPE_Video, FORMAT_MPEG2Video, 120, 0, false, 0, kNotSet, 0},
        ReadingCase{"Mpeg2SequenceHeaderPastTheBlock", MEDIATYPE_Video, FORMAT_MPEG2Video, 140, 9, false, 0,
                    kNotSet, 0}),
    [](const auto& p) { return std::string(p.param.name); });

struct WaveCase {
    const char* name;
    ULONG cbFormat;
    WORD tag;
    WORD cbSize;
    bool expectFormat;
    LONG expectedExtra;
};

class MediaTypeWaveReadings : public ::testing::TestWithParam<WaveCase> {};

TEST_P(MediaTypeWaveReadings, ReadOnlyWhatTheBlockHolds) {
    const WaveCase& c = GetParam();
    TypeWithBlock t(MEDIATYPE_Audio, FORMAT_WaveFormatEx, c.cbFormat);
    t.Put<WORD>(offsetof(WAVEFORMATEX, wFormatTag), c.tag);
    // In the 16-byte case Put drops this write, since cbSize would end at byte 18.
    t.Put<WORD>(offsetof(WAVEFORMATEX, cbSize), c.cbSize);
    CEMMediaType mt;
    ASSERT_EQ(S_OK, mt.Set(&t.mt));
    EXPECT_EQ(c.expectFormat, mt.GetWaveFormat() != nullptr);
    EXPECT_EQ(c.expectedExtra, mt.GetExtraDataSize());
    EXPECT_EQ(kNotSet, mt.GetAvgTimePerFrame());
    EXPECT_EQ(nullptr, mt.GetBitmapInfoHeader());

    WaveFormatRecord record;
    // Parses the source block, not the copy in mt, and passes its size so that cbSize can be
    // checked against it.
    const HRESULT parsed = record.Parse(reinterpret_cast<const WAVEFORMATEX*>(t.mt.pbFormat), t.mt.cbFormat);
    EXPECT_EQ(c.expectFormat ? S_OK : E_INVALIDARG, parsed);
    if (c.expectFormat) {
        // WAVEFORMATEX is packed to 18 bytes, and cbSize counts what follows: 18 + 12 = 30 for the
        // MP3 case.
        EXPECT_EQ(18u + c.cbSize, record.Size());
        EXPECT_EQ(c.tag, record.Tag());
        EXPECT_EQ(c.tag == 0x55, record.Mp3Format() != nullptr);
        EXPECT_EQ(c.cbSize != 0, record.Extra() != nullptr);
        // The record keeps its own copy, at another address than the source block.
        EXPECT_NE(t.mt.pbFormat, reinterpret_cast<const BYTE*>(record.Format()));
    } else {
        // No 16-bit tag can be -1, so it marks a record that holds no format.
        EXPECT_EQ(-1, record.Tag());
        EXPECT_EQ(nullptr, record.Format());
    }
}

// The extension must end inside the block: 18 + 22 = 40 fits exactly, and 39 is refused for one
// byte. A block of 16 bytes ends before cbSize and is refused as well.
INSTANTIATE_TEST_SUITE_P(Formats, MediaTypeWaveReadings,
                         ::testing::Values(WaveCase{"Pcm", 18, 1, 0, true, 0},
                                           WaveCase{"Mp3WithExtra", 30, 0x55, 12, true, 12},
                                           WaveCase{"ExtensibleCountsItsExtension", 40, 0xFFFE, 22, true, 22},
                                           WaveCase{"ExtensionPastTheBlock", 39, 0xFFFE, 22, false, 0},
                                           WaveCase{"PcmWaveFormatOf16Bytes", 16, 1, 0, false, 0},
                                           WaveCase{"CbSizePastTheBlock", 20, 0x55, 12, false, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(MediaType, WaveFormatNeedsAudioWithWaveFormatEx) {
    TypeWithBlock t(MEDIATYPE_Video, FORMAT_WaveFormatEx, 18);
    CEMMediaType mt;
    ASSERT_EQ(S_OK, mt.Set(&t.mt));
    EXPECT_EQ(nullptr, mt.GetWaveFormat());
    EXPECT_EQ(0, mt.GetExtraDataSize());
}

TEST(MediaType, WaveFormatRecordRefusesNullAndTagZero) {
    WaveFormatRecord record;
    EXPECT_EQ(E_POINTER, record.Parse(nullptr));
    WAVEFORMATEX wf{};
    EXPECT_EQ(E_INVALIDARG, record.Parse(&wf));
    wf.wFormatTag = 1;
    // The same record is parsed again after two refusals, so a failure must not stop a later
    // success.
    EXPECT_EQ(S_OK, record.Parse(&wf));
    EXPECT_EQ(1, record.Tag());
}

// Counts references, to see that the copy holds pUnk and the destructor lets it go.
struct CountingUnknown : IUnknown {
    // Starts at the creator's own reference. Release does not delete at 0, because the tests keep
    // the object on the stack.
    LONG refs = 1;
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
};

TEST(MediaType, DefaultAndDeepCopy) {
    CEMMediaType empty;
    EXPECT_EQ(GUID_NULL, empty.majortype);
    EXPECT_EQ(GUID_NULL, empty.formattype);
    EXPECT_EQ(TRUE, empty.bFixedSizeSamples);
    EXPECT_EQ(1u, empty.lSampleSize);
    EXPECT_EQ(nullptr, empty.pbFormat);
    EXPECT_EQ(kNotSet, empty.GetAvgTimePerFrame());

    CountingUnknown unk;
    TypeWithBlock t(MEDIATYPE_Video, FORMAT_VideoInfo, 88);
    FillVideo(t, 48);
    // Stored without AddRef, so the count stays 1 until Set takes a reference for the copy.
    t.mt.pUnk = &unk;
    {
        auto mt = std::make_unique<CEMMediaType>();
        ASSERT_EQ(S_OK, mt->Set(&t.mt));
        EXPECT_EQ(2, unk.refs);
        EXPECT_NE(t.mt.pbFormat, mt->pbFormat);
        EXPECT_EQ(0, std::memcmp(t.mt.pbFormat, mt->pbFormat, 88));
        // Releasing the old contents before copying would destroy the source here, as both are the
        // same object.
        EXPECT_EQ(S_OK, mt->Set(mt.get()));  // itself: nothing changes
        EXPECT_EQ(2, unk.refs);
        // One reference is taken and one given back, so the count stays at 2; 3 would mean that
        // the previous copy leaked its reference.
        ASSERT_EQ(S_OK, mt->Set(&t.mt));  // again: the previous copy is let go
        EXPECT_EQ(2, unk.refs);
    }
    EXPECT_EQ(1, unk.refs);
}

}  // namespace

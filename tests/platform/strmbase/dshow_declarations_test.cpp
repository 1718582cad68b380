// The DirectShow declarations: on Windows every GUID and code of our Linux lists is compared with
// the SDK's, which catches a typo in a value; on both targets the layouts and helpers are checked.
#include <gtest/gtest.h>
#include <platform/dshow.h>

#include <cstddef>
#include <string>

namespace {

// Formats a GUID in registry form, so that a failed comparison prints readable text. The first two
// bytes of Data4 make the fourth group and the other six the last. The result is 38 characters
// plus the terminator, well within the buffer.
std::string GuidText(const GUID& g) {
    char text[64];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

#if defined(_WIN32)
struct GuidEntry {
    const char* name;
    GUID ours;
    const GUID* sdk;
};

// Turns each list entry into one table row: the name as text, the GUID built from the list's
// numbers, and the address of the SDK's GUID of that name. The macro must be defined before the
// list is included.
#define QARN_DSHOW_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    {#name, GUID{l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}, &name},
const GuidEntry kGuids[] = {
#include <platform/dshow_guid_list.h>
};
#undef QARN_DSHOW_GUID

struct CodeEntry {
    const char* name;
    // Wide enough to hold both signed HRESULTs and event codes without loss.
    long long ours;
    long long sdk;
};

// The u suffix makes the literal unsigned before the cast. Both sides then pass through the 32-bit
// HRESULT and widen alike: 0x80040203 becomes -2147220989 in each column.
#define QARN_DSHOW_HRESULT(name, value) {#name, static_cast<HRESULT>(value##u), static_cast<HRESULT>(name)},
#define QARN_DSHOW_EVENT(name, value) {#name, (value), (name)},
const CodeEntry kCodes[] = {
#include <platform/dshow_errors_list.h>
};
#undef QARN_DSHOW_HRESULT
#undef QARN_DSHOW_EVENT

TEST(DshowDeclarations, LinuxGuidListMatchesSdk) {
    for (const GuidEntry& e : kGuids) EXPECT_EQ(GuidText(e.ours), GuidText(*e.sdk)) << e.name;
}

TEST(DshowDeclarations, LinuxCodeListMatchesSdk) {
    for (const CodeEntry& e : kCodes) EXPECT_EQ(e.ours, e.sdk) << e.name;
}
#endif

TEST(DshowDeclarations, SubtypesFromFourCC) {
    struct Case {
        DWORD fourcc;
        const GUID& subtype;
    };
    const Case cases[] = {
        {MAKEFOURCC('Y', 'U', 'Y', '2'), MEDIASUBTYPE_YUY2},
        {MAKEFOURCC('I', '4', '2', '0'), MEDIASUBTYPE_I420},
        {MAKEFOURCC('I', 'Y', 'U', 'V'), MEDIASUBTYPE_IYUV},
        {MAKEFOURCC('M', 'J', 'P', 'G'), MEDIASUBTYPE_MJPG},
        {MAKEFOURCC('H', '2', '6', '4'), MEDIASUBTYPE_H264},
        {WAVE_FORMAT_PCM, MEDIASUBTYPE_PCM},
        {WAVE_FORMAT_IEEE_FLOAT, MEDIASUBTYPE_IEEE_FLOAT},
        {WAVE_FORMAT_MPEG, MEDIASUBTYPE_MPEG1AudioPayload},
        {WAVE_FORMAT_MPEGLAYER3, MEDIASUBTYPE_MP3},
    };
    for (const Case& c : cases) {
        // The code becomes Data1 of a fixed base GUID: YUY2 is 0x32595559, giving
        // {32595559-0000-0010-8000-00AA00389B71}. Wave format tags use the same scheme, so PCM,
        // tag 1, starts with 00000001. The next line checks the way back.
        EXPECT_EQ(GuidText(qarn::MediaSubtypeFromFourCC(c.fourcc)), GuidText(c.subtype));
        EXPECT_EQ(qarn::FourCCFromMediaSubtype(c.subtype), c.fourcc);
    }
    // Subtypes that are not built from a FOURCC give none back.
    EXPECT_EQ(qarn::FourCCFromMediaSubtype(MEDIASUBTYPE_RGB24), 0u);
    EXPECT_EQ(qarn::FourCCFromMediaSubtype(MEDIASUBTYPE_MPEG2_VIDEO), 0u);
    // The first character lands in the lowest byte: '0', '0', 'd', 'c' are 0x30, 0x30, 0x64, 0x63,
    // which read as 0x63643030.
    EXPECT_EQ(mmioFOURCC('0', '0', 'd', 'c'), 0x63643030u);
}

TEST(DshowDeclarations, FormatBlockFieldOffsets) {
    // Format blocks arrive as bytes from other processes' filters: every field sits where Windows has it.
    EXPECT_EQ(offsetof(WAVEFORMATEX, nSamplesPerSec), 4u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, nAvgBytesPerSec), 8u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, nBlockAlign), 12u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, cbSize), 16u);
    EXPECT_EQ(offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask), 20u);
    EXPECT_EQ(offsetof(WAVEFORMATEXTENSIBLE, SubFormat), 24u);
    // WAVEFORMATEX is 18 bytes when packed. Natural alignment would pad it to 20 and shift wID and
    // what follows.
    EXPECT_EQ(offsetof(MPEGLAYER3WAVEFORMAT, wID), 18u);
    EXPECT_EQ(offsetof(MPEGLAYER3WAVEFORMAT, nBlockSize), 24u);
    EXPECT_EQ(sizeof(MPEG1WAVEFORMAT), 40u);
    EXPECT_EQ(offsetof(BITMAPINFOHEADER, biCompression), 16u);
    EXPECT_EQ(offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX), 56u);
    // VIDEOINFOHEADER takes 88 bytes, then the start time code and the header length take 4 each,
    // which gives 96.
    EXPECT_EQ(offsetof(MPEG1VIDEOINFO, bSequenceHeader), 96u);
    EXPECT_EQ(offsetof(MPEG2VIDEOINFO, dwFlags), 128u);
    EXPECT_EQ(offsetof(MPEG2VIDEOINFO, dwSequenceHeader), 132u);
    EXPECT_EQ(offsetof(AM_MEDIA_TYPE, formattype), 44u);
}

TEST(DshowDeclarations, RegFilter2PinUnionsShareStorage) {
    REGFILTER2 rf2{};
    // Written through one union member and read through the other, so the two names must overlap.
    rf2.cPins = 3;
    EXPECT_EQ(rf2.cPins2, 3u);
    EXPECT_EQ(offsetof(REGFILTER2, cPins), 8u);
}

TEST(DshowDeclarations, ValuesTheFilterRelies) {
    // The casts make the literals signed like the constants. This code has its top bit clear, so
    // SUCCEEDED() accepts it although it ends an enumeration.
    EXPECT_EQ(VFW_S_NO_MORE_ITEMS, static_cast<HRESULT>(0x00040103));
    EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, static_cast<HRESULT>(0x80040249));
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, static_cast<HRESULT>(0x80040203));
    EXPECT_EQ(EC_COMPLETE, 1);
    EXPECT_EQ(EC_USERABORT, 2);
    EXPECT_EQ(EC_ERRORABORT, 3);
    EXPECT_EQ(AM_FILTER_MISC_FLAGS_IS_RENDERER, 1);
    EXPECT_EQ(MERIT_DO_NOT_USE, 0x200000);
    EXPECT_EQ(AM_SEEKING_CanGetCurrentPos, 0x8);
    EXPECT_EQ(AM_FILE_OVERWRITE, 1);
    // Fixed text checks these values on both targets, while the list comparison above is built on
    // Windows alone.
    EXPECT_EQ(GuidText(CLSID_LegacyAmFilterCategory), "{083863F1-70DE-11D0-BD40-00A0C911CE86}");
    // Data1 is the FOURCC 'vids', lowest byte first: 0x76, 0x69, 0x64, 0x73.
    EXPECT_EQ(GuidText(MEDIATYPE_Video), "{73646976-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(GuidText(TIME_FORMAT_MEDIA_TIME), "{7B785574-8C82-11CF-BC0C-00AA00AC74F6}");
}

}  // namespace

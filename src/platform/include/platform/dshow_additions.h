// Names the filter needs on both targets that neither the SDK nor our Linux declarations carry
// under a common name, and the layout checks every format block reader relies on.
// Included by <platform/dshow.h>.
#pragma once

#include <cstddef>

namespace qarn {

// The media subtype that DirectShow derives from a FOURCC or a wave format tag:
// {XXXXXXXX-0000-0010-8000-00AA00389B71}.
constexpr GUID MediaSubtypeFromFourCC(DWORD fourcc) noexcept {
    return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// The FOURCC (or wave tag) behind such a subtype; 0 when the GUID is not built from one.
inline DWORD FourCCFromMediaSubtype(REFGUID subtype) noexcept {
    const GUID base = MediaSubtypeFromFourCC(0);
    if (subtype.Data2 != base.Data2 || subtype.Data3 != base.Data3) return 0;
    for (int i = 0; i < 8; ++i)
        if (subtype.Data4[i] != base.Data4[i]) return 0;
    return subtype.Data1;
}

// A time or duration that is not set.
inline constexpr REFERENCE_TIME kReferenceTimeUnset = static_cast<REFERENCE_TIME>(0x8000000000000000ull);

}  // namespace qarn

static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER layout");
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX must be packed to 18 bytes");
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "WAVEFORMATEXTENSIBLE layout");
static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == 30, "MPEGLAYER3WAVEFORMAT layout");
static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER layout");
static_assert(offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40, "VIDEOINFOHEADER.AvgTimePerFrame");
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48, "VIDEOINFOHEADER.bmiHeader");
static_assert(sizeof(VIDEOINFOHEADER2) == 112, "VIDEOINFOHEADER2 layout");
static_assert(offsetof(VIDEOINFOHEADER2, bmiHeader) == 72, "VIDEOINFOHEADER2.bmiHeader");
static_assert(offsetof(MPEG1VIDEOINFO, cbSequenceHeader) == 92, "MPEG1VIDEOINFO.cbSequenceHeader");
static_assert(offsetof(MPEG2VIDEOINFO, cbSequenceHeader) == 116, "MPEG2VIDEOINFO.cbSequenceHeader");
static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16, "ALLOCATOR_PROPERTIES layout");
static_assert(sizeof(REFERENCE_TIME) == 8, "REFERENCE_TIME is 64-bit");

/*
 * Owns a DirectShow media type and gives checked, typed views of its format block. The static
 * readers work on any AM_MEDIA_TYPE and the member getters apply them to this object. Each reader
 * tests the type GUIDs, then lets FormatCovers compare cbFormat with the structure, and only then
 * touches the block. A type that fails gives null, kTimeNotSet or 0, depending on the reader.
 * Returned pointers lead into the block itself and are valid only as long as it is.
 */
#include <muxer/CEMMediaType.h>
#include <platform/com.h>

#include <cstddef>
#include <cstring>

namespace {

constexpr REFERENCE_TIME kTimeNotSet = static_cast<REFERENCE_TIME>(0x8000000000000000ull);

// Where the sequence header starts in the MPEG formats: cbSequenceHeader bytes follow.
constexpr ULONGLONG kMpeg1SequenceOffset = offsetof(MPEG1VIDEOINFO, bSequenceHeader);
constexpr ULONGLONG kMpeg2SequenceOffset = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);

// Copies the value out, so the field needs no particular alignment. The caller must have checked
// that offset plus size lies inside the block.
template <typename T>
T ReadAt(const BYTE* block, size_t offset) {
    T value;
    std::memcpy(&value, block + offset, sizeof(T));
    return value;
}

// Media types come from other filters: a format block is used only when cbFormat covers its
// structure and the variable part that the structure announces.
bool FormatCovers(const AM_MEDIA_TYPE* mt) {
    if (!mt || !mt->pbFormat || mt->cbFormat == 0) return false;
    // Sums are made in 64 bits: a huge cbSequenceHeader would wrap around in 32 bits and seem to
    // fit.
    const ULONGLONG cb = mt->cbFormat;
    const BYTE* block = mt->pbFormat;
    if (mt->formattype == FORMAT_VideoInfo) return cb >= sizeof(VIDEOINFOHEADER);
    if (mt->formattype == FORMAT_VideoInfo2) return cb >= sizeof(VIDEOINFOHEADER2);
    if (mt->formattype == FORMAT_MPEGVideo) {
        // The fixed part is checked first because cbSequenceHeader lies inside it. With the header
        // at offset 96, a cbSequenceHeader of 20 needs a cbFormat of at least 116.
        if (cb < kMpeg1SequenceOffset) return false;
        return kMpeg1SequenceOffset + ReadAt<DWORD>(block, offsetof(MPEG1VIDEOINFO, cbSequenceHeader)) <= cb;
    }
    if (mt->formattype == FORMAT_MPEG2Video) {
        if (cb < kMpeg2SequenceOffset) return false;
        return kMpeg2SequenceOffset + ReadAt<DWORD>(block, offsetof(MPEG2VIDEOINFO, cbSequenceHeader)) <= cb;
    }
    if (mt->formattype == FORMAT_WaveFormatEx) {
        if (cb < sizeof(WAVEFORMATEX)) return false;
        // cbSize counts the bytes after the 18 of WAVEFORMATEX: a cbSize of 22 needs a block of 40
        // bytes.
        return sizeof(WAVEFORMATEX) + ReadAt<WORD>(block, offsetof(WAVEFORMATEX, cbSize)) <= cb;
    }
    // Other format types pass with any non-empty block, so a reader for a new format must add its
    // own size check above.
    return true;
}

// The two MPEG formats count as video whatever their major type, while the VideoInfo formats also
// need MEDIATYPE_Video. mt must not be null.
bool IsVideoFormat(const AM_MEDIA_TYPE* mt) {
    return (mt->majortype == MEDIATYPE_Video &&
            (mt->formattype == FORMAT_VideoInfo || mt->formattype == FORMAT_VideoInfo2)) ||
           mt->formattype == FORMAT_MPEGVideo || mt->formattype == FORMAT_MPEG2Video;
}

}  // namespace

CEMMediaType::CEMMediaType() {
    // CMediaType starts as GUID_NULL types, fixed-size samples of 1 byte and no format block.
}

CEMMediaType::~CEMMediaType() {
    if (pbFormat) CoTaskMemFree(pbFormat);
    // The base class destructor still runs after this one and frees what these fields hold, so
    // they must be cleared.
    pbFormat = nullptr;
    cbFormat = 0;
    if (pUnk) pUnk->Release();
    pUnk = nullptr;
}

HRESULT CEMMediaType::Set(const AM_MEDIA_TYPE* source) {
    if (!source) return E_POINTER;
    // Copying onto itself would free the block before reading it.
    if (source == static_cast<const AM_MEDIA_TYPE*>(this)) return S_OK;
    if (pbFormat) CoTaskMemFree(pbFormat);
    if (pUnk) pUnk->Release();
    // Assigning through the plain struct copies the fields bit by bit. The pointers copied along
    // are then replaced: the block by an own copy, pUnk by a counted reference.
    AM_MEDIA_TYPE& self = *this;
    self = *source;
    pbFormat = nullptr;
    cbFormat = 0;
    if (pUnk) pUnk->AddRef();
    if (source->pbFormat && source->cbFormat > 0) {
        pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
        // The old content is gone by now: the object keeps the new GUIDs and sample fields but has
        // no format block.
        if (!pbFormat) return E_OUTOFMEMORY;
        std::memcpy(pbFormat, source->pbFormat, source->cbFormat);
        cbFormat = source->cbFormat;
    }
    return S_OK;
}

const WAVEFORMATEX* CEMMediaType::WaveFormatOf(const AM_MEDIA_TYPE* mt) {
    if (!mt || mt->majortype != MEDIATYPE_Audio || mt->formattype != FORMAT_WaveFormatEx) return nullptr;
    if (!FormatCovers(mt)) return nullptr;
    return reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
}

const VIDEOINFOHEADER2* CEMMediaType::VideoInfo2Of(const AM_MEDIA_TYPE* mt) {
    if (!mt || mt->majortype != MEDIATYPE_Video || mt->formattype != FORMAT_VideoInfo2) return nullptr;
    if (!FormatCovers(mt)) return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat);
}

const MPEG2VIDEOINFO* CEMMediaType::Mpeg2VideoInfoOf(const AM_MEDIA_TYPE* mt) {
    if (!mt || mt->formattype != FORMAT_MPEG2Video || !FormatCovers(mt)) return nullptr;
    return reinterpret_cast<const MPEG2VIDEOINFO*>(mt->pbFormat);
}

const BITMAPINFOHEADER* CEMMediaType::BitmapInfoHeaderOf(const AM_MEDIA_TYPE* mt) {
    if (!mt || !IsVideoFormat(mt) || !FormatCovers(mt)) return nullptr;
    // MPEG1VIDEOINFO begins with a VIDEOINFOHEADER and MPEG2VIDEOINFO with a VIDEOINFOHEADER2, so
    // two offsets serve four formats.
    const bool info2 = mt->formattype == FORMAT_VideoInfo2 || mt->formattype == FORMAT_MPEG2Video;
    const size_t offset =
        info2 ? offsetof(VIDEOINFOHEADER2, bmiHeader) : offsetof(VIDEOINFOHEADER, bmiHeader);
    return reinterpret_cast<const BITMAPINFOHEADER*>(mt->pbFormat + offset);
}

REFERENCE_TIME CEMMediaType::AvgTimePerFrameOf(const AM_MEDIA_TYPE* mt) {
    if (!mt || !IsVideoFormat(mt) || !FormatCovers(mt)) return kTimeNotSet;
    // AvgTimePerFrame has the same offset in both header versions, so one read serves all four
    // video formats.
    return ReadAt<REFERENCE_TIME>(mt->pbFormat, offsetof(VIDEOINFOHEADER, AvgTimePerFrame));
}

LONG CEMMediaType::ExtraDataSizeOf(const AM_MEDIA_TYPE* mt) {
    if (!mt) return 0;
    if (mt->majortype == MEDIATYPE_Audio) {
        const WAVEFORMATEX* wf = WaveFormatOf(mt);
        // cbSize is known to fit the block; for WAVE_FORMAT_EXTENSIBLE it counts the extension.
        return wf ? wf->cbSize : 0;
    }
    if (!FormatCovers(mt)) return 0;
    const LONG cb = static_cast<LONG>(mt->cbFormat);
    // 88 and 112 are the sizes of the two fixed headers. A FORMAT_VideoInfo block of 120 bytes has
    // 32 extra bytes; one of exactly 88 has none.
    if (mt->formattype == FORMAT_VideoInfo) return cb - 88 < 1 ? 0 : cb - 88;
    if (mt->formattype == FORMAT_VideoInfo2) return cb - 112 < 1 ? 0 : cb - 112;
    if (mt->formattype == FORMAT_MPEGVideo) {
        return static_cast<LONG>(ReadAt<DWORD>(mt->pbFormat, offsetof(MPEG1VIDEOINFO, cbSequenceHeader)));
    }
    if (mt->formattype == FORMAT_MPEG2Video) {
        return static_cast<LONG>(ReadAt<DWORD>(mt->pbFormat, offsetof(MPEG2VIDEOINFO, cbSequenceHeader)));
    }
    return 0;
}

const WAVEFORMATEX* CEMMediaType::GetWaveFormat() const {
    return WaveFormatOf(this);
}
const VIDEOINFOHEADER2* CEMMediaType::GetVideoInfo2() const {
    return VideoInfo2Of(this);
}
const MPEG2VIDEOINFO* CEMMediaType::GetMpeg2VideoInfo() const {
    return Mpeg2VideoInfoOf(this);
}
const BITMAPINFOHEADER* CEMMediaType::GetBitmapInfoHeader() const {
    return BitmapInfoHeaderOf(this);
}
REFERENCE_TIME CEMMediaType::GetAvgTimePerFrame() const {
    return AvgTimePerFrameOf(this);
}
LONG CEMMediaType::GetExtraDataSize() const {
    return ExtraDataSizeOf(this);
}

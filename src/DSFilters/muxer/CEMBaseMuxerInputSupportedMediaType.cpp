/*
 * Holds one media type that a muxer input accepts and tests proposed types against it. Check goes
 * from coarse to fine: the three GUIDs first, then, for an entry built from a whole AM_MEDIA_TYPE,
 * the fields inside the format block. S_OK means a match, S_FALSE a mismatch, and an error code
 * means that the comparison could not be made. The object owns its copy of the format block and a
 * reference on pUnk, both given back in the destructor.
 */
#include <muxer/CEMBaseMuxerInputSupportedMediaType.h>
#include <muxer/CEMMediaType.h>
#include <platform/com.h>

#include <cstring>

CEMBaseMuxerInputSupportedMediaType::CEMBaseMuxerInputSupportedMediaType(REFGUID majorType, REFGUID subType,
                                                                         REFGUID formatType) {
    m_mediaType.majortype = majorType;
    m_mediaType.subtype = subType;
    m_mediaType.formattype = formatType;
}

// Success leaves *phr untouched, so the caller must set it to a success code beforehand.
CEMBaseMuxerInputSupportedMediaType::CEMBaseMuxerInputSupportedMediaType(const AM_MEDIA_TYPE& mediaType,
                                                                         HRESULT* phr)
    : m_compareFormat(true) {
    m_mediaType = mediaType;
    // The struct assignment also copied the caller's pointer. It is cleared before the allocation,
    // so that a failed allocation leaves nothing that the destructor would free on the caller's
    // behalf.
    m_mediaType.pbFormat = nullptr;
    m_mediaType.cbFormat = 0;
    // Pairs with the Release in the destructor, since the struct copy took the pointer without a
    // reference.
    if (m_mediaType.pUnk) m_mediaType.pUnk->AddRef();
    if (mediaType.pbFormat && mediaType.cbFormat) {
        m_mediaType.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(mediaType.cbFormat));
        if (!m_mediaType.pbFormat) {
            if (phr) *phr = E_OUTOFMEMORY;
            return;
        }
        std::memcpy(m_mediaType.pbFormat, mediaType.pbFormat, mediaType.cbFormat);
        m_mediaType.cbFormat = mediaType.cbFormat;
    }
}

CEMBaseMuxerInputSupportedMediaType::~CEMBaseMuxerInputSupportedMediaType() {
    if (m_mediaType.pbFormat) CoTaskMemFree(m_mediaType.pbFormat);
    if (m_mediaType.pUnk) m_mediaType.pUnk->Release();
}

HRESULT CEMBaseMuxerInputSupportedMediaType::Check(const AM_MEDIA_TYPE* proposed) const {
    if (!proposed) return E_POINTER;
    if (proposed->majortype != m_mediaType.majortype) return S_FALSE;
    // GUID_NULL in the stored subtype or format type acts as a wildcard. The major type has none
    // and must be equal.
    if (m_mediaType.subtype != GUID_NULL && proposed->subtype != m_mediaType.subtype) return S_FALSE;
    if (m_mediaType.formattype != GUID_NULL && proposed->formattype != m_mediaType.formattype) return S_FALSE;
    if (!m_compareFormat) return S_OK;

    if (proposed->majortype == MEDIATYPE_Audio) {
        if (proposed->formattype != FORMAT_WaveFormatEx) return S_FALSE;
        // Both blocks must hold their WAVEFORMATEX; the readings check cbFormat.
        const WAVEFORMATEX* want = CEMMediaType::WaveFormatOf(&m_mediaType);
        const WAVEFORMATEX* have = CEMMediaType::WaveFormatOf(proposed);
        if (!want || !have) return E_POINTER;
        // A zero in the stored format means any value, but a zero in the proposed one does not.
        // With 48000 Hz and 0 channels stored, 48000 Hz stereo matches, while 44100 Hz gives
        // S_FALSE.
        auto fits = [](DWORD wanted, DWORD offered) { return wanted == 0 || wanted == offered; };
        const bool match =
            fits(want->wFormatTag, have->wFormatTag) && fits(want->nChannels, have->nChannels) &&
            fits(want->nSamplesPerSec, have->nSamplesPerSec) &&
            fits(want->nAvgBytesPerSec, have->nAvgBytesPerSec) &&
            fits(want->nBlockAlign, have->nBlockAlign) && fits(want->wBitsPerSample, have->wBitsPerSample);
        return match ? S_OK : S_FALSE;
    }
    if (proposed->majortype == MEDIATYPE_Video) {
        if (proposed->formattype == FORMAT_VideoInfo2) {
            // The stored entry may have a wildcard format type and thus no VIDEOINFOHEADER2. The
            // reading then gives null and the result is E_POINTER.
            const VIDEOINFOHEADER2* want = CEMMediaType::VideoInfo2Of(&m_mediaType);
            const VIDEOINFOHEADER2* have = CEMMediaType::VideoInfo2Of(proposed);
            if (!want || !have) return E_POINTER;
            const bool match = want->dwInterlaceFlags == have->dwInterlaceFlags &&
                               want->bmiHeader.biWidth == have->bmiHeader.biWidth &&
                               want->bmiHeader.biHeight == have->bmiHeader.biHeight &&
                               want->bmiHeader.biCompression == have->bmiHeader.biCompression;
            return match ? S_OK : S_FALSE;
        }
        if (proposed->formattype == FORMAT_VideoInfo) {
            // BitmapInfoHeaderOf also reads the other video formats, so the stored type is first
            // held to FORMAT_VideoInfo, to compare like with like.
            const bool wantIsInfo = m_mediaType.formattype == FORMAT_VideoInfo;
            const BITMAPINFOHEADER* want =
                wantIsInfo ? CEMMediaType::BitmapInfoHeaderOf(&m_mediaType) : nullptr;
            const BITMAPINFOHEADER* have = CEMMediaType::BitmapInfoHeaderOf(proposed);
            if (!want || !have) return E_POINTER;
            const bool match = want->biWidth == have->biWidth && want->biHeight == have->biHeight &&
                               want->biCompression == have->biCompression;
            return match ? S_OK : S_FALSE;
        }
        return E_NOTIMPL;
    }
    return S_FALSE;
}

/*
 * Stores the output file name, its media type and the open mode for a file sink, under a lock
 * supplied by the creator. Setters make private copies, and GetCurFile returns fresh copies that
 * the caller must free.
 */
#include <muxer/CEMBaseRendererFileSink2.h>
#include <platform/wtext.h>

#include <cstring>

CEMBaseRendererFileSink2::CEMBaseRendererFileSink2(CCritSec* lock) : m_lock(lock) {
    ResetMediaType();
}

CEMBaseRendererFileSink2::~CEMBaseRendererFileSink2() {
    FreeMediaType(m_mediaType);
    SysFreeString(m_fileName);
}

// Overwrites the struct without freeing what it points to, so a type already held must go through
// FreeMediaType first. The zeroed major type equals GUID_NULL, which GetCurFile takes as no type
// set.
void CEMBaseRendererFileSink2::ResetMediaType() {
    std::memset(&m_mediaType, 0, sizeof(m_mediaType));
    m_mediaType.bFixedSizeSamples = TRUE;
    m_mediaType.lSampleSize = 1;
}

STDMETHODIMP CEMBaseRendererFileSink2::SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE* mediaType) {
    if (!fileName) return E_POINTER;
    CAutoLock lock(m_lock);
    if (fileName != m_fileName) {
        // The new name is allocated before the old one is freed, so running out of memory keeps
        // the old name.
        BSTR copy = SysAllocString(fileName);
        if (!copy) return E_OUTOFMEMORY;
        SysFreeString(m_fileName);
        m_fileName = copy;
    }
    if (mediaType) {
        FreeMediaType(m_mediaType);
        ResetMediaType();
        if (FAILED(CopyMediaType(&m_mediaType, mediaType))) {
            // A failed copy leaves the empty type, but the new file name set above stays in force.
            ResetMediaType();
            return E_FAIL;
        }
    }
    return S_OK;
}

STDMETHODIMP CEMBaseRendererFileSink2::GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* mediaType) {
    if (!fileName) return E_POINTER;
    CAutoLock lock(m_lock);
    *fileName = nullptr;
    const size_t length = qarn::wlen(m_fileName);
    if (length > 0) {
        // The extra character is the terminator, copied along with the text. An empty name
        // allocates nothing and yields a null pointer with S_OK.
        auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((length + 1) * sizeof(WCHAR)));
        if (!copy) return E_OUTOFMEMORY;
        std::memcpy(copy, m_fileName, (length + 1) * sizeof(WCHAR));
        *fileName = copy;
    }
    if (mediaType) {
        std::memset(mediaType, 0, sizeof(*mediaType));
        if (m_mediaType.majortype != GUID_NULL) {
            const HRESULT hr = CopyMediaType(mediaType, &m_mediaType);
            if (FAILED(hr)) {
                // On failure the caller gets no name to free, so the copy made above is released
                // here.
                CoTaskMemFree(*fileName);
                *fileName = nullptr;
                return hr;
            }
        }
    }
    return S_OK;
}

STDMETHODIMP CEMBaseRendererFileSink2::SetMode(DWORD flags) {
    CAutoLock lock(m_lock);
    m_mode = flags;
    if (flags != 0 && flags != AM_FILE_OVERWRITE) {
        // An unknown flag is refused, yet the mode does not keep its former value: it becomes
        // AM_FILE_OVERWRITE.
        m_mode = AM_FILE_OVERWRITE;
        return E_INVALIDARG;
    }
    return S_OK;
}

STDMETHODIMP CEMBaseRendererFileSink2::GetMode(DWORD* flags) {
    if (!flags) return E_POINTER;
    CAutoLock lock(m_lock);
    *flags = m_mode;
    return S_OK;
}

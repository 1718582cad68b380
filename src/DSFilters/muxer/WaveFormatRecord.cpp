/*
 * Keeps its own copy of a WAVEFORMATEX and the extra bytes behind it. The format, MP3 and extra
 * pointers all point into that copy, so they end with the next Parse or Reset. A failed Parse
 * leaves the record empty.
 */
#include <muxer/WaveFormatRecord.h>

#include <cstring>
#include <new>

void WaveFormatRecord::Reset() {
    m_copy.reset();
    m_size = 0;
    m_format = nullptr;
    m_mp3 = nullptr;
    m_extra = nullptr;
    m_tag = -1;
}

HRESULT WaveFormatRecord::Parse(const WAVEFORMATEX* format) {
    Reset();
    if (!format) return E_POINTER;
    // The length comes from cbSize, so the caller must guarantee that many bytes after the
    // structure.
    return Parse(format, static_cast<ULONG>(sizeof(WAVEFORMATEX)) + format->cbSize);
}

HRESULT WaveFormatRecord::Parse(const WAVEFORMATEX* format, ULONG cbFormat) {
    // Frees the old copy first, so format must not point into this record.
    Reset();
    if (!format) return E_POINTER;
    if (cbFormat < sizeof(WAVEFORMATEX)) return E_INVALIDARG;
    const ULONG size = static_cast<ULONG>(sizeof(WAVEFORMATEX)) + format->cbSize;
    if (size > cbFormat) return E_INVALIDARG;
    if (format->wFormatTag == 0) return E_INVALIDARG;
    // The MPEG Layer-3 view is only given when the copy holds the whole structure.
    const ULONG allocated =
        size < sizeof(MPEGLAYER3WAVEFORMAT) ? static_cast<ULONG>(sizeof(MPEGLAYER3WAVEFORMAT)) : size;
    // Zero-filled, so MP3 fields the source lacks read as 0; m_size still holds the real length.
    m_copy.reset(new (std::nothrow) BYTE[allocated]());
    if (!m_copy) return E_OUTOFMEMORY;
    std::memcpy(m_copy.get(), format, size);
    m_size = size;
    m_format = reinterpret_cast<WAVEFORMATEX*>(m_copy.get());
    m_tag = format->wFormatTag;
    if (format->wFormatTag == WAVE_FORMAT_MPEGLAYER3)
        m_mp3 = reinterpret_cast<const MPEGLAYER3WAVEFORMAT*>(m_copy.get());
    if (format->cbSize != 0) m_extra = m_copy.get() + sizeof(WAVEFORMATEX);
    return S_OK;
}

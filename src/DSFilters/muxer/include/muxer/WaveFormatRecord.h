// A private copy of a WAVEFORMATEX with typed views of it.
#pragma once

#include <platform/dshow.h>

#include <memory>

class WaveFormatRecord {
public:
    WaveFormatRecord() = default;
    WaveFormatRecord(const WaveFormatRecord&) = delete;
    WaveFormatRecord& operator=(const WaveFormatRecord&) = delete;

    // Copies cbSize + 18 bytes. The size-checked form refuses (E_INVALIDARG) a block of cbFormat
    // bytes that does not hold the structure and its cbSize extra bytes.
    HRESULT Parse(const WAVEFORMATEX* format);
    HRESULT Parse(const WAVEFORMATEX* format, ULONG cbFormat);
    void Reset();

    WAVEFORMATEX* Format() const { return m_format; }
    const MPEGLAYER3WAVEFORMAT* Mp3Format() const { return m_mp3; }
    const BYTE* Extra() const { return m_extra; }
    ULONG Size() const { return m_size; }
    LONG Tag() const { return m_tag; }

private:
    std::unique_ptr<BYTE[]> m_copy;
    ULONG m_size = 0;
    WAVEFORMATEX* m_format = nullptr;
    const MPEGLAYER3WAVEFORMAT* m_mp3 = nullptr;
    const BYTE* m_extra = nullptr;
    LONG m_tag = -1;
};

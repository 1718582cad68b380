// An AM_MEDIA_TYPE that owns its format block, and builders for the types tests use.
#pragma once

#include <platform/dshow.h>

#include <vector>

namespace qarn::testfilters {

class MediaType {
public:
    // Everything GUID_NULL: a wildcard in IPin::Connect.
    MediaType();
    MediaType(const GUID& major, const GUID& subtype, const GUID& format_type, std::vector<BYTE> format = {});
    explicit MediaType(const AM_MEDIA_TYPE& type);
    MediaType(const MediaType& other);
    MediaType(MediaType&& other) noexcept;
    MediaType& operator=(const MediaType& other);
    MediaType& operator=(MediaType&& other) noexcept;
    ~MediaType();

    const AM_MEDIA_TYPE& get() const { return type_; }
    // For APIs that take a non-const pointer and do not keep it.
    AM_MEDIA_TYPE* ptr() { return &type_; }

    // Same major type, subtype, format type and format bytes.
    bool Matches(const AM_MEDIA_TYPE& other) const;
    // GUID_NULL fields of this type match anything.
    bool AcceptsAsPattern(const AM_MEDIA_TYPE& other) const;
    bool IsPartial() const;

    // A CoTaskMemAlloc copy (structure and format), as enumerators and IMediaSample hand out.
    AM_MEDIA_TYPE* NewTaskMemCopy() const;

    // Uncompressed or FOURCC video with a VIDEOINFOHEADER (the FOURCC comes from the subtype).
    static MediaType Video(LONG width, LONG height, REFERENCE_TIME frame_duration,
                           const GUID& subtype = MEDIASUBTYPE_RGB32, WORD bit_count = 32);
    // PCM audio with a WAVEFORMATEX.
    static MediaType AudioPcm(DWORD samples_per_second, WORD channels, WORD bits_per_sample);

private:
    void Reset();
    void CopyFrom(const AM_MEDIA_TYPE& other);

    AM_MEDIA_TYPE type_{};
};

// Frees what an AM_MEDIA_TYPE owns (format block, pUnk) and, for the second, the structure.
void FreeMediaTypeContents(AM_MEDIA_TYPE& type);
void DeleteTaskMemMediaType(AM_MEDIA_TYPE* type);

}  // namespace qarn::testfilters

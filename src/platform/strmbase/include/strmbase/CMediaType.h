// An AM_MEDIA_TYPE that owns its format block (task memory) and its pUnk reference.
#pragma once

#include <platform/dshow.h>

class CMediaType : public AM_MEDIA_TYPE {
public:
    // GUID_NULL types, fixed-size samples of one byte, no format block.
    CMediaType();
    explicit CMediaType(const GUID* majortype);
    // Deep copies; phr gets E_OUTOFMEMORY when the format block could not be copied.
    CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr = nullptr);
    CMediaType(const CMediaType& rt, HRESULT* phr = nullptr);
    ~CMediaType();

    CMediaType& operator=(const CMediaType& rt);
    CMediaType& operator=(const AM_MEDIA_TYPE& rt);
    // Same major type, subtype, format type and format bytes.
    bool operator==(const CMediaType& rt) const;
    bool operator!=(const CMediaType& rt) const { return !(*this == rt); }

    // Deep copy; E_OUTOFMEMORY when the format block could not be copied.
    HRESULT Set(const CMediaType& rt);
    HRESULT Set(const AM_MEDIA_TYPE& rt);

    BOOL IsValid() const;
    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* ptype) { majortype = *ptype; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* ptype) { subtype = *ptype; }
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* pformattype) { formattype = *pformattype; }
    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    ULONG GetSampleSize() const;
    void SetSampleSize(ULONG sz);
    void SetVariableSize();
    void SetTemporalCompression(BOOL bCompressed);

    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // Replaces the format block with a copy of length bytes at pformat; FALSE when out of memory.
    BOOL SetFormat(const BYTE* pformat, ULONG length);
    // A block of length bytes (the old contents are dropped); null when out of memory.
    BYTE* AllocFormatBuffer(ULONG length);
    // Resizes the block keeping its leading bytes; null when out of memory (the old block stays).
    BYTE* ReallocFormatBuffer(ULONG length);
    void ResetFormatBuffer();

    void InitMediaType();
    // True when every field that the partial type sets (non-null GUIDs, a format) matches.
    BOOL MatchesPartial(const CMediaType* ppartial) const;
    // True when the major type or the format type is left open.
    BOOL IsPartiallySpecified() const;
};

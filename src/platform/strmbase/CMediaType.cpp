/*
 * Gives AM_MEDIA_TYPE the behaviour of a value: copying goes through CopyMediaType and destruction
 * through FreeMediaType, so an object owns its format block and its reference on pUnk. The format
 * methods replace the block with memory from CoTaskMemAlloc and keep pbFormat and cbFormat in
 * step. The comparison methods read both fields together and rely on that.
 */
#include <strmbase/CMediaType.h>
#include <strmbase/MediaTypeFunctions.h>

#include <algorithm>
#include <cstring>

CMediaType::CMediaType() : AM_MEDIA_TYPE{} {
    InitMediaType();
}

CMediaType::CMediaType(const GUID* type) : CMediaType() {
    if (type) majortype = *type;
}

// phr is written only on failure, so the caller sets it to S_OK beforehand. After a failed copy
// the object holds neither a block nor a reference, and the destructor has nothing to release.
CMediaType::CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr) : AM_MEDIA_TYPE{} {
    const HRESULT hr = CopyMediaType(this, &rt);
    if (FAILED(hr) && phr) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& rt, HRESULT* phr)
    : CMediaType(static_cast<const AM_MEDIA_TYPE&>(rt), phr) {}

CMediaType::~CMediaType() {
    FreeMediaType(*this);
}

// The result of Set is dropped here; a caller that must know whether the copy succeeded calls Set
// itself.
CMediaType& CMediaType::operator=(const CMediaType& rt) {
    (void)Set(rt);
    return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& rt) {
    (void)Set(rt);
    return *this;
}

// Sample size, the two flags and pUnk take no part in equality.
bool CMediaType::operator==(const CMediaType& rt) const {
    return IsEqualGUID(majortype, rt.majortype) && IsEqualGUID(subtype, rt.subtype) &&
           IsEqualGUID(formattype, rt.formattype) && cbFormat == rt.cbFormat &&
           (cbFormat == 0 || std::memcmp(pbFormat, rt.pbFormat, cbFormat) == 0);
}

HRESULT CMediaType::Set(const CMediaType& rt) {
    return Set(static_cast<const AM_MEDIA_TYPE&>(rt));
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt) {
    if (&rt == this) return S_OK;
    // Copy first so that a type holding a reference to the source's pUnk keeps it alive.
    AM_MEDIA_TYPE copy{};
    const HRESULT hr = CopyMediaType(&copy, &rt);
    if (FAILED(hr)) return E_OUTOFMEMORY;
    // The old contents go only after the copy has succeeded, so a failure leaves this object as it
    // was. The plain struct assignment then hands over the block and the reference held by the
    // local copy.
    FreeMediaType(*this);
    *static_cast<AM_MEDIA_TYPE*>(this) = copy;
    return S_OK;
}

BOOL CMediaType::IsValid() const {
    return !IsEqualGUID(majortype, GUID_NULL);
}

ULONG CMediaType::GetSampleSize() const {
    return IsFixedSize() ? lSampleSize : 0;
}

void CMediaType::SetSampleSize(ULONG sz) {
    if (sz == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = sz;
    }
}

void CMediaType::SetVariableSize() {
    bFixedSizeSamples = FALSE;
}

void CMediaType::SetTemporalCompression(BOOL bCompressed) {
    bTemporalCompression = bCompressed;
}

BOOL CMediaType::SetFormat(const BYTE* pformat, ULONG length) {
    if (length != 0 && !pformat) return FALSE;
    if (length == 0) {
        ResetFormatBuffer();
        return TRUE;
    }
    if (!AllocFormatBuffer(length)) return FALSE;
    std::memcpy(pbFormat, pformat, length);
    return TRUE;
}

// A null return for a nonzero length means that the allocation failed and the old block is still
// in place. On a change of length the old bytes are not carried over.
BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    if (cbFormat == length && pbFormat) return pbFormat;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block) return nullptr;
    if (pbFormat) CoTaskMemFree(pbFormat);
    pbFormat = block;
    cbFormat = length;
    return pbFormat;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    if (cbFormat == length && pbFormat) return pbFormat;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block) return nullptr;
    if (pbFormat) {
        // Growing from 4 to 10 bytes copies 4 and leaves 6 uninitialised; shrinking from 10 to 4
        // keeps the first 4.
        std::memcpy(block, pbFormat, std::min(cbFormat, length));
        CoTaskMemFree(pbFormat);
    }
    pbFormat = block;
    cbFormat = length;
    return pbFormat;
}

void CMediaType::ResetFormatBuffer() {
    if (pbFormat) CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

// Releases what the fields hold, so they must be valid or null on entry; the default constructor
// zeroes the base for this reason.
void CMediaType::InitMediaType() {
    ResetFormatBuffer();
    if (pUnk) {
        IUnknown* unk = pUnk;
        pUnk = nullptr;
        unk->Release();
    }
    majortype = GUID_NULL;
    subtype = GUID_NULL;
    formattype = GUID_NULL;
    bFixedSizeSamples = TRUE;
    bTemporalCompression = FALSE;
    lSampleSize = 1;
}

// GUID_NULL in ppartial is a wildcard, so the test is not symmetric. The format blocks are
// compared only when ppartial names a format type.
BOOL CMediaType::MatchesPartial(const CMediaType* ppartial) const {
    if (!IsEqualGUID(ppartial->majortype, GUID_NULL) && !IsEqualGUID(majortype, ppartial->majortype))
        return FALSE;
    if (!IsEqualGUID(ppartial->subtype, GUID_NULL) && !IsEqualGUID(subtype, ppartial->subtype)) return FALSE;
    if (!IsEqualGUID(ppartial->formattype, GUID_NULL)) {
        if (!IsEqualGUID(formattype, ppartial->formattype)) return FALSE;
        if (cbFormat != ppartial->cbFormat) return FALSE;
        if (cbFormat != 0 && std::memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0) return FALSE;
    }
    return TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const {
    return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(formattype, GUID_NULL);
}

/*
 * Carries one media buffer between filters together with its times, flags and optional new media
 * type. The bits in m_dwFlags decide which of the stored values count, so setters change a value
 * and its bit together. The buffer is not freed here, but the media type record is the sample's
 * own. When the last reference goes, the sample is not deleted: Release resets its flags and hands
 * it back to the allocator for reuse.
 */
#include <strmbase/CBaseAllocator.h>
#include <strmbase/CMediaSample.h>
#include <strmbase/MediaTypeFunctions.h>
#include <strmbase/StrmbaseMacros.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

CMediaSample::CMediaSample(LPCTSTR, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length)
    : m_pBuffer(pBuffer), m_lActual(length), m_cbBuffer(length), m_pAllocator(pAllocator) {
    if (length < 0 && phr) *phr = VFW_E_BUFFER_OVERFLOW;
}

CMediaSample::~CMediaSample() {
    if (m_pMediaType) DeleteMediaType(m_pMediaType);
}

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IMediaSample) || IsEqualIID(riid, IID_IMediaSample2) ||
        IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IMediaSample2*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() {
    return static_cast<ULONG>(m_cRef.fetch_add(1) + 1);
}

STDMETHODIMP_(ULONG) CMediaSample::Release() {
    const LONG count = m_cRef.fetch_sub(1) - 1;
    if (count == 0) {
        // The next user starts with a clean sample.
        if (m_dwFlags & Sample_TypeChanged) SetMediaType(nullptr);
        // Clearing the flags also makes the stored times invalid, though their values remain. The
        // data length is not reset.
        m_dwFlags = 0;
        m_dwTypeSpecificFlags = 0;
        m_dwStreamId = AM_STREAM_MEDIA;
        // After this call the sample may already be in use again, so the return value comes from
        // the local count and not from the member.
        m_pAllocator->ReleaseBuffer(this);
    }
    return static_cast<ULONG>(count);
}

// Points the sample at other memory without freeing the former buffer, and counts the whole new
// block as data.
HRESULT CMediaSample::SetPointer(BYTE* ptr, LONG cBytes) {
    if (cBytes < 0) return VFW_E_BUFFER_OVERFLOW;
    m_pBuffer = ptr;
    m_cbBuffer = cBytes;
    m_lActual = cBytes;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer) {
    CheckPointer(ppBuffer, E_POINTER);
    *ppBuffer = m_pBuffer;
    return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() {
    return m_cbBuffer;
}

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    CheckPointer(pTimeStart, E_POINTER);
    CheckPointer(pTimeEnd, E_POINTER);
    if (!(m_dwFlags & Sample_TimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
    *pTimeStart = m_Start;
    // A start without a stop is reported as one unit long: a start of 1000 gives an end of 1001.
    // VFW_S_NO_STOP_TIME is a success code, so SUCCEEDED alone does not reveal the missing stop.
    if (!(m_dwFlags & Sample_StopValid)) {
        *pTimeEnd = m_Start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *pTimeEnd = m_End;
    return S_OK;
}

// Two null pointers clear both times, a start alone drops any earlier stop, and a stop without a
// start is an error.
STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    if (!pTimeStart) {
        if (pTimeEnd) return E_POINTER;
        m_dwFlags &= ~(Sample_TimeValid | Sample_StopValid);
        return S_OK;
    }
    m_Start = *pTimeStart;
    m_dwFlags |= Sample_TimeValid;
    if (pTimeEnd) {
        m_End = *pTimeEnd;
        m_dwFlags |= Sample_StopValid;
    } else {
        m_dwFlags &= ~Sample_StopValid;
    }
    return S_OK;
}

// The answer no is S_FALSE, also a success code, so callers must compare with S_OK. IsPreroll and
// IsDiscontinuity answer the same way.
STDMETHODIMP CMediaSample::IsSyncPoint() {
    return (m_dwFlags & Sample_SyncPoint) ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
    if (bIsSyncPoint)
        m_dwFlags |= Sample_SyncPoint;
    else
        m_dwFlags &= ~Sample_SyncPoint;
    return S_OK;
}

STDMETHODIMP CMediaSample::IsPreroll() {
    return (m_dwFlags & Sample_Preroll) ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaSample::SetPreroll(BOOL bIsPreroll) {
    if (bIsPreroll)
        m_dwFlags |= Sample_Preroll;
    else
        m_dwFlags &= ~Sample_Preroll;
    return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() {
    return m_lActual;
}

STDMETHODIMP CMediaSample::SetActualDataLength(LONG lLen) {
    // A length equal to the buffer size is still allowed; the data can fill the buffer but not
    // exceed it.
    if (lLen < 0 || lLen > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
    m_lActual = lLen;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
    CheckPointer(ppMediaType, E_POINTER);
    *ppMediaType = nullptr;
    // S_FALSE with a null pointer means that the type has not changed since the previous sample.
    // Otherwise the caller gets a copy of its own to free.
    if (!(m_dwFlags & Sample_TypeChanged) || !m_pMediaType) return S_FALSE;
    *ppMediaType = CreateMediaType(m_pMediaType);
    return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
    if (m_pMediaType) {
        DeleteMediaType(m_pMediaType);
        m_pMediaType = nullptr;
    }
    m_dwFlags &= ~Sample_TypeChanged;
    if (!pMediaType) return S_OK;
    m_pMediaType = CreateMediaType(pMediaType);
    if (!m_pMediaType) return E_OUTOFMEMORY;
    // The flag is raised after the copy has succeeded, so a failed allocation leaves the sample
    // with no type and no flag.
    m_dwFlags |= Sample_TypeChanged;
    return S_OK;
}

STDMETHODIMP CMediaSample::IsDiscontinuity() {
    return (m_dwFlags & Sample_Discontinuity) ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL bDiscontinuity) {
    if (bDiscontinuity)
        m_dwFlags |= Sample_Discontinuity;
    else
        m_dwFlags &= ~Sample_Discontinuity;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    CheckPointer(pTimeStart, E_POINTER);
    CheckPointer(pTimeEnd, E_POINTER);
    if (!(m_dwFlags & Sample_MediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
    *pTimeStart = m_MediaStart;
    *pTimeEnd = m_MediaEnd;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (!pTimeStart) {
        if (pTimeEnd) return E_POINTER;
        m_dwFlags &= ~Sample_MediaTimeValid;
        return S_OK;
    }
    // Media times come as a pair: unlike SetTime, a start without an end is refused.
    CheckPointer(pTimeEnd, E_POINTER);
    m_MediaStart = *pTimeStart;
    m_MediaEnd = *pTimeEnd;
    m_dwFlags |= Sample_MediaTimeValid;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetProperties(DWORD cbProperties, BYTE* pbProperties) {
    if (cbProperties == 0) return S_OK;
    CheckPointer(pbProperties, E_POINTER);
    AM_SAMPLE2_PROPERTIES props{};
    // A caller with a smaller structure gets just its leading part. With 16 bytes, that is cbData,
    // the two flag fields and lActual.
    props.cbData = std::min<DWORD>(cbProperties, sizeof(props));
    // The media time bit is held back because the structure has no field for media times.
    props.dwSampleFlags = m_dwFlags & ~Sample_MediaTimeValid;
    props.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
    props.pbBuffer = m_pBuffer;
    props.cbBuffer = m_cbBuffer;
    props.lActual = m_lActual;
    props.tStart = m_Start;
    props.tStop = m_End;
    props.dwStreamId = m_dwStreamId;
    // This is the sample's own record and not a copy: the caller must not free it, and it lasts
    // until the type is replaced or the sample is recycled.
    props.pMediaType = (m_dwFlags & Sample_TypeChanged) ? m_pMediaType : nullptr;
    std::memcpy(pbProperties, &props, props.cbData);
    return S_OK;
}

STDMETHODIMP CMediaSample::SetProperties(DWORD cbProperties, const BYTE* pbProperties) {
    if (cbProperties == 0) return S_OK;
    CheckPointer(pbProperties, E_POINTER);
    // Only the fields inside both the caller's size and its cbData are applied.
    AM_SAMPLE2_PROPERTIES props{};
    // The cbData field at the front has to be present in full, since the checks below depend on
    // it.
    if (cbProperties < sizeof(DWORD)) return E_INVALIDARG;
    std::memcpy(&props, pbProperties, std::min<DWORD>(cbProperties, sizeof(props)));
    if (props.cbData > cbProperties) return E_INVALIDARG;
    const DWORD have = std::min<DWORD>(props.cbData, sizeof(props));
    // Tells whether a field lies wholly within the bytes given. With cbData 12, dwSampleFlags at
    // offset 8 is covered (8 + 4 = 12), but lActual at offset 12 is not (12 + 4 = 16).
    const auto covers = [have](size_t offset, size_t size) { return offset + size <= have; };

    if (covers(offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags), sizeof(DWORD)) &&
        (props.dwSampleFlags & ~static_cast<DWORD>(Sample_ValidFlags)))
        return E_INVALIDARG;
    // The buffer cannot be exchanged through this call. Its address and size may be left as null
    // and 0 or must equal the present ones; SetPointer is the way to change them.
    if (covers(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer), sizeof(BYTE*)) && props.pbBuffer != nullptr &&
        props.pbBuffer != m_pBuffer)
        return E_INVALIDARG;
    if (covers(offsetof(AM_SAMPLE2_PROPERTIES, cbBuffer), sizeof(LONG)) && props.cbBuffer != 0 &&
        props.cbBuffer != m_cbBuffer)
        return E_INVALIDARG;
    if (covers(offsetof(AM_SAMPLE2_PROPERTIES, lActual), sizeof(LONG)) &&
        (props.lActual < 0 || props.lActual > m_cbBuffer))
        return VFW_E_BUFFER_OVERFLOW;

    // The flag bits, buffer fields and data length have been checked by now, so a refusal for one
    // of those leaves the sample unchanged.
    if (covers(offsetof(AM_SAMPLE2_PROPERTIES, dwTypeSpecificFlags), sizeof(DWORD)))
        m_dwTypeSpecificFlags = props.dwTypeSpecificFlags;
    if (covers(offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags), sizeof(DWORD))) {
        // Flags without the type-change bit drop a type set earlier. If dwSampleFlags is not
        // covered at all, the type is left alone.
        if (!(props.dwSampleFlags & AM_SAMPLE_TYPECHANGED))
            SetMediaType(nullptr);
        else if (covers(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType), sizeof(AM_MEDIA_TYPE*)) &&
                 props.pMediaType)
            RETURN_IF_FAILED(SetMediaType(props.pMediaType));
        else
            return E_INVALIDARG;  // a type change needs its type
    }
    if (covers(offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags), sizeof(DWORD))) {
        // The type flag follows the media type, which was set above.
        const DWORD typeFlag = m_dwFlags & Sample_TypeChanged;
        // The caller's flags replace the old ones as a whole, so a bit left out is cleared. The
        // media time bit is kept from the sample, since GetProperties does not show it to the
        // caller.
        m_dwFlags = (props.dwSampleFlags & ~static_cast<DWORD>(Sample_TypeChanged | Sample_MediaTimeValid)) |
                    typeFlag | (m_dwFlags & Sample_MediaTimeValid);
    }
    if (covers(offsetof(AM_SAMPLE2_PROPERTIES, lActual), sizeof(LONG))) m_lActual = props.lActual;
    // Storing a time does not make it valid: that depends on the time bits in dwSampleFlags, which
    // were applied above if covered.
    if (covers(offsetof(AM_SAMPLE2_PROPERTIES, tStart), sizeof(REFERENCE_TIME))) m_Start = props.tStart;
    if (covers(offsetof(AM_SAMPLE2_PROPERTIES, tStop), sizeof(REFERENCE_TIME))) m_End = props.tStop;
    if (covers(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId), sizeof(DWORD))) m_dwStreamId = props.dwStreamId;
    return S_OK;
}

/*
 * Answers the calls through which a consumer reads a sample's interface, buffer and times; a null
 * out pointer gives E_POINTER before anything is written.
 */
#include "FuzzSample.h"

STDMETHODIMP FuzzSample::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample)) {
        *ppv = static_cast<IMediaSample*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP FuzzSample::GetPointer(BYTE** ppBuffer) {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = bytes_.empty() ? nullptr : bytes_.data();
    return S_OK;
}

STDMETHODIMP FuzzSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    if (!pTimeStart || !pTimeEnd) return E_POINTER;
    // Without times both outputs stay as the caller left them.
    if (!has_time_) return VFW_E_SAMPLE_TIME_NOT_SET;
    *pTimeStart = start_;
    *pTimeEnd = stop_;
    return S_OK;
}

STDMETHODIMP FuzzSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
    if (!ppMediaType) return E_POINTER;
    *ppMediaType = nullptr;
    // S_FALSE with a null type means the format has not changed since the last sample.
    return S_FALSE;
}

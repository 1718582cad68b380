/*
 * Presents one demuxed packet as an IMediaSample. The reference count starts at one for the
 * creator, and the last Release runs the destructor, which passes the packet to the retirer if
 * there is one. Pointers from GetPointer are valid only until then.
 */
#include "PacketSample.h"

namespace avimux {

STDMETHODIMP PacketSample::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample)) {
        *ppv = static_cast<IMediaSample*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) PacketSample::Release() {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP PacketSample::GetPointer(BYTE** ppBuffer) {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = packet_.packet->data;
    return S_OK;
}

STDMETHODIMP PacketSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    if (!pTimeStart || !pTimeEnd) return E_POINTER;
    // kNoTime in the start marks both times as unset; the stop is not looked at.
    if (packet_.start == kNoTime) return VFW_E_SAMPLE_TIME_NOT_SET;
    *pTimeStart = packet_.start;
    *pTimeEnd = packet_.stop;
    return S_OK;
}

// A null start clears both times. A start without an end gets the shortest span, one 100 ns unit:
// 500 becomes 500 to 501.
STDMETHODIMP PacketSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    if (!pTimeStart) {
        packet_.start = packet_.stop = kNoTime;
        return S_OK;
    }
    packet_.start = *pTimeStart;
    packet_.stop = pTimeEnd ? *pTimeEnd : *pTimeStart + 1;
    return S_OK;
}

STDMETHODIMP PacketSample::SetSyncPoint(BOOL bIsSyncPoint) {
    packet_.key = bIsSyncPoint != FALSE;
    return S_OK;
}

STDMETHODIMP PacketSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
    if (!ppMediaType) return E_POINTER;
    *ppMediaType = nullptr;
    // S_FALSE with a null type means the format has not changed since the previous sample.
    return S_FALSE;
}

STDMETHODIMP PacketSample::SetDiscontinuity(BOOL bDiscontinuity) {
    discontinuity_ = bDiscontinuity != FALSE;
    return S_OK;
}

STDMETHODIMP PacketSample::GetMediaTime(LONGLONG*, LONGLONG*) { return VFW_E_MEDIA_TIME_NOT_SET; }

}  // namespace avimux

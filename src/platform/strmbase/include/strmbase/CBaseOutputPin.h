// An output pin delivering samples to an IMemInputPin: allocator negotiation on connection,
// delivery and the downstream calls for end of stream, flushing and segments.
#pragma once

#include <platform/dshow.h>
#include <strmbase/CBasePin.h>

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
    ~CBaseOutputPin() override;

    // Negotiates the allocator.
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // Takes the receiver's IMemInputPin.
    HRESULT CheckConnect(IPin* pPin) override;
    // Releases the allocator and the receiver's IMemInputPin.
    HRESULT BreakConnect() override;

    // The receiver's allocator when it offers one and DecideBufferSize and NotifyAllocator accept
    // it, else our own (InitAllocator) on the same terms.
    virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc);
    // Sets the allocator's properties; pProp holds the receiver's requirements.
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) = 0;
    // Makes the pin's own allocator (a CLSID_MemoryAllocator).
    virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);

    virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime, DWORD dwFlags);
    virtual HRESULT Deliver(IMediaSample* pSample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // Commit and decommit the allocator.
    HRESULT Active() override;
    HRESULT Inactive() override;

    // An output pin receives none of these.
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

protected:
    IMemAllocator* m_pAllocator = nullptr;  // holds a reference
    IMemInputPin* m_pInputPin = nullptr;    // holds a reference
};

// An input pin receiving samples through IMemInputPin: the allocator handshake, streaming checks,
// flushing and the sample properties of the sample being received.
#pragma once

#include <platform/dshow.h>
#include <strmbase/CBasePin.h>

#include <atomic>

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN
    // IMemInputPin, then CBasePin's.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemInputPin. GetAllocator makes a CLSID_MemoryAllocator when none was notified.
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    // Checks the streaming state and reads the sample's properties into m_SampleProps; a type
    // change the pin refuses ends the stream with EC_ERRORABORT. Derived classes call it first.
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
    // S_FALSE only when every connected output pin of the filter feeds a pin that never blocks.
    STDMETHODIMP ReceiveCanBlock() override;

    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;

    // S_OK while streaming is allowed; S_FALSE while flushing; VFW_E_WRONG_STATE when stopped;
    // VFW_E_RUNTIME_ERROR after a run-time error.
    virtual HRESULT CheckStreaming();
    // Passes a quality message to the sink set with SetSink, else upstream.
    HRESULT PassNotify(Quality& q);

    // Releases the allocator.
    HRESULT BreakConnect() override;
    // Decommits the allocator.
    HRESULT Inactive() override;

    BOOL IsReadOnly() const { return m_bReadOnly; }
    BOOL IsFlushing() const { return m_bFlushing; }
    AM_SAMPLE2_PROPERTIES* SampleProps() { return &m_SampleProps; }

protected:
    IMemAllocator* m_pAllocator = nullptr;  // holds a reference
    BOOL m_bReadOnly = FALSE;
    std::atomic<BOOL> m_bFlushing{FALSE};   // written under *m_pLock, read by the streaming thread
    AM_SAMPLE2_PROPERTIES m_SampleProps{};  // the sample being received

private:
    AM_MEDIA_TYPE* m_pReceivedType = nullptr;  // the type copy m_SampleProps points at, if ours
};

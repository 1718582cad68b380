// The allocator protocol: properties, commit and decommit, a free list of samples and GetBuffer
// blocking until a sample comes back. Derived classes provide the memory (Alloc, Free).
//
// While committed, the allocator holds a reference on itself, dropped when the decommit is
// complete (every sample returned), so that outstanding samples never outlive it.
#pragma once

#include <platform/dshow.h>
#include <strmbase/CAMEvent.h>
#include <strmbase/CCritSec.h>
#include <strmbase/CUnknown.h>

class CMediaSample;

class CBaseAllocator : public CUnknown, public IMemAllocatorCallbackTemp {
public:
    CBaseAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, BOOL bEvent = TRUE,
                   BOOL fEnableReleaseCallback = FALSE);
    ~CBaseAllocator() override;

    DECLARE_IUNKNOWN
    // IMemAllocator and IMemAllocatorCallbackTemp.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // VFW_E_ALREADY_COMMITTED while committed, VFW_E_BUFFERS_OUTSTANDING while samples are out.
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    STDMETHODIMP Commit() override;
    // Wakes every blocked GetBuffer, which then fails with VFW_E_NOT_COMMITTED.
    STDMETHODIMP Decommit() override;
    // Blocks until a sample is free unless AM_GBF_NOWAIT (then VFW_E_TIMEOUT).
    STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                           DWORD dwFlags) override;
    // Called by a sample whose last reference went.
    STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

    STDMETHODIMP SetNotify(IMemAllocatorNotifyCallbackTemp* pNotify) override;
    STDMETHODIMP GetFreeCount(LONG* plBuffersFree) override;

protected:
    // A singly linked list of free samples.
    class CSampleList {
    public:
        CMediaSample* Head() const { return m_List; }
        static CMediaSample* Next(CMediaSample* pSample);
        int GetCount() const { return m_nOnList; }
        void Add(CMediaSample* pSample);
        CMediaSample* RemoveHead();
        void Remove(CMediaSample* pSample);

    private:
        CMediaSample* m_List = nullptr;
        int m_nOnList = 0;
    };

    // Called under m_cs when the decommit is complete: the samples may go.
    virtual void Free() = 0;
    // Called under m_cs by Commit: checks the properties; S_FALSE when nothing changed since the
    // last Alloc. Derived classes call it first and then make the samples.
    virtual HRESULT Alloc();

    CCritSec m_cs;  // guards every member below
    CSampleList m_lFree;
    CAMEvent m_evFree;      // set when a sample comes back or the allocator decommits
    LONG m_lWaiting = 0;    // GetBuffer calls blocked now
    LONG m_lCount = 0;      // buffers asked for
    LONG m_lAllocated = 0;  // samples that exist
    LONG m_lSize = 0;
    LONG m_lAlignment = 0;
    LONG m_lPrefix = 0;
    BOOL m_bChanged = FALSE;
    BOOL m_bCommitted = FALSE;
    BOOL m_bDecommitInProgress = FALSE;
    IMemAllocatorNotifyCallbackTemp* m_pNotify = nullptr;  // holds a reference
    BOOL m_fEnableReleaseCallback;
};

/*
 * Hands out media samples from a free list and takes them back, with m_cs guarding the list, the
 * counters and the commit state. SetProperties records the sizes, Commit calls Alloc and opens the
 * pool, GetBuffer pops a sample or waits on m_evFree, and ReleaseBuffer pushes it back and wakes a
 * waiter. Decommit closes the pool at once but leaves Free to the last ReleaseBuffer while samples
 * are still out. A committed allocator holds a reference to itself, dropped only after Free has
 * run.
 */
#include <strmbase/CAutoLock.h>
#include <strmbase/CBaseAllocator.h>
#include <strmbase/CMediaSample.h>
#include <strmbase/StrmbaseMacros.h>

CMediaSample* CBaseAllocator::CSampleList::Next(CMediaSample* pSample) {
    return pSample->m_pNext;
}

void CBaseAllocator::CSampleList::Add(CMediaSample* pSample) {
    pSample->m_pNext = m_List;
    m_List = pSample;
    ++m_nOnList;
}

CMediaSample* CBaseAllocator::CSampleList::RemoveHead() {
    CMediaSample* sample = m_List;
    if (sample) {
        m_List = sample->m_pNext;
        sample->m_pNext = nullptr;
        --m_nOnList;
    }
    return sample;
}

void CBaseAllocator::CSampleList::Remove(CMediaSample* pSample) {
    // Walks the links rather than the samples, so removing the head needs no special case. A
    // sample that is not on the list changes nothing.
    for (CMediaSample** link = &m_List; *link; link = &(*link)->m_pNext) {
        if (*link == pSample) {
            *link = pSample->m_pNext;
            pSample->m_pNext = nullptr;
            --m_nOnList;
            return;
        }
    }
}

CBaseAllocator::CBaseAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, BOOL, BOOL fEnableReleaseCallback)
    : CUnknown(pName, pUnk), m_evFree(FALSE, phr), m_fEnableReleaseCallback(fEnableReleaseCallback) {}

CBaseAllocator::~CBaseAllocator() {
    if (m_pNotify) m_pNotify->Release();
}

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IMemAllocator)) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    if (IsEqualIID(riid, IID_IMemAllocatorCallbackTemp))
        return GetInterface(static_cast<IMemAllocatorCallbackTemp*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
    CheckPointer(pRequest, E_POINTER);
    CheckPointer(pActual, E_POINTER);
    CAutoLock lock(&m_cs);
    // Sizes may change only while decommitted and with every sample back on the free list. A zero
    // count or size passes here, but the base Alloc refuses it at Commit.
    if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
    if (m_lAllocated != m_lFree.GetCount()) return VFW_E_BUFFERS_OUTSTANDING;
    if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) return E_INVALIDARG;
    *pActual = *pRequest;
    m_lSize = pRequest->cbBuffer;
    m_lCount = pRequest->cBuffers;
    m_lAlignment = pRequest->cbAlign;
    m_lPrefix = pRequest->cbPrefix;
    m_bChanged = TRUE;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
    CheckPointer(pProps, E_POINTER);
    CAutoLock lock(&m_cs);
    pProps->cBuffers = m_lCount;
    pProps->cbBuffer = m_lSize;
    pProps->cbAlign = m_lAlignment;
    pProps->cbPrefix = m_lPrefix;
    return S_OK;
}

HRESULT CBaseAllocator::Alloc() {
    if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) return VFW_E_SIZENOTSET;
    // S_FALSE means the properties are unchanged since the last successful commit. Commit goes on
    // regardless, since it tests only for FAILED.
    if (!m_bChanged) return S_FALSE;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::Commit() {
    CAutoLock lock(&m_cs);
    if (m_bCommitted) return S_OK;
    if (m_bDecommitInProgress) {
        // Samples are still out from the last run: keep them and carry on.
        m_bDecommitInProgress = FALSE;
        // The reference taken by the earlier Commit is still held, so none is added here.
        m_bCommitted = TRUE;
        return S_OK;
    }
    const HRESULT hr = Alloc();
    if (FAILED(hr)) return hr;
    // Cleared only after Alloc succeeds, so a failed Commit leaves the change pending for the next
    // try.
    m_bChanged = FALSE;
    m_bCommitted = TRUE;
    AddRef();
    return S_OK;
}

STDMETHODIMP CBaseAllocator::Decommit() {
    bool release = false;
    {
        CAutoLock lock(&m_cs);
        if (!m_bCommitted) return S_OK;
        m_bCommitted = FALSE;
        // With 4 samples allocated and 1 in use, the list holds 3, and 3 < 4 defers Free. The
        // ReleaseBuffer that brings the list back to 4 then does it.
        if (m_lFree.GetCount() < m_lAllocated) {
            m_bDecommitInProgress = TRUE;
        } else {
            m_bDecommitInProgress = FALSE;
            Free();
            release = true;
        }
        if (m_lWaiting > 0) m_evFree.Set();
    }
    // Done outside the lock, because this may be the last reference and would destroy m_cs while
    // it is held.
    if (release) Release();
    return S_OK;
}

STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*,
                                       DWORD dwFlags) {
    CheckPointer(ppBuffer, E_POINTER);
    *ppBuffer = nullptr;
    CMediaSample* sample = nullptr;
    for (;;) {
        {
            CAutoLock lock(&m_cs);
            if (!m_bCommitted) {
                // Pass the wake-up on to the next waiter.
                if (m_lWaiting > 0) m_evFree.Set();
                return VFW_E_NOT_COMMITTED;
            }
            sample = m_lFree.RemoveHead();
            if (sample) {
                // Several samples may have come back while one wake-up was pending.
                if (m_lWaiting > 0 && m_lFree.GetCount() > 0) m_evFree.Set();
                break;
            }
            if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
            ++m_lWaiting;
        }
        // The wait runs with m_cs released, since ReleaseBuffer and Decommit need it to signal.
        // Waking promises no sample: another caller may have taken it, so the loop checks the
        // commit state and the list again.
        m_evFree.Wait(INFINITE);
        CAutoLock lock(&m_cs);
        --m_lWaiting;
    }
    sample->m_cRef.store(1);
    *ppBuffer = sample;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
    CheckPointer(pBuffer, E_POINTER);
    bool release = false;
    IMemAllocatorNotifyCallbackTemp* notify = nullptr;
    {
        CAutoLock lock(&m_cs);
        m_lFree.Add(static_cast<CMediaSample*>(pBuffer));
        if (m_lWaiting > 0) m_evFree.Set();
        if (m_bDecommitInProgress && m_lFree.GetCount() == m_lAllocated) {
            m_bDecommitInProgress = FALSE;
            Free();
            release = true;
        }
        notify = m_pNotify;
        // The extra reference keeps the callback object alive if SetNotify replaces it after the
        // lock is gone.
        if (notify) notify->AddRef();
    }
    if (notify) {
        notify->NotifyRelease();
        notify->Release();
    }
    // The last sample of a decommitted allocator drops the reference Commit took.
    if (release) Release();
    return S_OK;
}

STDMETHODIMP CBaseAllocator::SetNotify(IMemAllocatorNotifyCallbackTemp* pNotify) {
    CAutoLock lock(&m_cs);
    // AddRef comes first so that setting the same pointer again cannot drop its last reference.
    if (pNotify) pNotify->AddRef();
    if (m_pNotify) m_pNotify->Release();
    m_pNotify = pNotify;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::GetFreeCount(LONG* plBuffersFree) {
    CheckPointer(plBuffersFree, E_POINTER);
    CAutoLock lock(&m_cs);
    *plBuffersFree = m_lFree.GetCount();
    return S_OK;
}

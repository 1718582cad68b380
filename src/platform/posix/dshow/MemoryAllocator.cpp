/*
 * Cuts one block of main memory into equal, aligned buffers and lends them out as
 * reference-counted samples. The expected order is SetProperties, Commit, GetBuffer, then Decommit
 * to stop lending. A lent sample holds a reference on its allocator, and its last Release puts it
 * back on the free list and wakes waiting threads. One mutex guards the sizes, the committed flag,
 * the memory and both lists, while a lent sample's own fields are used without it. Decommit frees
 * the memory at once if all samples are back; otherwise the last to return does so, unless Commit
 * came in between.
 */
#include "MemoryAllocator.h"

#include <cstring>

#include <platform/com.h>
#include <platform/result.h>

namespace qarn::posix::dshow {

HRESULT CreateMemoryAllocator(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    try {
        auto* allocator = new CMemoryAllocator();
        const HRESULT hr = allocator->QueryInterface(riid, ppv);
        // The allocator starts with one reference and a successful QueryInterface adds a second,
        // so this leaves the caller holding the only one. If riid is not supported, the count
        // drops from 1 to 0 here and the object deletes itself.
        allocator->Release();
        return hr;
    }
    CATCH_RETURN()
}

// Sample ----------------------------------------------------------------------------------------

CMemorySample::CMemorySample(CMemoryAllocator* owner, BYTE* buffer, LONG size)
    : owner_(owner), buffer_(buffer), size_(size) {}

CMemorySample::~CMemorySample() { FreeType(); }

// The sample owns type_, its format block and a reference on pUnk, so they go together. Clearing
// type_ lets ReleaseBuffer and later the destructor both call this.
void CMemorySample::FreeType() {
    if (!type_) return;
    if (type_->cbFormat && type_->pbFormat) CoTaskMemFree(type_->pbFormat);
    if (type_->pUnk) type_->pUnk->Release();
    CoTaskMemFree(type_);
    type_ = nullptr;
}

// Clearing the flags is enough for the times, because the getters test the flags before they read
// the old values.
void CMemorySample::Reset() {
    actual_ = 0;
    has_start_ = has_stop_ = has_media_time_ = false;
    sync_ = preroll_ = discontinuity_ = false;
    FreeType();
}

STDMETHODIMP CMemorySample::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample) {
        *ppv = static_cast<IMediaSample*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// An idle sample has a count of 0; the AddRef in GetBuffer takes it to 1 when it goes out.
STDMETHODIMP_(ULONG) CMemorySample::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

STDMETHODIMP_(ULONG) CMemorySample::Release() {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        // ReleaseBuffer may destroy this sample when the allocator is decommitted, so the owner is
        // read first and no member is touched afterwards.
        CMemoryAllocator* owner = owner_;
        (void)owner->ReleaseBuffer(this);
        owner->Release();  // the reference the sample held while it was out
    }
    return left;
}

STDMETHODIMP CMemorySample::GetPointer(BYTE** ppBuffer) {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = buffer_;
    return S_OK;
}

STDMETHODIMP_(LONG) CMemorySample::GetSize() { return size_; }

STDMETHODIMP CMemorySample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    if (!pTimeStart || !pTimeEnd) return E_POINTER;
    if (!has_start_) return VFW_E_SAMPLE_TIME_NOT_SET;
    *pTimeStart = start_;
    // A start of 400000 without a stop yields an end of 400001 and a success code that tells the
    // caller the end is made up.
    if (!has_stop_) {
        *pTimeEnd = start_ + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *pTimeEnd = stop_;
    return S_OK;
}

STDMETHODIMP CMemorySample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    has_start_ = pTimeStart != nullptr;
    // A stop time counts only together with a start, so a null start clears both.
    has_stop_ = pTimeStart != nullptr && pTimeEnd != nullptr;
    if (pTimeStart) start_ = *pTimeStart;
    if (pTimeEnd) stop_ = *pTimeEnd;
    return S_OK;
}

STDMETHODIMP CMemorySample::IsSyncPoint() { return sync_ ? S_OK : S_FALSE; }
STDMETHODIMP CMemorySample::SetSyncPoint(BOOL b) {
    sync_ = b != FALSE;
    return S_OK;
}
STDMETHODIMP CMemorySample::IsPreroll() { return preroll_ ? S_OK : S_FALSE; }
STDMETHODIMP CMemorySample::SetPreroll(BOOL b) {
    preroll_ = b != FALSE;
    return S_OK;
}
STDMETHODIMP CMemorySample::IsDiscontinuity() { return discontinuity_ ? S_OK : S_FALSE; }
STDMETHODIMP CMemorySample::SetDiscontinuity(BOOL b) {
    discontinuity_ = b != FALSE;
    return S_OK;
}

STDMETHODIMP_(LONG) CMemorySample::GetActualDataLength() { return actual_; }

STDMETHODIMP CMemorySample::SetActualDataLength(LONG lLen) {
    if (lLen < 0 || lLen > size_) return VFW_E_BUFFER_OVERFLOW;
    actual_ = lLen;
    return S_OK;
}

// Hands out a deep copy that the caller must free, including the format block and the reference on
// pUnk. No type set gives S_FALSE and a null pointer.
STDMETHODIMP CMemorySample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
    if (!ppMediaType) return E_POINTER;
    *ppMediaType = nullptr;
    if (!type_) return S_FALSE;
    auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!copy) return E_OUTOFMEMORY;
    *copy = *type_;
    if (type_->cbFormat) {
        copy->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(type_->cbFormat));
        if (!copy->pbFormat) {
            CoTaskMemFree(copy);
            return E_OUTOFMEMORY;
        }
        std::memcpy(copy->pbFormat, type_->pbFormat, type_->cbFormat);
    } else {
        copy->pbFormat = nullptr;
    }
    if (copy->pUnk) copy->pUnk->AddRef();
    *ppMediaType = copy;
    return S_OK;
}

// Stores a deep copy. The old type goes first, so a failure further down leaves the sample with no
// type.
STDMETHODIMP CMemorySample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
    FreeType();
    if (!pMediaType) return S_OK;
    auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!copy) return E_OUTOFMEMORY;
    *copy = *pMediaType;
    // The struct copy also took the caller's format pointer, which the sample must not keep or
    // free.
    copy->pbFormat = nullptr;
    if (pMediaType->cbFormat) {
        if (!pMediaType->pbFormat) {
            CoTaskMemFree(copy);
            return E_POINTER;
        }
        copy->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pMediaType->cbFormat));
        if (!copy->pbFormat) {
            CoTaskMemFree(copy);
            return E_OUTOFMEMORY;
        }
        std::memcpy(copy->pbFormat, pMediaType->pbFormat, pMediaType->cbFormat);
    }
    if (copy->pUnk) copy->pUnk->AddRef();
    type_ = copy;
    return S_OK;
}

STDMETHODIMP CMemorySample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (!pTimeStart || !pTimeEnd) return E_POINTER;
    if (!has_media_time_) return VFW_E_MEDIA_TIME_NOT_SET;
    *pTimeStart = media_start_;
    *pTimeEnd = media_stop_;
    return S_OK;
}

STDMETHODIMP CMemorySample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (!pTimeStart || !pTimeEnd) {
        has_media_time_ = false;
        return S_OK;
    }
    has_media_time_ = true;
    media_start_ = *pTimeStart;
    media_stop_ = *pTimeEnd;
    return S_OK;
}

// Allocator -------------------------------------------------------------------------------------

STDMETHODIMP CMemoryAllocator::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMemAllocator) {
        *ppv = static_cast<IMemAllocator*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMemoryAllocator::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

STDMETHODIMP_(ULONG) CMemoryAllocator::Release() {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP CMemoryAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
    if (!pRequest || !pActual) return E_POINTER;
    std::lock_guard<std::mutex> lock(lock_);
    if (committed_) return VFW_E_ALREADY_COMMITTED;
    // Samples still out use the old block, so its sizes must not change under them.
    if (free_.size() != samples_.size()) return VFW_E_BUFFERS_OUTSTANDING;
    const LONG align = pRequest->cbAlign;
    if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
    if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) return E_INVALIDARG;
    ALLOCATOR_PROPERTIES actual = *pRequest;
    // Each buffer, prefix included, starts on the alignment.
    const LONGLONG unit = (static_cast<LONGLONG>(actual.cbBuffer) + actual.cbPrefix + align - 1) / align * align;
    if (unit > 0x7FFFFFFF) return E_OUTOFMEMORY;
    // For cbBuffer 1000, cbPrefix 4 and cbAlign 16, unit is 1019 / 16 * 16 = 1008, and the buffer
    // grows to 1008 - 4 = 1004 bytes.
    actual.cbBuffer = static_cast<LONG>(unit - actual.cbPrefix);
    props_ = actual;
    *pActual = actual;
    return S_OK;
}

STDMETHODIMP CMemoryAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
    if (!pProps) return E_POINTER;
    std::lock_guard<std::mutex> lock(lock_);
    *pProps = props_;
    return S_OK;
}

STDMETHODIMP CMemoryAllocator::Commit() {
    try {
        std::lock_guard<std::mutex> lock(lock_);
        if (committed_) return S_OK;
        if (props_.cBuffers <= 0 || props_.cbBuffer <= 0) return VFW_E_SIZENOTSET;
        // Buffers still out from before a decommit keep the old memory.
        if (!samples_.empty() && free_.size() == samples_.size()) FreeMemoryIfIdle();
        // With samples still out, Commit takes the old block into use again; SetProperties refused
        // changes meanwhile, so props_ still describes it.
        if (samples_.empty()) {
            const size_t unit = static_cast<size_t>(props_.cbBuffer) + static_cast<size_t>(props_.cbPrefix);
            const size_t align = static_cast<size_t>(props_.cbAlign);
            memory_.reset(new BYTE[unit * static_cast<size_t>(props_.cBuffers) + align]);
            BYTE* base = memory_.get();
            // The spare align bytes pay for this shift. An address with remainder 5 for an
            // alignment of 16 moves up by 11, and one already aligned by 0.
            base += (align - reinterpret_cast<uintptr_t>(base) % align) % align;
            for (LONG i = 0; i < props_.cBuffers; ++i) {
                // The prefix sits on the aligned address and the sample's pointer just behind it:
                // with unit 1008 and prefix 4, at base + 4, base + 1012 and so on.
                BYTE* buffer = base + unit * static_cast<size_t>(i) + static_cast<size_t>(props_.cbPrefix);
                samples_.push_back(std::make_unique<CMemorySample>(this, buffer, props_.cbBuffer));
                free_.push_back(samples_.back().get());
            }
        }
        committed_ = true;
        return S_OK;
    }
    CATCH_RETURN()
}

STDMETHODIMP CMemoryAllocator::Decommit() {
    std::lock_guard<std::mutex> lock(lock_);
    if (!committed_) return S_OK;
    committed_ = false;
    FreeMemoryIfIdle();
    // Waiters in GetBuffer give up.
    returned_.notify_all();
    return S_OK;
}

// The caller must hold lock_ and must not touch a sample afterwards, since this may destroy them
// all.
void CMemoryAllocator::FreeMemoryIfIdle() {
    if (committed_ || free_.size() != samples_.size()) return;
    free_.clear();
    samples_.clear();
    memory_.reset();
}

STDMETHODIMP CMemoryAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                         REFERENCE_TIME* pEndTime, DWORD dwFlags) {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    std::unique_lock<std::mutex> lock(lock_);
    // Both a returned buffer and Decommit wake the waiters, so each pass checks the committed flag
    // again before the free list.
    for (;;) {
        if (!committed_) return VFW_E_NOT_COMMITTED;
        if (!free_.empty()) break;
        if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
        returned_.wait(lock);
    }
    CMemorySample* sample = free_.back();
    free_.pop_back();
    lock.unlock();
    // Off the free list, the sample belongs to this thread alone, so it can be reset without the
    // lock.
    sample->Reset();
    if (pStartTime) (void)sample->SetTime(pStartTime, pEndTime);
    AddRef();  // released by the sample's last Release
    sample->AddRef();
    *ppBuffer = sample;
    return S_OK;
}

STDMETHODIMP CMemoryAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
    if (!pBuffer) return E_POINTER;
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& s : samples_) {
        if (s.get() == pBuffer) {
            s->FreeType();
            free_.push_back(s.get());
            // The sample has to be on the free list before this check, or the last one to return
            // would never count as idle.
            FreeMemoryIfIdle();
            returned_.notify_all();
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

}  // namespace qarn::posix::dshow

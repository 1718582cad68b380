// CLSID_MemoryAllocator: fixed-size buffers in main memory, handed out as media samples.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <platform/dshow.h>

namespace qarn::posix::dshow {

HRESULT CreateMemoryAllocator(IUnknown* outer, REFIID riid, void** ppv);

class CMemoryAllocator;

// One buffer of the allocator. Its last Release gives it back to the allocator, which it keeps
// alive while it is out.
class CMemorySample final : public IMediaSample {
public:
    CMemorySample(CMemoryAllocator* owner, BYTE* buffer, LONG size);
    CMemorySample(const CMemorySample&) = delete;
    CMemorySample& operator=(const CMemorySample&) = delete;
    ~CMemorySample();

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
    STDMETHODIMP_(LONG) GetSize() override;
    STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    STDMETHODIMP IsSyncPoint() override;
    STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override;
    STDMETHODIMP IsPreroll() override;
    STDMETHODIMP SetPreroll(BOOL bIsPreroll) override;
    STDMETHODIMP_(LONG) GetActualDataLength() override;
    STDMETHODIMP SetActualDataLength(LONG lLen) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
    STDMETHODIMP IsDiscontinuity() override;
    STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override;
    STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
    STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

    // By the allocator, when the sample goes out: a fresh sample has no times, flags or type.
    void Reset();

private:
    friend class CMemoryAllocator;
    void FreeType();

    CMemoryAllocator* const owner_;
    BYTE* const buffer_;
    const LONG size_;
    std::atomic<ULONG> refs_{0};
    // The fields below belong to whoever holds the sample (one thread at a time).
    LONG actual_ = 0;
    bool has_start_ = false, has_stop_ = false;
    REFERENCE_TIME start_ = 0, stop_ = 0;
    bool has_media_time_ = false;
    LONGLONG media_start_ = 0, media_stop_ = 0;
    bool sync_ = false, preroll_ = false, discontinuity_ = false;
    AM_MEDIA_TYPE* type_ = nullptr;
};

class CMemoryAllocator final : public IMemAllocator {
public:
    CMemoryAllocator() = default;
    CMemoryAllocator(const CMemoryAllocator&) = delete;
    CMemoryAllocator& operator=(const CMemoryAllocator&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                           DWORD dwFlags) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

private:
    ~CMemoryAllocator() = default;
    void FreeMemoryIfIdle();  // under lock_

    std::atomic<ULONG> refs_{1};
    std::mutex lock_;
    std::condition_variable returned_;
    ALLOCATOR_PROPERTIES props_{};                          // guarded by lock_
    bool committed_ = false;                                // guarded by lock_
    std::unique_ptr<BYTE[]> memory_;                        // guarded by lock_
    std::vector<std::unique_ptr<CMemorySample>> samples_;   // guarded by lock_
    std::vector<CMemorySample*> free_;                      // guarded by lock_
};

}  // namespace qarn::posix::dshow

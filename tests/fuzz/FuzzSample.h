// A media sample over bytes the fuzzer gives, sized exactly so that reads past it are caught.
#pragma once

#include <vector>

#include <platform/dshow.h>

// The setters refuse with E_NOTIMPL, so times and length stay as constructed; only the bytes can
// still be changed, through the pointer from GetPointer.
class FuzzSample final : public IMediaSample {
public:
    // With has_time false, start and stop are kept but GetTime does not give them out.
    FuzzSample(std::vector<BYTE> bytes, REFERENCE_TIME start, REFERENCE_TIME stop, bool has_time)
        : bytes_(std::move(bytes)), start_(start), stop_(stop), has_time_(has_time) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    // Counts but never deletes, so the object must outlive every pointer to it.
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }  // lives on the stack of the fuzzer
    STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
    STDMETHODIMP_(LONG) GetSize() override { return static_cast<LONG>(bytes_.size()); }
    STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    STDMETHODIMP SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    STDMETHODIMP IsSyncPoint() override { return S_OK; }
    STDMETHODIMP SetSyncPoint(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return E_NOTIMPL; }
    // Equal to GetSize: there is no unused tail, so a consumer going by either length stops at the
    // same byte.
    STDMETHODIMP_(LONG) GetActualDataLength() override { return static_cast<LONG>(bytes_.size()); }
    STDMETHODIMP SetActualDataLength(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

private:
    // One for the owner, so a consumer with balanced calls leaves it at one.
    ULONG refs_ = 1;
    std::vector<BYTE> bytes_;
    REFERENCE_TIME start_, stop_;
    bool has_time_;
};

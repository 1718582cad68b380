// A media sample of the tests' own: scripted bytes, times, flags and faults, with a reference
// count that the tests can check.
#pragma once

#include <platform/dshow.h>
#include <testfakes/QueryFrom.h>

#include <atomic>
#include <optional>
#include <vector>

namespace testfakes {

// Tests script a sample by assigning the public fields, and the interface's getters read them
// back; the interface's setters answer E_NOTIMPL and change nothing. An instance made by a
// constructor belongs to its scope: its Release counts down but never deletes.
class FakeMediaSample final : public IMediaSample {
public:
    std::vector<BYTE> data;
    // Returned by GetTime as it stands, and it also decides which times are written.
    HRESULT timeStatus = VFW_E_SAMPLE_TIME_NOT_SET;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool sync = false;
    bool preroll = false;
    bool discontinuity = false;
    // Faults of an upstream: GetPointer fails, or gives no buffer; a length other than the data's.
    HRESULT pointerResult = S_OK;
    bool nullPointer = false;
    // Unset means the size of `data`; a set value is reported unchecked, so it can be negative or
    // larger than the buffer.
    std::optional<LONG> actualLength;
    // The first reference is the creator's, so a count back at 1 shows that the code under test
    // released what it took.
    std::atomic<ULONG> refs{1};

    FakeMediaSample() = default;
    explicit FakeMediaSample(std::vector<BYTE> bytes) : data(std::move(bytes)) {}

    // One that deletes itself at its last Release, for code that may keep a reference.
    static FakeMediaSample* New(std::vector<BYTE> bytes) {
        // The caller owns the initial reference and must Release it, or the sample leaks.
        auto* sample = new FakeMediaSample(std::move(bytes));
        sample->onHeap_ = true;
        return sample;
    }

    void SetTimes(REFERENCE_TIME s, REFERENCE_TIME e) {
        start = s;
        stop = e;
        timeStatus = S_OK;
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        IMediaSample* self = this;
        return QueryFrom(riid, ppv, {{IID_IUnknown, self}, {IID_IMediaSample, self}});
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is copied first because `refs` no longer exists after `delete this`.
        const ULONG left = --refs;
        if (!left && onHeap_) delete this;
        return left;
    }

    STDMETHODIMP GetPointer(BYTE** ppBuffer) override {
        if (!ppBuffer) return E_POINTER;
        if (FAILED(pointerResult)) return pointerResult;
        // An empty vector may have a null data(), so a static byte stands in and null is returned
        // only when `nullPointer` asks for it.
        static BYTE empty[1];
        *ppBuffer = nullPointer ? nullptr : (data.empty() ? empty : data.data());
        return S_OK;
    }
    STDMETHODIMP_(LONG) GetSize() override { return static_cast<LONG>(data.size()); }
    // Without a time, the outputs stay untouched. With VFW_S_NO_STOP_TIME, a start of 1000 gives a
    // stop of 1001, whatever `stop` holds.
    STDMETHODIMP GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
        if (!s || !e) return E_POINTER;
        if (timeStatus == VFW_E_SAMPLE_TIME_NOT_SET) return timeStatus;
        *s = start;
        *e = timeStatus == VFW_S_NO_STOP_TIME ? start + 1 : stop;
        return timeStatus;
    }
    STDMETHODIMP SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    STDMETHODIMP IsSyncPoint() override { return sync ? S_OK : S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP IsPreroll() override { return preroll ? S_OK : S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP_(LONG) GetActualDataLength() override {
        return actualLength ? *actualLength : static_cast<LONG>(data.size());
    }
    STDMETHODIMP SetActualDataLength(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** mt) override {
        if (!mt) return E_POINTER;
        *mt = nullptr;
        // S_FALSE with a null type tells the receiver that the format has not changed.
        return S_FALSE;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP IsDiscontinuity() override { return discontinuity ? S_OK : S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

private:
    bool onHeap_ = false;
};

}  // namespace testfakes

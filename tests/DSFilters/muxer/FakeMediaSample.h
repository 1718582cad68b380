// A media sample of the tests' own: scripted bytes, times and flags, with a reference count that
// the tests can check.
#pragma once

#include <platform/dshow.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <vector>

namespace muxer_test {

// Stands in for a DirectShow sample whose bytes, times and flags a test sets directly in public
// fields. The getters answer from those fields, and the setters of the interface return E_NOTIMPL,
// so code under test cannot alter the script. References are counted but never delete the object,
// which lets a test compare refs before and after. WaveType supplies the matching audio media type
// and keeps the format block that it points to.
class FakeMediaSample final : public IMediaSample {
public:
    std::vector<BYTE> data;
    // Decides what GetTime does: not set, start without stop, or both. SetTimes switches it to
    // S_OK; for a sample without a stop time a test sets VFW_S_NO_STOP_TIME here itself.
    HRESULT timeStatus = VFW_E_SAMPLE_TIME_NOT_SET;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool sync = false;
    bool preroll = false;
    bool discontinuity = false;
    HRESULT pointerResult = S_OK;
    // Makes GetPointer succeed with a null buffer, a different case from a failing pointerResult.
    bool nullPointer = false;
    // Starts at 1 for the test's own reference, so a balanced user leaves it at 1.
    std::atomic<ULONG> refs{1};

    FakeMediaSample() = default;
    explicit FakeMediaSample(std::vector<BYTE> bytes) : data(std::move(bytes)) {}

    void SetTimes(REFERENCE_TIME s, REFERENCE_TIME e) {
        start = s;
        stop = e;
        timeStatus = S_OK;
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMediaSample) {
            *ppv = static_cast<IMediaSample*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives on the test's stack

    STDMETHODIMP GetPointer(BYTE** ppBuffer) override {
        if (FAILED(pointerResult)) return pointerResult;
        // An empty vector may have a null data(). This byte keeps the pointer valid for a sample
        // of length zero, so null comes up through nullPointer alone.
        static BYTE empty[1];
        *ppBuffer = nullPointer ? nullptr : (data.empty() ? empty : data.data());
        return S_OK;
    }
    STDMETHODIMP_(LONG) GetSize() override { return static_cast<LONG>(data.size()); }
    // Without times the outputs stay untouched. With VFW_S_NO_STOP_TIME the stop is start + 1, so
    // a start of 100 gives 101, and the status is passed on for the caller to notice.
    STDMETHODIMP GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
        if (timeStatus == VFW_E_SAMPLE_TIME_NOT_SET) return timeStatus;
        *s = start;
        if (timeStatus == VFW_S_NO_STOP_TIME) {
            *e = start + 1;
        } else {
            *e = stop;
        }
        return timeStatus;
    }
    STDMETHODIMP SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    STDMETHODIMP IsSyncPoint() override { return sync ? S_OK : S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP IsPreroll() override { return preroll ? S_OK : S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return static_cast<LONG>(data.size()); }
    STDMETHODIMP SetActualDataLength(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** mt) override {
        *mt = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP IsDiscontinuity() override { return discontinuity ? S_OK : S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
};

// An audio media type with a WAVEFORMATEX block that the test owns.
struct WaveType {
    WAVEFORMATEX wf{};
    AM_MEDIA_TYPE mt{};

    // Zero for avgBytes or blockAlign means that the value is worked out: 2 channels of 16 bits
    // give a block of 4 bytes, and at 44100 Hz 176400 bytes per second. The block size must be set
    // first, since the byte rate uses it.
    WaveType(WORD tag, WORD channels, DWORD rate, WORD bits, DWORD avgBytes = 0, WORD blockAlign = 0) {
        wf.wFormatTag = tag;
        wf.nChannels = channels;
        wf.nSamplesPerSec = rate;
        wf.wBitsPerSample = bits;
        wf.nBlockAlign = blockAlign ? blockAlign : static_cast<WORD>(channels * bits / 8);
        wf.nAvgBytesPerSec = avgBytes ? avgBytes : rate * wf.nBlockAlign;
        wf.cbSize = 0;
        mt.majortype = MEDIATYPE_Audio;
        mt.subtype = MEDIASUBTYPE_PCM;
        mt.formattype = FORMAT_WaveFormatEx;
        mt.bFixedSizeSamples = TRUE;
        mt.lSampleSize = wf.nBlockAlign;
        mt.cbFormat = sizeof(WAVEFORMATEX);
        // Points into this same object, so mt may be used as long as the WaveType lives.
        mt.pbFormat = reinterpret_cast<BYTE*>(&wf);
    }
    // A copied mt would still point to the wf of the source object.
    WaveType(const WaveType&) = delete;
};

}  // namespace muxer_test

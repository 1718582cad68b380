// Small filters, pins and COM doubles for the base class tests.
#pragma once

#include <platform/comptr.h>
#include <strmbase/strmbase.h>

#include <atomic>
#include <memory>
#include <vector>

namespace strmbase_test {

// An IUnknown on the stack that counts its references and never deletes itself.
class CountingUnknown final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
        *ppv = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    std::atomic<ULONG> refs{0};
};

// A media type with a format block of the given bytes.
CMediaType MakeType(const GUID& major, const GUID& sub, const GUID& format, std::vector<BYTE> block = {});

// A filter whose pins the test adds; the filter owns and deletes them.
class TestFilter final : public CBaseFilter {
public:
    explicit TestFilter(REFCLSID clsid = GUID_NULL);
    ~TestFilter() override;

    int GetPinCount() override { return static_cast<int>(m_pins.size()); }
    CBasePin* GetPin(int n) override {
        return n >= 0 && n < GetPinCount() ? m_pins[static_cast<size_t>(n)].get() : nullptr;
    }
    template <typename Pin, typename... Args>
    Pin* AddPin(Args&&... args) {
        HRESULT hr = S_OK;
        auto pin = std::make_unique<Pin>(this, &m_lock, &hr, std::forward<Args>(args)...);
        Pin* raw = pin.get();
        m_pins.push_back(std::move(pin));
        IncrementPinVersion();
        return raw;
    }
    void RemoveLastPin() {
        m_pins.pop_back();
        IncrementPinVersion();
    }
    CCritSec* Lock() { return &m_lock; }

    static qarn::com_ptr<TestFilter> Create(REFCLSID clsid = GUID_NULL);

private:
    CCritSec m_lock;
    std::vector<std::unique_ptr<CBasePin>> m_pins;
};

// What an input pin saw of one received sample.
struct ReceivedSample {
    LONG length;
    DWORD flags;
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
    BYTE firstByte;
};

// An input pin that accepts the listed types (all when the list is empty).
class TestInputPin final : public CBaseInputPin {
public:
    TestInputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name,
                 std::vector<CMediaType> accepted = {});

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    STDMETHODIMP ReceiveCanBlock() override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    std::vector<CMediaType> accepted;
    std::vector<CMediaType> offered;  // GetMediaType's list
    std::vector<ReceivedSample> received;
    int endOfStreams = 0;
    bool offerAllocator = true;         // GetAllocator answers VFW_E_NO_ALLOCATOR when false
    IMemAllocator* notified = nullptr;  // the allocator NotifyAllocator was given (no reference)
    HRESULT canBlock = E_NOTIMPL;       // ReceiveCanBlock's answer; E_NOTIMPL: the base class decides
    HRESULT inactiveResult = S_OK;      // Inactive fails with it when set
    int activations = 0;
    int deactivations = 0;
};

// An output pin that offers the listed types and asks for the given buffers.
class TestOutputPin final : public CBaseOutputPin {
public:
    TestOutputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name,
                  std::vector<CMediaType> offered = {});

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;

    std::vector<CMediaType> offered;
    LONG buffers = 2;
    LONG bufferSize = 4096;
    HRESULT refuseBuffers = S_OK;  // DecideBufferSize fails with it when set
};

}  // namespace strmbase_test

// Pieces shared by the test filters: reference-counted enumerators, the pin base and the
// filter-wide state.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include <platform/comptr.h>
#include <platform/dshow.h>
#include <platform/wtext.h>
#include <testfilters/MediaType.h>

namespace qarn::testfilters::detail {

void CountObject(int delta);

class PinEnumerator final : public IEnumPins {
public:
    explicit PinEnumerator(std::vector<com_ptr<IPin>> pins, size_t position = 0);
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cPins) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** ppEnum) override;

private:
    ~PinEnumerator();
    std::atomic<ULONG> refs_{1};
    std::mutex lock_;
    const std::vector<com_ptr<IPin>> pins_;
    size_t position_;  // guarded by lock_
};

class TypeEnumerator final : public IEnumMediaTypes {
public:
    explicit TypeEnumerator(std::vector<MediaType> types, size_t position = 0);
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Next(ULONG cTypes, AM_MEDIA_TYPE** ppTypes, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cTypes) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

private:
    ~TypeEnumerator();
    std::atomic<ULONG> refs_{1};
    std::mutex lock_;
    const std::vector<MediaType> types_;
    size_t position_;  // guarded by lock_
};

// What a filter shares with its pins: identity, graph, clock and state, under one lock.
struct FilterCore {
    IBaseFilter* self = nullptr;
    wstring name;
    std::recursive_mutex lock;           // the filter lock: state and connections
    IFilterGraph* graph = nullptr;       // not counted: the graph owns the filter
    IMediaEventSink* event_sink = nullptr;  // not counted, as above
    com_ptr<IReferenceClock> clock;      // guarded by lock
    std::atomic<FILTER_STATE> state{State_Stopped};
    REFERENCE_TIME start = 0;            // guarded by lock

    HRESULT QueryFilterInfo(FILTER_INFO* pInfo);
    HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName);
    HRESULT SetSyncSource(IReferenceClock* pClock);
    HRESULT GetSyncSource(IReferenceClock** pClock);
    HRESULT Notify(LONG code, LONG_PTR p1, LONG_PTR p2);
};

// The parts of IPin that input and output pins share. Counting goes to the filter.
class PinBase : public IPin {
public:
    PinBase(FilterCore* core, wstring name, PIN_DIRECTION direction);
    virtual ~PinBase() = default;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP ConnectedTo(IPin** pPin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
    STDMETHODIMP QueryId(LPWSTR* Id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;

    const wstring& name() const { return name_; }
    com_ptr<IPin> peer();  // under the filter lock
    MediaType connection_type();

protected:
    virtual bool Accepts(const AM_MEDIA_TYPE& type) = 0;
    virtual std::vector<MediaType> Offered() = 0;
    virtual HRESULT QueryOther(REFIID riid, void** ppv);

    FilterCore* const core_;
    const wstring name_;
    const PIN_DIRECTION direction_;
    com_ptr<IPin> connected_;  // guarded by core_->lock
    MediaType type_;           // guarded by core_->lock
};

}  // namespace qarn::testfilters::detail

/*
 * Provides the COM groundwork for DirectShow test filters: enumerators over pins and media types,
 * the filter's graph, clock and event state, and the common IPin answers. An enumerator works on
 * its own list under its own lock and deletes itself at the last Release. A pin has no lifetime of
 * its own: it forwards its reference count to the filter and guards its connection with the filter
 * core's recursive lock. PinBase leaves the choice of types to Accepts and Offered, and further
 * interfaces to QueryOther.
 */
#include "Internal.h"

#include <algorithm>
#include <cstring>

#include <platform/com.h>
#include <platform/result.h>
#include <testfilters/RefCount.h>

namespace qarn::testfilters {
namespace {
// Enumerators add 1 when constructed and take it off when destroyed, so a count that stays up
// after a test points to a leaked reference. It is atomic because objects can come and go on
// different threads.
std::atomic<long> g_live{0};
}  // namespace

long LiveObjects() { return g_live.load(); }

namespace detail {

void CountObject(int delta) { g_live.fetch_add(delta); }

// Enumerators -----------------------------------------------------------------------------------

PinEnumerator::PinEnumerator(std::vector<com_ptr<IPin>> pins, size_t position)
    : pins_(std::move(pins)), position_(position) {
    CountObject(1);
}
PinEnumerator::~PinEnumerator() { CountObject(-1); }

STDMETHODIMP PinEnumerator::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumPins) {
        *ppv = static_cast<IEnumPins*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}
STDMETHODIMP_(ULONG) PinEnumerator::AddRef() { return ++refs_; }
STDMETHODIMP_(ULONG) PinEnumerator::Release() {
    // The new count is kept in a local because refs_ is gone once the object has deleted itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}
STDMETHODIMP PinEnumerator::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
    if (!ppPins) return E_POINTER;
    // A caller asking for several pins must pass pcFetched, or it could not tell how many entries
    // were filled.
    if (cPins != 1 && !pcFetched) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(lock_);
    // With three pins and position 2, Next(2) fills one entry, reports 1 and returns S_FALSE.
    ULONG n = 0;
    while (n < cPins && position_ < pins_.size()) (void)pins_[position_++].copy_to(&ppPins[n++]);
    if (pcFetched) *pcFetched = n;
    return n == cPins ? S_OK : S_FALSE;
}
STDMETHODIMP PinEnumerator::Skip(ULONG cPins) {
    std::lock_guard<std::mutex> lock(lock_);
    // Comparing with what is left avoids an overflow in position_ + cPins. With three pins and
    // position 1, Skip(5) finds 2 < 5, moves to the end and returns S_FALSE.
    if (pins_.size() - position_ < cPins) {
        position_ = pins_.size();
        return S_FALSE;
    }
    position_ += cPins;
    return S_OK;
}
STDMETHODIMP PinEnumerator::Reset() {
    std::lock_guard<std::mutex> lock(lock_);
    position_ = 0;
    return S_OK;
}
STDMETHODIMP PinEnumerator::Clone(IEnumPins** ppEnum) {
    if (!ppEnum) return E_POINTER;
    // Copying the list and allocating may throw, and an exception must not cross the COM boundary.
    // The clone starts at the current position and moves independently from then on.
    try {
        std::lock_guard<std::mutex> lock(lock_);
        *ppEnum = new PinEnumerator(pins_, position_);
        return S_OK;
    }
    CATCH_RETURN()
}

TypeEnumerator::TypeEnumerator(std::vector<MediaType> types, size_t position)
    : types_(std::move(types)), position_(position) {
    CountObject(1);
}
TypeEnumerator::~TypeEnumerator() { CountObject(-1); }

STDMETHODIMP TypeEnumerator::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumMediaTypes) {
        *ppv = static_cast<IEnumMediaTypes*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}
STDMETHODIMP_(ULONG) TypeEnumerator::AddRef() { return ++refs_; }
STDMETHODIMP_(ULONG) TypeEnumerator::Release() {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}
STDMETHODIMP TypeEnumerator::Next(ULONG cTypes, AM_MEDIA_TYPE** ppTypes, ULONG* pcFetched) {
    if (!ppTypes) return E_POINTER;
    if (cTypes != 1 && !pcFetched) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(lock_);
    ULONG n = 0;
    while (n < cTypes && position_ < types_.size()) {
        // Each entry handed out is a task-memory copy that the caller has to free.
        AM_MEDIA_TYPE* copy = types_[position_].NewTaskMemCopy();
        // When a copy fails, the types already handed out still count and position_ stays on the
        // failed one, so the next call tries it again.
        if (!copy) break;
        ppTypes[n++] = copy;
        ++position_;
    }
    if (pcFetched) *pcFetched = n;
    return n == cTypes ? S_OK : S_FALSE;
}
STDMETHODIMP TypeEnumerator::Skip(ULONG cTypes) {
    std::lock_guard<std::mutex> lock(lock_);
    // Same rule as for pins: skipping past the end stops at the end and returns S_FALSE.
    if (types_.size() - position_ < cTypes) {
        position_ = types_.size();
        return S_FALSE;
    }
    position_ += cTypes;
    return S_OK;
}
STDMETHODIMP TypeEnumerator::Reset() {
    std::lock_guard<std::mutex> lock(lock_);
    position_ = 0;
    return S_OK;
}
STDMETHODIMP TypeEnumerator::Clone(IEnumMediaTypes** ppEnum) {
    if (!ppEnum) return E_POINTER;
    try {
        // The lock keeps position_ from moving while the clone is made from it.
        std::lock_guard<std::mutex> lock(lock_);
        *ppEnum = new TypeEnumerator(types_, position_);
        return S_OK;
    }
    CATCH_RETURN()
}

// Filter core -----------------------------------------------------------------------------------

HRESULT FilterCore::QueryFilterInfo(FILTER_INFO* pInfo) {
    if (!pInfo) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Clearing the struct first and copying at most MAX_FILTER_NAME - 1 characters leaves a
    // terminating zero, even when a long name is cut.
    std::memset(pInfo, 0, sizeof(*pInfo));
    const size_t n = std::min<size_t>(name.size(), MAX_FILTER_NAME - 1);
    std::memcpy(pInfo->achName, name.data(), n * sizeof(WCHAR));
    pInfo->pGraph = graph;
    // The caller receives a counted graph pointer and must release it.
    if (graph) graph->AddRef();
    return S_OK;
}

HRESULT FilterCore::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // The graph is stored without a reference, since the graph holds its filters and a count back
    // would form a cycle. A null pGraph means the filter is leaving.
    graph = pGraph;
    // Cleared first, so that after leaving, or in a graph without an event sink, Notify fails
    // instead of using the old pointer.
    event_sink = nullptr;
    if (pGraph) {
        // Kept without a count, as filters do: the graph outlives its members.
        IMediaEventSink* sink = nullptr;
        if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) && sink) {
            event_sink = sink;
            sink->Release();
        }
        // Without a name from the graph the filter keeps the one it has.
        if (pName) name = pName;
    }
    return S_OK;
}

HRESULT FilterCore::SetSyncSource(IReferenceClock* pClock) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    clock = com_ptr<IReferenceClock>(pClock);
    return S_OK;
}

HRESULT FilterCore::GetSyncSource(IReferenceClock** pClock) {
    if (!pClock) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(lock);
    return clock.copy_to(pClock);
}

HRESULT FilterCore::Notify(LONG code, LONG_PTR p1, LONG_PTR p2) {
    // Read without the filter lock: streaming threads notify while the control thread may hold it.
    IMediaEventSink* sink = event_sink;
    // The local copy makes the test and the call use the same pointer, even if JoinFilterGraph
    // changes event_sink in between. Outside a graph there is no one to notify.
    if (!sink) return E_UNEXPECTED;
    return sink->Notify(code, p1, p2);
}

// Pin base --------------------------------------------------------------------------------------

PinBase::PinBase(FilterCore* core, wstring name, PIN_DIRECTION direction)
    : core_(core), name_(std::move(name)), direction_(direction) {}

STDMETHODIMP PinBase::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPin) {
        *ppv = static_cast<IPin*>(this);
        AddRef();
        return S_OK;
    }
    // Interfaces beyond IUnknown and IPin are left to QueryOther. An override must follow the same
    // contract: add a reference on success, set *ppv to null on failure.
    return QueryOther(riid, ppv);
}

HRESULT PinBase::QueryOther(REFIID, void** ppv) {
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// The pin shares the filter's count, so holding a pin keeps its filter alive, and releasing a pin
// can destroy the whole filter.
STDMETHODIMP_(ULONG) PinBase::AddRef() { return core_->self->AddRef(); }
STDMETHODIMP_(ULONG) PinBase::Release() { return core_->self->Release(); }

// Returns a smart pointer, copied under the lock, so the caller can go on using the peer after the
// lock is released.
com_ptr<IPin> PinBase::peer() {
    std::lock_guard<std::recursive_mutex> guard(core_->lock);
    return connected_;
}

MediaType PinBase::connection_type() {
    std::lock_guard<std::recursive_mutex> guard(core_->lock);
    return type_;
}

STDMETHODIMP PinBase::ConnectedTo(IPin** pPin) {
    if (!pPin) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(core_->lock);
    *pPin = nullptr;
    // *pPin is already null here, so a caller that ignores the error code finds no stale pointer.
    if (!connected_) return VFW_E_NOT_CONNECTED;
    return connected_.copy_to(pPin);
}

STDMETHODIMP PinBase::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(core_->lock);
    // Cleared before the connection test, so an unconnected pin gives back an empty type along
    // with the error.
    std::memset(pmt, 0, sizeof(*pmt));
    if (!connected_) return VFW_E_NOT_CONNECTED;
    AM_MEDIA_TYPE* copy = type_.NewTaskMemCopy();
    if (!copy) return E_OUTOFMEMORY;
    *pmt = *copy;
    // Only the outer struct is freed. The format block it pointed to now belongs to *pmt, and the
    // caller must free it.
    CoTaskMemFree(copy);
    return S_OK;
}

STDMETHODIMP PinBase::QueryPinInfo(PIN_INFO* pInfo) {
    if (!pInfo) return E_POINTER;
    std::memset(pInfo, 0, sizeof(*pInfo));
    pInfo->pFilter = core_->self;
    // The filter pointer in the struct is counted; the caller has to release it.
    core_->self->AddRef();
    pInfo->dir = direction_;
    // One character is held back for the terminating zero left by the memset.
    const size_t n = std::min<size_t>(name_.size(), MAX_PIN_NAME - 1);
    std::memcpy(pInfo->achName, name_.data(), n * sizeof(WCHAR));
    return S_OK;
}

STDMETHODIMP PinBase::QueryDirection(PIN_DIRECTION* pPinDir) {
    if (!pPinDir) return E_POINTER;
    *pPinDir = direction_;
    return S_OK;
}

STDMETHODIMP PinBase::QueryId(LPWSTR* Id) {
    if (!Id) return E_POINTER;
    // The name doubles as the pin's id. The extra character is the terminating zero: a name of 3
    // characters needs room for 4. The caller frees the string with CoTaskMemFree.
    const size_t bytes = (name_.size() + 1) * sizeof(WCHAR);
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*Id) return E_OUTOFMEMORY;
    std::memcpy(*Id, name_.c_str(), bytes);
    return S_OK;
}

STDMETHODIMP PinBase::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    // S_FALSE is a success code, so callers must compare with S_OK; SUCCEEDED would take a refusal
    // for acceptance.
    return Accepts(*pmt) ? S_OK : S_FALSE;
}

STDMETHODIMP PinBase::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (!ppEnum) return E_POINTER;
    // Building the list and the enumerator may throw; the exception is turned into an HRESULT
    // here. The enumerator owns its list, so later changes to what the pin offers do not reach it.
    try {
        *ppEnum = new TypeEnumerator(Offered());
        return S_OK;
    }
    CATCH_RETURN()
}

STDMETHODIMP PinBase::QueryInternalConnections(IPin** apPin, ULONG* nPin) {
    (void)apPin;
    (void)nPin;
    // In DirectShow this answer means that every input pin of the filter connects to every output
    // pin.
    return E_NOTIMPL;
}

}  // namespace detail
}  // namespace qarn::testfilters

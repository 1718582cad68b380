/*
 * Holds a set of filters, connects their pins directly and moves them together between stopped,
 * paused and running. Public methods take the recursive graph_lock_ and leave the work to helpers,
 * many with names ending in Locked, which expect it to be held. A start goes through PauseLocked,
 * which settles the clock and the completion count, and then RunLocked, which works out the start
 * time. State changes visit downstream filters first. Events go through events_ without the graph
 * lock, so streaming threads can report while a state change holds it.
 */
#include "CFilterGraph.h"

#include <platform/com.h>
#include <platform/kernel.h>
#include <platform/result.h>

#include <functional>

#include "CEnumFilters.h"
#include "CSystemClock.h"
#include "Deadline.h"

namespace qarn::posix::dshow {
namespace {

// Filters are given their start time this far ahead of the clock, so that all of them are running
// before the first sample is due.
constexpr REFERENCE_TIME kRunLeadTime = 100000;  // 10 ms

void FreeEnumeratedType(AM_MEDIA_TYPE* mt) {
    if (!mt) return;
    // The format block and pUnk are released before the structure that holds their pointers.
    if (mt->cbFormat != 0 && mt->pbFormat) CoTaskMemFree(mt->pbFormat);
    if (mt->pUnk) mt->pUnk->Release();
    CoTaskMemFree(mt);
}

// Calls f(pin) for every pin of a filter until f returns false.
void ForEachPin(IBaseFilter* filter, const std::function<bool(IPin*)>& f) {
    com_ptr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.put())) || !pins) return;
    for (;;) {
        com_ptr<IPin> pin;
        ULONG fetched = 0;
        // Any result other than S_OK ends the walk, including an enumerator reporting that the
        // filter's pins have changed.
        if (pins->Next(1, pin.put(), &fetched) != S_OK || fetched != 1 || !pin) return;
        if (!f(pin.get())) return;
    }
}

PIN_DIRECTION DirectionOf(IPin* pin) {
    // The preset value stands if the pin fails without writing an answer, so such a pin counts as
    // an input.
    PIN_DIRECTION dir = PINDIR_INPUT;
    (void)pin->QueryDirection(&dir);
    return dir;
}

com_ptr<IPin> PeerOf(IPin* pin) {
    com_ptr<IPin> peer;
    if (FAILED(pin->ConnectedTo(peer.put()))) peer = nullptr;
    return peer;
}

com_ptr<IBaseFilter> FilterOf(IPin* pin) {
    com_ptr<IBaseFilter> filter;
    PIN_INFO info{};
    // QueryPinInfo returns pFilter with a reference that the caller owns; attach takes it over
    // instead of adding a second one.
    if (SUCCEEDED(pin->QueryPinInfo(&info))) filter.attach(info.pFilter);
    return filter;
}

bool SaysRenderer(IBaseFilter* filter) {
    com_ptr<IAMFilterMiscFlags> flags;
    if (FAILED(filter->QueryInterface(IID_IAMFilterMiscFlags, flags.put_void())) || !flags) return false;
    return (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER) != 0;
}

// A filter's state change result folded into the graph's: the first failure wins, else S_FALSE
// when some filter has not finished its transition.
void Fold(HRESULT& total, HRESULT hr) {
    if (FAILED(total)) return;
    if (FAILED(hr)) {
        total = hr;
    } else if (hr != S_OK) {
        total = S_FALSE;
    }
}

}  // namespace

HRESULT CFilterGraph::Create(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    try {
        // The creation reference is dropped once QueryInterface has taken its own, so a refused
        // riid also destroys the new graph.
        auto* graph = new CFilterGraph();
        const HRESULT hr = graph->QueryInterface(riid, ppv);
        graph->Release();
        return hr;
    }
    CATCH_RETURN()
}

CFilterGraph::CFilterGraph() = default;

CFilterGraph::~CFilterGraph() {
    // Filters are stopped before they are removed, so that pins are not taken apart while data
    // flows. Removing from the back spares shifting the remaining members.
    std::lock_guard<std::recursive_mutex> lock(graph_lock_);
    (void)StopLocked();
    while (!members_.empty()) (void)RemoveLocked(members_.size() - 1);
}

// IUnknown --------------------------------------------------------------------------------------

STDMETHODIMP CFilterGraph::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // The class has several bases that lead to IUnknown. Answering IID_IUnknown with the same cast
    // each time gives the graph the single identity COM requires.
    if (riid == IID_IUnknown || riid == IID_IFilterGraph || riid == IID_IGraphBuilder) {
        *ppv = static_cast<IGraphBuilder*>(this);
    } else if (riid == IID_IMediaControl || riid == IID_IDispatch) {
        *ppv = static_cast<IMediaControl*>(this);
    } else if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx) {
        *ppv = static_cast<IMediaEventEx*>(this);
    } else if (riid == IID_IMediaEventSink) {
        *ppv = static_cast<IMediaEventSink*>(this);
    } else if (riid == IID_IMediaFilter || riid == IID_IPersist) {
        *ppv = static_cast<IMediaFilter*>(this);
    } else if (riid == IID_IMediaSeeking) {
        *ppv = static_cast<IMediaSeeking*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

// Membership ------------------------------------------------------------------------------------

CFilterGraph::Member* CFilterGraph::Find(IBaseFilter* filter) {
    if (!filter) return nullptr;
    // Compare identities, so that any interface pointer of the filter finds it.
    com_ptr<IUnknown> wanted;
    if (FAILED(filter->QueryInterface(IID_IUnknown, wanted.put_void()))) return nullptr;
    for (Member& m : members_) {
        com_ptr<IUnknown> identity;
        if (m.filter.get() == filter ||
            (SUCCEEDED(m.filter->QueryInterface(IID_IUnknown, identity.put_void())) &&
             identity.get() == wanted.get()))
            return &m;
    }
    return nullptr;
}

bool CFilterGraph::InGraph(IPin* pin) {
    com_ptr<IBaseFilter> filter = FilterOf(pin);
    return filter && Find(filter.get()) != nullptr;
}

wstring CFilterGraph::UniqueName(LPCWSTR wanted, bool* renamed) {
    *renamed = false;
    // If "Mux" is taken, the next filter of that name becomes "Mux 0001", then "Mux 0002". A
    // filter without a name becomes "0001", which does not count as renamed.
    auto taken = [this](const wstring& name) {
        return std::any_of(members_.begin(), members_.end(), [&](const Member& m) { return m.name == name; });
    };
    wstring base = wanted ? wstring(wanted) : wstring();
    // Room for the terminator and a " 0000" suffix.
    if (base.size() > MAX_FILTER_NAME - 6) base.resize(MAX_FILTER_NAME - 6);
    if (!base.empty() && !taken(base)) return base;
    *renamed = !base.empty();
    // Ends by itself: the numbers give new candidates, and members_ holds a limited number of
    // names.
    for (int n = 1;; ++n) {
        WCHAR suffix[16];
        qarn::wformat(suffix, 16, base.empty() ? WSTR("%04d") : WSTR(" %04d"), n);
        wstring candidate = base + suffix;
        if (!taken(candidate)) return candidate;
    }
}

STDMETHODIMP CFilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
    if (!pFilter) return E_POINTER;
    try {
        std::lock_guard<std::recursive_mutex> lock(graph_lock_);
        if (Find(pFilter)) return E_INVALIDARG;
        bool renamed = false;
        wstring name = UniqueName(pName, &renamed);
        // The member is listed before the filter is told, so a filter that calls back into the
        // graph while joining is already found. If it refuses, the entry is taken out again.
        members_.push_back(Member{com_ptr<IBaseFilter>(pFilter), name});
        const HRESULT hr = pFilter->JoinFilterGraph(this, members_.back().name.c_str());
        if (FAILED(hr)) {
            members_.pop_back();
            return hr;
        }
        // VFW_S_DUPLICATE_NAME is a success code: the filter has joined under a changed name.
        // Callers have to test with SUCCEEDED rather than compare with S_OK.
        return renamed ? VFW_S_DUPLICATE_NAME : S_OK;
    }
    CATCH_RETURN()
}

HRESULT CFilterGraph::RemoveLocked(size_t index) {
    // This reference keeps the filter alive after its entry is erased. Erasing moves later members
    // down, so indexes and Member pointers taken earlier no longer hold.
    com_ptr<IBaseFilter> filter = members_[index].filter;
    // Pins commonly refuse to disconnect while their filter is active, so the filter is stopped
    // first.
    if (state_ != State_Stopped) (void)filter->Stop();
    // IPin::Disconnect breaks only the end it is called on, so both pins of a connection have to
    // be told.
    ForEachPin(filter.get(), [](IPin* pin) {
        if (com_ptr<IPin> peer = PeerOf(pin)) {
            (void)peer->Disconnect();
            (void)pin->Disconnect();
        }
        return true;
    });
    // A null graph tells the filter that it has left. Its result is passed on, but the entry is
    // erased either way.
    const HRESULT hr = filter->JoinFilterGraph(nullptr, nullptr);
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(index));
    return hr;
}

STDMETHODIMP CFilterGraph::RemoveFilter(IBaseFilter* pFilter) {
    if (!pFilter) return E_POINTER;
    try {
        std::lock_guard<std::recursive_mutex> lock(graph_lock_);
        Member* m = Find(pFilter);
        if (!m) return VFW_E_NOT_FOUND;
        // members_ is contiguous, so the distance from its first element is the index.
        return RemoveLocked(static_cast<size_t>(m - members_.data()));
    }
    CATCH_RETURN()
}

STDMETHODIMP CFilterGraph::EnumFilters(IEnumFilters** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    try {
        std::lock_guard<std::recursive_mutex> lock(graph_lock_);
        std::vector<com_ptr<IBaseFilter>> filters;
        for (const Member& m : members_) filters.push_back(m.filter);
        *ppEnum = new CEnumFilters(std::move(filters));
        return S_OK;
    }
    CATCH_RETURN()
}

STDMETHODIMP CFilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
    if (!pName || !ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    std::lock_guard<std::recursive_mutex> lock(graph_lock_);
    for (const Member& m : members_) {
        if (qarn::wcmp(m.name.c_str(), pName) == 0) return m.filter.copy_to(ppFilter);
    }
    return VFW_E_NOT_FOUND;
}

// Connections -----------------------------------------------------------------------------------

HRESULT CFilterGraph::CheckConnectable(IPin* out, IPin* in) {
    // Membership is tested first, so a pin from elsewhere is reported as such even while the graph
    // is running. InGraph also fails for a pin that cannot name its filter.
    if (!InGraph(out) || !InGraph(in)) return VFW_E_NOT_IN_GRAPH;
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    if (DirectionOf(out) != PINDIR_OUTPUT || DirectionOf(in) != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
    return S_OK;
}

STDMETHODIMP CFilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
    if (!ppinOut || !ppinIn) return E_POINTER;
    try {
        std::lock_guard<std::recursive_mutex> lock(graph_lock_);
        if (const HRESULT hr = CheckConnectable(ppinOut, ppinIn); hr != S_OK) return hr;
        return ppinOut->Connect(ppinIn, pmt);
    }
    CATCH_RETURN()
}

// Offers the listed types one by one until the pins agree. tried is only ever set to true here, so
// a caller can pass the same flag for several lists and learn whether any type was offered at all.
HRESULT CFilterGraph::ConnectWithTypes(IPin* out, IPin* in, IEnumMediaTypes* types, bool* tried) {
    for (;;) {
        AM_MEDIA_TYPE* mt = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &mt, &fetched) != S_OK || fetched != 1 || !mt) return VFW_E_CANNOT_CONNECT;
        *tried = true;
        const HRESULT hr = out->Connect(in, mt);
        // The type still belongs to this function after Connect returns, whatever the result.
        FreeEnumeratedType(mt);
        if (SUCCEEDED(hr)) return hr;
        // The pins may be taken meanwhile by someone else; no point trying further types then.
        if (hr == VFW_E_ALREADY_CONNECTED) return hr;
    }
}

STDMETHODIMP CFilterGraph::Connect(IPin* ppinOut, IPin* ppinIn) {
    if (!ppinOut || !ppinIn) return E_POINTER;
    try {
        std::lock_guard<std::recursive_mutex> lock(graph_lock_);
        if (const HRESULT hr = CheckConnectable(ppinOut, ppinIn); hr != S_OK) return hr;
        if (com_ptr<IPin> peer = PeerOf(ppinOut)) return VFW_E_ALREADY_CONNECTED;
        if (com_ptr<IPin> peer = PeerOf(ppinIn)) return VFW_E_ALREADY_CONNECTED;
        // Only direct connections: the output pin's types first, then the input pin's.
        bool tried = false;
        // source only supplies the list of types; the connection itself is still made from the
        // output pin to the input pin.
        for (IPin* source : {ppinOut, ppinIn}) {
            com_ptr<IEnumMediaTypes> types;
            if (FAILED(source->EnumMediaTypes(types.put())) || !types) continue;
            const HRESULT hr = ConnectWithTypes(ppinOut, ppinIn, types.get(), &tried);
            if (SUCCEEDED(hr) || hr == VFW_E_ALREADY_CONNECTED) return hr;
        }
        // Pins that list nothing may still agree on a type of their own.
        if (!tried) {
            // A null type leaves the choice to the output pin.
            const HRESULT hr = ppinOut->Connect(ppinIn, nullptr);
            if (SUCCEEDED(hr)) return hr;
        }
        return VFW_E_CANNOT_CONNECT;
    }
    CATCH_RETURN()
}

STDMETHODIMP CFilterGraph::Reconnect(IPin* ppin) {
    if (!ppin) return E_POINTER;
    // Filters call this from streaming threads; waiting for the graph lock there would deadlock
    // with a Stop that holds it while it waits for those threads.
    if (state_ != State_Stopped) return VFW_E_WRONG_STATE;
    try {
        std::lock_guard<std::recursive_mutex> lock(graph_lock_);
        com_ptr<IPin> peer = PeerOf(ppin);
        if (!peer) return VFW_E_NOT_CONNECTED;
        // Checked again under the lock, because another thread may have started the graph since
        // the first check.
        if (state_ != State_Stopped) return VFW_E_WRONG_STATE;
        IPin* out = ppin;
        IPin* in = peer.get();
        // ppin may be either end of the connection, while Connect has to be called on the output
        // pin.
        if (DirectionOf(ppin) == PINDIR_INPUT) std::swap(out, in);
        // Disconnecting drops the references that the pins hold on each other, so both are held
        // here until they are joined again.
        com_ptr<IPin> keep_out(out);
        com_ptr<IPin> keep_in(in);
        AM_MEDIA_TYPE old{};
        // Read before disconnecting, because an unconnected pin has no connection type to report.
        const bool have_old = SUCCEEDED(out->ConnectionMediaType(&old));
        auto free_old = scope_exit([&] {
            if (have_old) {
                // old lives on the stack, so only its format block and pUnk are released, not the
                // structure.
                if (old.cbFormat != 0 && old.pbFormat) CoTaskMemFree(old.pbFormat);
                if (old.pUnk) old.pUnk->Release();
            }
        });
        (void)out->Disconnect();
        (void)in->Disconnect();
        // Synchronous, unlike the documented worker thread: our callers wait for the new
        // connection anyway, and the graph is stopped.
        bool tried = false;
        for (IPin* source : {out, in}) {
            com_ptr<IEnumMediaTypes> types;
            if (FAILED(source->EnumMediaTypes(types.put())) || !types) continue;
            if (SUCCEEDED(ConnectWithTypes(out, in, types.get(), &tried))) return S_OK;
        }
        if (!tried && SUCCEEDED(out->Connect(in, nullptr))) return S_OK;
        // Put the old connection back rather than leave the pins apart.
        if (have_old && SUCCEEDED(out->Connect(in, &old))) return S_OK;
        // Reached when even the old type was refused or could not be read; the pins then stay
        // disconnected.
        return E_FAIL;
    }
    CATCH_RETURN()
}

STDMETHODIMP CFilterGraph::Disconnect(IPin* ppin) {
    if (!ppin) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(graph_lock_);
    // Affects this end only; the caller has to disconnect the other pin with a second call.
    return ppin->Disconnect();
}

STDMETHODIMP CFilterGraph::Render(IPin*) {
    return E_NOTIMPL;
}
STDMETHODIMP CFilterGraph::RenderFile(LPCWSTR, LPCWSTR) {
    return E_NOTIMPL;
}
STDMETHODIMP CFilterGraph::AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter** ppFilter) {
    if (ppFilter) *ppFilter = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP CFilterGraph::SetLogFile(DWORD_PTR) {
    return S_OK;
}
STDMETHODIMP CFilterGraph::Abort() {
    return S_OK;
}
STDMETHODIMP CFilterGraph::ShouldOperationContinue() {
    return S_OK;
}

// Graph shape -----------------------------------------------------------------------------------

std::vector<com_ptr<IBaseFilter>> CFilterGraph::DownstreamFirst() {
    // Walks depth first and appends a filter after everything it feeds. A chain of source, encoder
    // and muxer comes out as muxer, encoder, source, in whatever order the filters were added.
    std::vector<com_ptr<IBaseFilter>> order;
    std::vector<bool> visited(members_.size(), false);
    std::function<void(size_t)> visit = [&](size_t i) {
        // Marked before its pins are followed, so a loop of connections ends here instead of
        // recursing without end.
        visited[i] = true;
        ForEachPin(members_[i].filter.get(), [&](IPin* pin) {
            if (DirectionOf(pin) != PINDIR_OUTPUT) return true;
            com_ptr<IPin> peer = PeerOf(pin);
            if (!peer) return true;
            com_ptr<IBaseFilter> downstream = FilterOf(peer.get());
            // A peer whose filter is not a member of this graph is passed over.
            if (Member* m = downstream ? Find(downstream.get()) : nullptr) {
                const size_t j = static_cast<size_t>(m - members_.data());
                if (!visited[j]) visit(j);
            }
            return true;
        });
        order.push_back(members_[i].filter);
    };
    for (size_t i = 0; i < members_.size(); ++i)
        if (!visited[i]) visit(i);
    return order;
}

std::vector<com_ptr<IBaseFilter>> CFilterGraph::Renderers() {
    std::vector<com_ptr<IBaseFilter>> renderers;
    for (const Member& m : members_) {
        bool connected_in = false;
        bool connected_out = false;
        ForEachPin(m.filter.get(), [&](IPin* pin) {
            // The conditional picks which of the two flags is set; unconnected pins set neither.
            if (PeerOf(pin)) (DirectionOf(pin) == PINDIR_OUTPUT ? connected_out : connected_in) = true;
            return true;
        });
        // A filter counts if it declares itself a renderer or if it is the end of a chain, with a
        // connected input and no connected output. An unconnected filter without the flag does not
        // count.
        if (SaysRenderer(m.filter.get()) || (connected_in && !connected_out)) renderers.push_back(m.filter);
    }
    return renderers;
}

LONG CFilterGraph::CountRendererInputs() {
    LONG count = 0;
    for (const com_ptr<IBaseFilter>& filter : Renderers()) {
        ForEachPin(filter.get(), [&](IPin* pin) {
            // Counts connections, not filters: a renderer with an audio and a video input
            // connected adds 2.
            if (DirectionOf(pin) == PINDIR_INPUT && PeerOf(pin)) ++count;
            return true;
        });
    }
    return count;
}

// Clock -----------------------------------------------------------------------------------------

HRESULT CFilterGraph::SetSyncSourceLocked(IReferenceClock* clock) {
    // The remaining filters still get the clock when one refuses it. The first failure is
    // returned, but the clock is kept as the graph's choice regardless.
    HRESULT result = S_OK;
    for (const Member& m : members_) {
        const HRESULT hr = m.filter->SetSyncSource(clock);
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    clock_ = com_ptr<IReferenceClock>(clock);
    // A null clock counts as a choice too: EnsureClock then does not pick a default, and RunLocked
    // uses a start time of 0 unless the caller gives one.
    clock_chosen_ = true;
    return result;
}

STDMETHODIMP CFilterGraph::SetDefaultSyncSource() {
    try {
        std::lock_guard<std::recursive_mutex> lock(graph_lock_);
        // A renderer's clock first (it follows the device), then any filter's, then ours.
        com_ptr<IReferenceClock> clock;
        auto offer = [&](const std::vector<com_ptr<IBaseFilter>>& filters) {
            for (const auto& f : filters) {
                // The first clock found wins. The second call to offer, with all the filters,
                // therefore changes nothing if a renderer had one.
                if (clock) return;
                if (FAILED(f->QueryInterface(IID_IReferenceClock, clock.put_void()))) clock = nullptr;
            }
        };
        offer(Renderers());
        std::vector<com_ptr<IBaseFilter>> all;
        for (const Member& m : members_) all.push_back(m.filter);
        offer(all);
        if (!clock) RETURN_IF_FAILED(CSystemClock::Create(nullptr, IID_IReferenceClock, clock.put_void()));
        return SetSyncSourceLocked(clock.get());
    }
    CATCH_RETURN()
}

HRESULT CFilterGraph::EnsureClock() {
    // SetDefaultSyncSource takes graph_lock_ again, which works because the mutex is recursive.
    if (!clock_chosen_) return SetDefaultSyncSource();
    // Filters added since the clock was chosen get it too.
    for (const Member& m : members_) (void)m.filter->SetSyncSource(clock_.get());
    return S_OK;
}

STDMETHODIMP CFilterGraph::SetSyncSource(IReferenceClock* pClock) {
    std::lock_guard<std::recursive_mutex> lock(graph_lock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    return SetSyncSourceLocked(pClock);
}

STDMETHODIMP CFilterGraph::GetSyncSource(IReferenceClock** pClock) {
    if (!pClock) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(graph_lock_);
    return clock_.copy_to(pClock);
}

STDMETHODIMP CFilterGraph::GetClassID(CLSID* pClassID) {
    if (!pClassID) return E_POINTER;
    *pClassID = CLSID_FilterGraph;
    return S_OK;
}

// State -----------------------------------------------------------------------------------------

HRESULT CFilterGraph::PauseFilters() {
    HRESULT total = S_OK;
    // Downstream filters go first, so that receivers are ready before the filters feeding them
    // begin to deliver.
    for (const auto& f : DownstreamFirst()) Fold(total, f->Pause());
    return total;
}

HRESULT CFilterGraph::StopFilters() {
    HRESULT total = S_OK;
    // Here the order lets a downstream filter release an upstream thread that is blocked
    // delivering to it, before the upstream filter waits for that thread.
    for (const auto& f : DownstreamFirst()) Fold(total, f->Stop());
    return total;
}

HRESULT CFilterGraph::RunFilters(REFERENCE_TIME start) {
    HRESULT total = S_OK;
    for (const auto& f : DownstreamFirst()) Fold(total, f->Run(start));
    return total;
}

HRESULT CFilterGraph::PauseLocked() {
    if (state_ == State_Paused) return S_OK;
    if (state_ == State_Stopped) {
        RETURN_IF_FAILED(EnsureClock());
        // Set before the filters pause, since they may begin to deliver as soon as they do. A
        // pause out of running skips this and so keeps the completion state of the current run.
        events_.ResetCompletion(CountRendererInputs());
    } else if (clock_) {
        (void)clock_->GetTime(&pause_time_);
        // Marks pause_time_ as valid for RunLocked. A repeated Pause returns early above, so the
        // time of the first one stands.
        paused_from_run_ = true;
    }
    const FILTER_STATE before = state_;
    const HRESULT hr = PauseFilters();
    // Only a start from stopped is undone. After a failed pause out of running the graph counts as
    // paused, so a later Stop still reaches the filters.
    if (FAILED(hr) && before == State_Stopped) {
        // Leave nothing half started.
        (void)StopFilters();
        return hr;
    }
    state_ = State_Paused;
    return hr;
}

HRESULT CFilterGraph::RunLocked(const REFERENCE_TIME* start) {
    if (state_ == State_Running) return S_OK;
    const bool from_stopped = state_ == State_Stopped;
    HRESULT total = S_OK;
    if (from_stopped) {
        // A start from stopped passes through paused first. An S_FALSE from that step stays in
        // total and reaches the caller unless running fails.
        total = PauseLocked();
        if (FAILED(total)) return total;
    }
    if (start) {
        // A start time given by the caller is used as it stands, without lead time or correction
        // for a pause.
        start_time_ = *start;
    } else if (clock_) {
        // Resuming shifts the start by the length of the pause. Started at 1000, paused at 5000
        // and resumed at 8000, the start becomes 4000: stream time was 4000 at the pause and is
        // 4000 again now.
        REFERENCE_TIME now = 0;
        (void)clock_->GetTime(&now);
        // Resuming keeps the stream time where the pause left it.
        start_time_ = paused_from_run_ ? start_time_ + (now - pause_time_) : now + kRunLeadTime;
    } else {
        start_time_ = 0;
    }
    paused_from_run_ = false;
    const HRESULT hr = RunFilters(start_time_);
    // Some filters may already be running, so they are brought down through pause to stopped, and
    // the graph follows. StopLocked would not pause them here, because state_ does not say running
    // yet.
    if (FAILED(hr)) {
        (void)PauseFilters();
        (void)StopFilters();
        state_ = State_Stopped;
        return hr;
    }
    state_ = State_Running;
    Fold(total, hr);
    return total;
}

HRESULT CFilterGraph::StopLocked() {
    if (state_ == State_Stopped) return S_OK;
    HRESULT total = S_OK;
    // Running filters pause first, as the documented graph does, then all stop.
    if (state_ == State_Running) Fold(total, PauseFilters());
    Fold(total, StopFilters());
    state_ = State_Stopped;
    // Without this, the next start would take itself for a resume and continue the old stream
    // time.
    paused_from_run_ = false;
    // A stop that some filter has yet to finish (S_FALSE) is reported as S_OK; only failures get
    // through.
    return FAILED(total) ? total : S_OK;
}

STDMETHODIMP CFilterGraph::Run() {
    try {
        std::lock_guard<std::recursive_mutex> lock(graph_lock_);
        return RunLocked(nullptr);
    }
    CATCH_RETURN()
}

STDMETHODIMP CFilterGraph::Run(REFERENCE_TIME tStart) {
    try {
        std::lock_guard<std::recursive_mutex> lock(graph_lock_);
        return RunLocked(&tStart);
    }
    CATCH_RETURN()
}

STDMETHODIMP CFilterGraph::Pause() {
    try {
        std::lock_guard<std::recursive_mutex> lock(graph_lock_);
        return PauseLocked();
    }
    CATCH_RETURN()
}

STDMETHODIMP CFilterGraph::Stop() {
    try {
        std::lock_guard<std::recursive_mutex> lock(graph_lock_);
        return StopLocked();
    }
    CATCH_RETURN()
}

STDMETHODIMP CFilterGraph::StopWhenReady() {
    try {
        std::lock_guard<std::recursive_mutex> lock(graph_lock_);
        // A stopped graph is first paused and waited for, so that its filters complete the
        // transition, and then stopped again. A paused or running graph is stopped straight away.
        if (state_ == State_Stopped) {
            RETURN_IF_FAILED(PauseLocked());
            FILTER_STATE ignored;
            (void)GetStateLocked(INFINITE, &ignored);
        }
        return StopLocked();
    }
    CATCH_RETURN()
}

HRESULT CFilterGraph::GetStateLocked(DWORD timeout, FILTER_STATE* state) {
    *state = state_;
    // One deadline serves the whole walk, so the timeout limits the call as a whole and is not
    // granted anew to every filter.
    const Deadline deadline =
        timeout == INFINITE ? Deadline::max() : DeadlineAfter(static_cast<LONG>(timeout));
    bool intermediate = false;
    bool cant_cue = false;
    for (const Member& m : members_) {
        FILTER_STATE fs;
        const HRESULT hr = m.filter->GetState(RemainingMs(deadline), &fs);
        // The walk goes on after an unfinished filter, so that a failure further along still takes
        // precedence.
        if (hr == VFW_S_STATE_INTERMEDIATE) {
            intermediate = true;
        } else if (hr == VFW_S_CANT_CUE) {
            cant_cue = true;
        } else if (FAILED(hr)) {
            return hr;
        }
    }
    // An unfinished transition outranks a filter that cannot cue, since the final answer is not
    // known yet.
    if (intermediate) return VFW_S_STATE_INTERMEDIATE;
    return cant_cue ? VFW_S_CANT_CUE : S_OK;
}

STDMETHODIMP CFilterGraph::GetState(LONG msTimeout, OAFilterState* pfs) {
    if (!pfs) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(graph_lock_);
    FILTER_STATE fs;
    // A negative timeout waits without limit. The state goes through a local because OAFilterState
    // is a LONG and not the enumeration.
    const HRESULT hr = GetStateLocked(msTimeout < 0 ? INFINITE : static_cast<DWORD>(msTimeout), &fs);
    *pfs = fs;
    return hr;
}

STDMETHODIMP CFilterGraph::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) {
    if (!State) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(graph_lock_);
    return GetStateLocked(dwMilliSecsTimeout, State);
}

STDMETHODIMP CFilterGraph::RenderFile(BSTR) {
    return E_NOTIMPL;
}
STDMETHODIMP CFilterGraph::AddSourceFilter(BSTR, IDispatch** ppUnk) {
    if (ppUnk) *ppUnk = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP CFilterGraph::get_FilterCollection(IDispatch** ppUnk) {
    if (ppUnk) *ppUnk = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP CFilterGraph::get_RegFilterCollection(IDispatch** ppUnk) {
    if (ppUnk) *ppUnk = nullptr;
    return E_NOTIMPL;
}

// IDispatch -------------------------------------------------------------------------------------

STDMETHODIMP CFilterGraph::GetTypeInfoCount(UINT* pctinfo) {
    // Zero announces that there is no type information, in line with GetTypeInfo, GetIDsOfNames
    // and Invoke, which are not implemented.
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}
STDMETHODIMP CFilterGraph::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP CFilterGraph::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}
STDMETHODIMP CFilterGraph::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return E_NOTIMPL;
}

// Events ----------------------------------------------------------------------------------------

STDMETHODIMP CFilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    try {
        // The graph lock is left alone on purpose: filters report events from streaming threads,
        // and a Stop holding that lock may be waiting for those very threads.
        events_.Notify(EventCode, EventParam1, EventParam2);
        return S_OK;
    }
    CATCH_RETURN()
}

STDMETHODIMP CFilterGraph::GetEventHandle(OAEVENT* hEvent) {
    // The handle belongs to the event queue: a caller may wait on it but must not close it.
    if (!hEvent) return E_POINTER;
    *hEvent = reinterpret_cast<OAEVENT>(events_.Handle());
    return S_OK;
}

STDMETHODIMP CFilterGraph::GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) {
    return events_.Get(lEventCode, lParam1, lParam2, msTimeout);
}

STDMETHODIMP CFilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
    if (!pEvCode) return E_POINTER;
    *pEvCode = 0;
    // The graph lock is not taken, because the wait can be long and another thread has to be able
    // to stop the graph meanwhile.
    if (state_ != State_Running) return VFW_E_WRONG_STATE;
    return events_.WaitForCompletion(msTimeout, pEvCode);
}

STDMETHODIMP CFilterGraph::CancelDefaultHandling(LONG lEvCode) {
    events_.SetDefaultHandling(lEvCode, false);
    return S_OK;
}

STDMETHODIMP CFilterGraph::RestoreDefaultHandling(LONG lEvCode) {
    events_.SetDefaultHandling(lEvCode, true);
    return S_OK;
}

STDMETHODIMP CFilterGraph::FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) {
    // Needs no queue object: the event code and its two parameters are all that goes in.
    GraphEventQueue::FreeParams(lEvCode, lParam1, lParam2);
    return S_OK;
}

STDMETHODIMP CFilterGraph::SetNotifyWindow(OAHWND hwnd, LONG, LONG_PTR) {
    // No window messages on this platform; clearing the window is still fine.
    return hwnd == 0 ? S_OK : E_NOTIMPL;
}

STDMETHODIMP CFilterGraph::SetNotifyFlags(LONG lNoNotifyFlags) {
    return events_.SetNotifyFlags(lNoNotifyFlags);
}

STDMETHODIMP CFilterGraph::GetNotifyFlags(LONG* lplNoNotifyFlags) {
    if (!lplNoNotifyFlags) return E_POINTER;
    *lplNoNotifyFlags = events_.NotifyFlags();
    return S_OK;
}

}  // namespace qarn::posix::dshow

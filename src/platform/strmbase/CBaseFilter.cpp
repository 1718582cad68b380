/*
 * Implements the common part of a filter: identity, state, clock, graph membership and walks over
 * the pins that GetPinCount and GetPin supply. Stop, Pause and Run pass the change to connected
 * pins under m_pLock and then record it in m_State; Run goes through Pause first when starting
 * from stopped. JoinFilterGraph sets the graph and event sink that ReconnectPin and NotifyEvent
 * later use, without holding a reference to either. Register and Unregister hand the same setup
 * data to RegisterFilterSetup and differ only in a flag.
 */
#include <platform/comptr.h>
#include <platform/wtext.h>
#include <strmbase/CAutoLock.h>
#include <strmbase/CBaseFilter.h>
#include <strmbase/CBasePin.h>
#include <strmbase/CEnumPins.h>
#include <strmbase/FilterRegistration.h>
#include <strmbase/StrmbaseMacros.h>

#include <cstring>

namespace {
// The caller owns the copy and must delete[] it. A null name gives null, and a failed allocation
// throws.
WCHAR* DuplicateName(LPCWSTR name) {
    if (!name) return nullptr;
    const size_t n = qarn::wlen(name) + 1;
    auto* copy = new WCHAR[n];
    std::memcpy(copy, name, n * sizeof(WCHAR));
    return copy;
}

// Cuts the text to capacity - 1 characters to leave room for the terminator: with a capacity of
// 128, a 200-character name keeps 127. A null source gives an empty string. The capacity must be
// at least 1, or the subtraction wraps around.
void CopyTruncated(WCHAR* target, size_t capacity, LPCWSTR source) {
    size_t n = source ? qarn::wlen(source) : 0;
    if (n >= capacity) n = capacity - 1;
    if (n) std::memcpy(target, source, n * sizeof(WCHAR));
    target[n] = 0;
}
}  // namespace

CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(pName, pUnk), m_clsid(clsid), m_pLock(pLock) {}

CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT*)
    : CBaseFilter(pName, pUnk, pLock, clsid) {}

CBaseFilter::~CBaseFilter() {
    delete[] m_pName;
    if (m_pClock) m_pClock->Release();
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IBaseFilter)) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaFilter)) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    if (IsEqualIID(riid, IID_IPersist)) return GetInterface(static_cast<IPersist*>(this), ppv);
    if (IsEqualIID(riid, IID_IAMovieSetup)) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID) {
    CheckPointer(pClsID, E_POINTER);
    *pClsID = m_clsid;
    return S_OK;
}

// The timeout goes unused, because Stop, Pause and Run finish their change before they give up the
// lock and leave no intermediate state to wait for.
STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* State) {
    CheckPointer(State, E_POINTER);
    CAutoLock lock(m_pLock);
    *State = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
    CAutoLock lock(m_pLock);
    // Taking the new reference first keeps the clock alive when the same one is set again. Null
    // removes the clock.
    if (pClock) pClock->AddRef();
    if (m_pClock) m_pClock->Release();
    m_pClock = pClock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
    CheckPointer(pClock, E_POINTER);
    CAutoLock lock(m_pLock);
    *pClock = m_pClock;
    if (m_pClock) m_pClock->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    HRESULT hr = S_OK;
    if (m_State != State_Stopped) {
        for (int c = GetPinCount(), i = 0; i < c; ++i) {
            CBasePin* pin = GetPin(i);
            // Unconnected pins are skipped; a base input or output pin without an allocator would
            // answer Inactive with VFW_E_NO_ALLOCATOR.
            if (!pin || !pin->IsConnected()) continue;
            // Every pin is deactivated even when one fails; the first failure is reported.
            const HRESULT hrPin = pin->Inactive();
            if (FAILED(hrPin) && SUCCEEDED(hr)) hr = hrPin;
        }
    }
    // Recorded even when a pin failed, so the filter counts as stopped whatever hr says.
    m_State = State_Stopped;
    return hr;
}

STDMETHODIMP CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    // Pins are activated only on the way up from stopped; pausing a running filter changes just
    // the state.
    if (m_State == State_Stopped) {
        for (int c = GetPinCount(), i = 0; i < c; ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected()) continue;
            RETURN_IF_FAILED(pin->Active());
        }
    }
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(m_pLock);
    m_tStart = tStart;
    // Pause takes m_pLock again on the same thread, so the lock has to be recursive. It activates
    // the connected pins before the first of them gets Run.
    if (m_State == State_Stopped) RETURN_IF_FAILED(Pause());
    for (int c = GetPinCount(), i = 0; i < c; ++i) {
        CBasePin* pin = GetPin(i);
        if (!pin || !pin->IsConnected()) continue;
        RETURN_IF_FAILED(pin->Run(tStart));
    }
    m_State = State_Running;
    return S_OK;
}

HRESULT CBaseFilter::StreamTime(CRefTime& rtStream) {
    CAutoLock lock(m_pLock);
    if (!m_pClock) return VFW_E_NO_CLOCK;
    REFERENCE_TIME now = 0;
    RETURN_IF_FAILED(m_pClock->GetTime(&now));
    // Stream time counts from the start time given to Run, in 100 ns units: a clock at 5,000,000
    // with a start of 3,000,000 gives 2,000,000, or 0.2 seconds.
    rtStream = now - m_tStart.m_time;
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
    CheckPointer(ppEnum, E_POINTER);
    *ppEnum = nullptr;
    try {
        auto* e = new CEnumPins(this, nullptr);
        // This reference belongs to the caller.
        e->AddRef();
        *ppEnum = e;
        return S_OK;
    }
    CATCH_RETURN()
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    CheckPointer(ppPin, E_POINTER);
    *ppPin = nullptr;
    CheckPointer(Id, E_POINTER);
    CAutoLock lock(m_pLock);
    for (int c = GetPinCount(), i = 0; i < c; ++i) {
        CBasePin* pin = GetPin(i);
        // The pin's name serves as its identifier. With duplicate names the lowest index wins, and
        // a pin without a name cannot be found.
        if (pin && pin->Name() && qarn::wcmp(pin->Name(), Id) == 0) {
            *ppPin = pin;
            pin->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
    CheckPointer(pInfo, E_POINTER);
    CAutoLock lock(m_pLock);
    CopyTruncated(pInfo->achName, MAX_FILTER_NAME, m_pName);
    pInfo->pGraph = m_pGraph;
    // The caller must release this reference, although the filter itself holds none on the graph.
    if (m_pGraph) m_pGraph->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
    CAutoLock lock(m_pLock);
    WCHAR* name = nullptr;
    try {
        // Copied before any member changes, so a failed allocation leaves the old graph, sink and
        // name in place.
        name = DuplicateName(pName);
    }
    CATCH_RETURN()
    m_pGraph = pGraph;
    IMediaEventSink* sink = nullptr;
    if (m_pGraph) {
        // The sink lives as long as the graph; holding a reference would keep the graph alive.
        if (SUCCEEDED(m_pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) && sink)
            sink->Release();
        else
            sink = nullptr;
    }
    // Pairs with the acquire load in NotifyEvent, which reads the sink without taking m_pLock.
    // When the filter leaves its graph, pGraph is null and so is the sink stored here.
    m_pSink.store(sink, std::memory_order_release);
    delete[] m_pName;
    m_pName = name;
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
    if (pVendorInfo) *pVendorInfo = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CBaseFilter::Register() {
    const AMOVIESETUP_FILTER* setup = GetSetupData();
    // Without setup data there is nothing to register, which counts as success.
    if (!setup) return S_FALSE;
    return RegisterFilterSetup(setup, TRUE);
}

STDMETHODIMP CBaseFilter::Unregister() {
    const AMOVIESETUP_FILTER* setup = GetSetupData();
    if (!setup) return S_FALSE;
    return RegisterFilterSetup(setup, FALSE);
}

HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    IMediaEventSink* sink = m_pSink.load(std::memory_order_acquire);
    if (!sink) return E_NOTIMPL;
    // The caller's second parameter is replaced for EC_COMPLETE, so that the graph learns which
    // filter has finished.
    if (EventCode == EC_COMPLETE) EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return sink->Notify(EventCode, EventParam1, EventParam2);
}

HRESULT CBaseFilter::ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt) {
    if (!m_pGraph) return E_NOINTERFACE;
    // ReconnectEx can carry the proposed media type; the fallback to Reconnect has no parameter
    // for it, so pmt is dropped there.
    qarn::com_ptr<IFilterGraph2> graph2;
    if (SUCCEEDED(m_pGraph->QueryInterface(IID_IFilterGraph2, graph2.put_void())) && graph2)
        return graph2->ReconnectEx(pPin, pmt);
    return m_pGraph->Reconnect(pPin);
}

LONG CBaseFilter::GetPinVersion() {
    return m_PinVersion.load(std::memory_order_acquire);
}

void CBaseFilter::IncrementPinVersion() {
    // Anyone who kept an earlier value can tell from the difference that the pins have changed.
    m_PinVersion.fetch_add(1, std::memory_order_acq_rel);
}

/*
 * Connects a filter's pin to a pin of another filter and keeps what the link needs: the peer, the
 * agreed media type and the segment times. Connect starts from this side and goes through
 * AgreeMediaType, which leads directly or by way of TryMediaTypes to AttemptConnection; that calls
 * ReceiveConnection on the peer, and a CBasePin there runs the matching half. Both halves store
 * the peer before SetMediaType and CompleteConnect, and drop it again on failure. Connecting and
 * disconnecting run under m_pLock, which is handed in by the creator.
 */
#include <platform/comptr.h>
#include <platform/wtext.h>
#include <strmbase/CAutoLock.h>
#include <strmbase/CBaseFilter.h>
#include <strmbase/CBasePin.h>
#include <strmbase/CEnumMediaTypes.h>
#include <strmbase/MediaTypeFunctions.h>
#include <strmbase/StrmbaseMacros.h>

#include <cstring>
#include <new>

namespace {
// A refusal that says nothing specific becomes the documented "type not accepted".
HRESULT RefusalCode(HRESULT hr) {
    // S_FALSE from CheckMediaType also ends up here: it counts as success to SUCCEEDED, yet must
    // reach the caller as a failure. Codes such as E_OUTOFMEMORY pass through unchanged.
    return (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
}
}  // namespace

CBasePin::CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr), m_dir(dir), m_pLock(pLock), m_pFilter(pFilter) {
    if (pName) {
        // The count includes the terminator, so the name Out takes 4 WCHARs. If the allocation
        // fails, m_pName stays null, which QueryPinInfo and QueryId treat as an empty name.
        const size_t n = qarn::wlen(pName) + 1;
        m_pName = new (std::nothrow) WCHAR[n];
        if (m_pName)
            std::memcpy(m_pName, pName, n * sizeof(WCHAR));
        else if (phr)
            *phr = E_OUTOFMEMORY;
    }
}

CBasePin::~CBasePin() {
    delete[] m_pName;
    if (m_Connected) m_Connected->Release();
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IPin)) return GetInterface(static_cast<IPin*>(this), ppv);
    if (IsEqualIID(riid, IID_IQualityControl)) return GetInterface(static_cast<IQualityControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A reference on the pin is a reference on its filter, so holding a pin keeps the filter alive.
// m_pFilter must be valid whenever the pin is referenced.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() {
    return m_pFilter->AddRef();
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() {
    return m_pFilter->Release();
}

BOOL CBasePin::IsStopped() {
    return m_pFilter->IsStopped();
}

// A null pmt leaves the type open; AgreeMediaType then goes through the type lists of both pins.
STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    CheckPointer(pReceivePin, E_POINTER);
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
    return AgreeMediaType(pReceivePin, static_cast<const CMediaType*>(pmt));
}

HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
    HRESULT hr = CheckConnect(pReceivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(pmt);
    // Nothing but S_OK accepts the type. S_FALSE takes the other branch, where RefusalCode turns
    // it into a failure.
    if (hr == S_OK) {
        // The peer is stored with its reference first, so that SetMediaType, the peer's
        // ReceiveConnection and CompleteConnect already find this pin connected.
        m_Connected = pReceivePin;
        m_Connected->AddRef();
        hr = SetMediaType(pmt);
        if (SUCCEEDED(hr)) {
            hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
            if (SUCCEEDED(hr)) {
                hr = CompleteConnect(pReceivePin);
                if (SUCCEEDED(hr)) return hr;
                // The receiver accepted; tell it the connection is off.
                pReceivePin->Disconnect();
            }
        }
        m_Connected->Release();
        m_Connected = nullptr;
    } else {
        hr = RefusalCode(hr);
    }
    BreakConnect();
    return hr;
}

// Offers the listed types one by one until a connection succeeds. With a null pmt each type is
// tried; otherwise MatchesPartial filters them, and a type that does not fit counts as
// VFW_E_NO_ACCEPTABLE_TYPES.
HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
    RETURN_IF_FAILED(pEnum->Reset());
    HRESULT hrFirstFailure = S_OK;
    for (;;) {
        AM_MEDIA_TYPE* candidate = nullptr;
        ULONG fetched = 0;
        const HRESULT hr = pEnum->Next(1, &candidate, &fetched);
        // The end of the list and a failing enumerator both stop the loop; the result then rests
        // on the attempts made so far.
        if (hr != S_OK || fetched != 1 || !candidate) {
            if (candidate) DeleteMediaType(candidate);
            break;
        }
        const CMediaType* type = static_cast<const CMediaType*>(candidate);
        HRESULT hrAttempt = VFW_E_NO_ACCEPTABLE_TYPES;
        if (!pmt || type->MatchesPartial(pmt)) hrAttempt = AttemptConnection(pReceivePin, type);
        DeleteMediaType(candidate);
        if (SUCCEEDED(hrAttempt)) return hrAttempt;
        // Keep the first specific reason so that the caller can see why nothing fitted.
        if (SUCCEEDED(hrFirstFailure) && hrAttempt != VFW_E_NO_ACCEPTABLE_TYPES && hrAttempt != E_FAIL &&
            hrAttempt != VFW_E_TYPE_NOT_ACCEPTED && hrAttempt != E_INVALIDARG)
            hrFirstFailure = hrAttempt;
    }
    // If the attempts give E_FAIL, VFW_E_NOT_STOPPED and E_OUTOFMEMORY in turn, the result is
    // VFW_E_NOT_STOPPED: the first code is too general to keep and the third comes too late.
    return FAILED(hrFirstFailure) ? hrFirstFailure : VFW_E_NO_ACCEPTABLE_TYPES;
}

// A fully specified type gets a single attempt with no fallback. A null or partial one is matched
// against the list of one pin and then of the other.
HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
    if (pmt && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);

    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // With m_bTryMyTypesFirst true, attempt 0 gives true and uses this pin's list, and attempt
        // 1 gives false and uses the peer's. With the flag false the two swap.
        const bool mine = (attempt == 0) == m_bTryMyTypesFirst;
        qarn::com_ptr<IEnumMediaTypes> types;
        const HRESULT hrEnum = mine ? EnumMediaTypes(types.put()) : pReceivePin->EnumMediaTypes(types.put());
        // A pin that cannot list its types is passed over, so the other list still gets its turn.
        if (FAILED(hrEnum) || !types) continue;
        const HRESULT hr = TryMediaTypes(pReceivePin, pmt, types.get());
        if (SUCCEEDED(hr)) return S_OK;
        // A specific failure from the second list replaces one from the first.
        if (hr != VFW_E_NO_ACCEPTABLE_TYPES) hrFailure = hr;
    }
    return hrFailure;
}

// Answers the call that AttemptConnection makes on the receiving pin. The type is taken or refused
// as it stands, with no search for another, and a null pmt is an error here, unlike in Connect.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
    CheckPointer(pConnector, E_POINTER);
    CheckPointer(pmt, E_POINTER);
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;

    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    const CMediaType* type = static_cast<const CMediaType*>(pmt);
    hr = CheckMediaType(type);
    if (hr != S_OK) {
        BreakConnect();
        return RefusalCode(hr);
    }
    m_Connected = pConnector;
    m_Connected->AddRef();
    hr = SetMediaType(type);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pConnector);
        if (SUCCEEDED(hr)) return S_OK;
    }
    // The connector is not called back: it learns of the failure from the return code and undoes
    // its own half.
    m_Connected->Release();
    m_Connected = nullptr;
    BreakConnect();
    return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

// Leaves out the stopped check that Disconnect makes, so a direct caller has to decide whether the
// link may be broken now. Disconnect already holds m_pLock when it calls this, so the lock must
// allow nested entry by one thread. S_FALSE means that nothing was connected.
HRESULT CBasePin::DisconnectInternal() {
    CAutoLock lock(m_pLock);
    if (!m_Connected) return S_FALSE;
    // If BreakConnect fails, the peer and its reference stay, and the pin remains connected.
    RETURN_IF_FAILED(BreakConnect());
    m_Connected->Release();
    m_Connected = nullptr;
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin) {
    CheckPointer(pPin, E_POINTER);
    CAutoLock lock(m_pLock);
    *pPin = m_Connected;
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    // The caller receives its own reference and has to release it.
    m_Connected->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    CheckPointer(pmt, E_POINTER);
    CAutoLock lock(m_pLock);
    if (m_Connected) return CopyMediaType(pmt, &m_mt);
    // The caller's record is filled as an empty type; it owns nothing.
    *pmt = AM_MEDIA_TYPE{};
    pmt->bFixedSizeSamples = TRUE;
    pmt->lSampleSize = 1;
    return VFW_E_NOT_CONNECTED;
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
    CheckPointer(pInfo, E_POINTER);
    pInfo->pFilter = m_pFilter;
    // The filter pointer in PIN_INFO carries a reference that the caller must release.
    if (m_pFilter) m_pFilter->AddRef();
    size_t n = m_pName ? qarn::wlen(m_pName) : 0;
    // MAX_PIN_NAME is 128 and counts the terminator, so a name of 200 characters is cut to 127.
    if (n >= MAX_PIN_NAME) n = MAX_PIN_NAME - 1;
    if (n) std::memcpy(pInfo->achName, m_pName, n * sizeof(WCHAR));
    pInfo->achName[n] = 0;
    pInfo->dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
    CheckPointer(pPinDir, E_POINTER);
    *pPinDir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) {
    CheckPointer(Id, E_POINTER);
    static const WCHAR empty[] = {0};
    return AMGetWideString(m_pName ? m_pName : empty, Id);
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    CheckPointer(pmt, E_POINTER);
    const HRESULT hr = CheckMediaType(static_cast<const CMediaType*>(pmt));
    // A refusal comes back as S_FALSE, which is a success code, so callers must compare with S_OK.
    return FAILED(hr) ? S_FALSE : hr;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    CheckPointer(ppEnum, E_POINTER);
    *ppEnum = nullptr;
    try {
        auto* e = new CEnumMediaTypes(this, nullptr);
        e->AddRef();
        *ppEnum = e;
        return S_OK;
    }
    CATCH_RETURN()
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) {
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::EndOfStream() {
    return S_OK;
}

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter*, Quality) {
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc) {
    CAutoLock lock(m_pLock);
    // The sink is kept without a reference: it has to stay alive until SetSink replaces or clears
    // it.
    m_pQSink = piqc;
    return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) {
    CheckPointer(pmt, E_POINTER);
    return m_mt.Set(*pmt);
}

HRESULT CBasePin::CheckConnect(IPin* pPin) {
    CheckPointer(pPin, E_POINTER);
    PIN_DIRECTION dir;
    RETURN_IF_FAILED(pPin->QueryDirection(&dir));
    // An input pin pairs with an output pin, so a peer of the same direction is turned away.
    return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

// An override must cope with a call when no link was made: AttemptConnection and ReceiveConnection
// also call it after CheckConnect has failed. On their failure paths m_Connected is already null,
// while in DisconnectInternal it still holds the peer.
HRESULT CBasePin::BreakConnect() {
    return S_OK;
}

// Runs with the peer stored and the type set. A failure returned here makes the caller undo the
// connection.
HRESULT CBasePin::CompleteConnect(IPin*) {
    return S_OK;
}

// CEnumMediaTypes::Next stops at any result other than S_OK, so a pin that does not override this
// lists no types.
HRESULT CBasePin::GetMediaType(int, CMediaType*) {
    return E_UNEXPECTED;
}

LONG CBasePin::GetMediaTypeVersion() {
    return m_TypeVersion.load(std::memory_order_acquire);
}

// Puts existing enumerators out of sync: their Next, Skip and Clone fail until Reset reads the new
// number.
void CBasePin::IncrementTypeVersion() {
    m_TypeVersion.fetch_add(1, std::memory_order_acq_rel);
}

HRESULT CBasePin::Active() {
    return S_OK;
}

HRESULT CBasePin::Inactive() {
    return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME) {
    return S_OK;
}

/*
 * Lists a filter's pins from a position, a pin count and a pin version taken when the enumerator
 * is made or reset. Next, Skip and Clone compare the version with the filter's and fail once it
 * differs, so a caller has to Reset and start again. The enumerator keeps the filter alive through
 * a reference of its own.
 */
#include <strmbase/CBaseFilter.h>
#include <strmbase/CBasePin.h>
#include <strmbase/CEnumPins.h>
#include <strmbase/StrmbaseMacros.h>

CEnumPins::CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins) : CBaseObject(nullptr), m_pFilter(pFilter) {
    m_pFilter->AddRef();
    if (pEnumPins) {
        m_Position = pEnumPins->m_Position;
        // The clone copies the stored count and version instead of reading the filter again, so
        // both enumerators describe the same set of pins.
        m_PinCount = pEnumPins->m_PinCount;
        m_Version = pEnumPins->m_Version;
    } else {
        m_PinCount = m_pFilter->GetPinCount();
        m_Version = m_pFilter->GetPinVersion();
    }
}

CEnumPins::~CEnumPins() {
    m_pFilter->Release();
}

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IEnumPins) || IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IEnumPins*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumPins::AddRef() {
    return static_cast<ULONG>(m_cRef.fetch_add(1) + 1);
}

STDMETHODIMP_(ULONG) CEnumPins::Release() {
    const LONG count = m_cRef.fetch_sub(1) - 1;
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

bool CEnumPins::AreWeOutOfSync() const {
    return m_pFilter->GetPinVersion() != m_Version;
}

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
    CheckPointer(ppPins, E_POINTER);
    if (pcFetched)
        *pcFetched = 0;
    else if (cPins > 1)
        return E_INVALIDARG;
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;

    ULONG fetched = 0;
    while (fetched < cPins && m_Position < m_PinCount) {
        CBasePin* pin = m_pFilter->GetPin(m_Position++);
        if (!pin) break;  // fewer pins than counted: the set changed without a version change
        ppPins[fetched] = pin;
        // This reference is for the caller, who has to release each pin returned.
        pin->AddRef();
        ++fetched;
    }
    if (pcFetched) *pcFetched = fetched;
    // Asking for 3 pins with 2 left returns S_FALSE with two slots filled; those pins still have
    // to be released.
    return fetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    // Next and Skip keep the position from passing the count, so the difference does not wrap in
    // the unsigned cast. With 4 pins and position 1, three are left: Skip(3) reaches 4 and
    // succeeds, while Skip(5) also stops at 4 but returns S_FALSE.
    const ULONG left = static_cast<ULONG>(m_PinCount - m_Position);
    if (cPins > left) {
        m_Position = m_PinCount;
        return S_FALSE;
    }
    m_Position += static_cast<int>(cPins);
    return S_OK;
}

// Picks up the filter's present pins, which makes an out-of-sync enumerator usable again.
STDMETHODIMP CEnumPins::Reset() {
    m_Version = m_pFilter->GetPinVersion();
    m_PinCount = m_pFilter->GetPinCount();
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
    CheckPointer(ppEnum, E_POINTER);
    *ppEnum = nullptr;
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    try {
        auto* e = new CEnumPins(m_pFilter, this);
        e->AddRef();
        *ppEnum = e;
        return S_OK;
    }
    CATCH_RETURN()
}

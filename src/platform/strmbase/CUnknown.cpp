/*
 * Supplies COM reference counting and identity for objects that may be aggregated. m_pUnknown
 * points to the outer object if there is one, otherwise to m_inner, while the NonDelegating
 * methods act on this object alone.
 */
#include <strmbase/CUnknown.h>
#include <strmbase/StrmbaseMacros.h>

CUnknown::CUnknown(LPCTSTR name, LPUNKNOWN outer)
    : CBaseObject(name), m_pUnknown(outer ? outer : static_cast<LPUNKNOWN>(&m_inner)) {}

CUnknown::CUnknown(LPCTSTR name, LPUNKNOWN outer, HRESULT*) : CUnknown(name, outer) {}

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IUnknown)) {
        return GetInterface(&m_inner, ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(m_cRef.fetch_add(1, std::memory_order_relaxed) + 1);
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
    // Acquire-release ordering makes writes by other threads before their own release visible to
    // the destructor.
    const LONG count = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
        // A destructor that takes and drops a reference to itself must not delete twice.
        m_cRef.store(1, std::memory_order_relaxed);
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count > 0 ? count : 1);
}

STDAPI GetInterface(LPUNKNOWN pUnk, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    *ppv = pUnk;
    if (pUnk) pUnk->AddRef();
    return S_OK;
}

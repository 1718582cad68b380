/*
 * Creates COM objects from a CFactoryTemplate and counts server locks. CreateInstance lets the
 * template build the object, then queries it for the requested interface, so that the caller ends
 * up with the one reference that remains. The lock count is shared by the factories of the module,
 * and IsLocked reports it.
 */
#include <strmbase/CClassFactory.h>
#include <strmbase/CUnknown.h>
#include <strmbase/StrmbaseMacros.h>

namespace {
std::atomic<LONG> g_serverLocks{0};
}

CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate)
    : CBaseObject(nullptr), m_pTemplate(pTemplate) {}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() {
    return static_cast<ULONG>(m_cRef.fetch_add(1) + 1);
}

STDMETHODIMP_(ULONG) CClassFactory::Release() {
    // The new count is kept in a local because the member is gone once the object deletes itself.
    const LONG count = m_cRef.fetch_sub(1) - 1;
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** pv) {
    CheckPointer(pv, E_POINTER);
    *pv = nullptr;
    // An aggregated object must first be asked for IUnknown, since the outer object needs its
    // inner, non-delegating one.
    if (pUnkOuter && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    try {
        HRESULT hr = S_OK;
        CUnknown* object = m_pTemplate->CreateInstance(pUnkOuter, &hr);
        if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
        if (FAILED(hr)) {
            // No reference has been taken yet, so the object is deleted directly.
            delete object;
            return hr;
        }
        // The temporary reference makes a failed query delete the object.
        object->NonDelegatingAddRef();
        // The non-delegating calls act on the object itself; with an outer object, the ordinary
        // ones would go to that instead.
        hr = object->NonDelegatingQueryInterface(riid, pv);
        object->NonDelegatingRelease();
        return hr;
    }
    CATCH_RETURN()
}

STDMETHODIMP CClassFactory::LockServer(BOOL fLock) {
    if (fLock)
        g_serverLocks.fetch_add(1);
    else
        g_serverLocks.fetch_sub(1);
    return S_OK;
}

BOOL CClassFactory::IsLocked() {
    return g_serverLocks.load() > 0;
}

// The class object of one factory template entry.
#pragma once

#include <platform/com.h>
#include <strmbase/CBaseObject.h>
#include <strmbase/CFactoryTemplate.h>

#include <atomic>

class CClassFactory final : public IClassFactory, public CBaseObject {
public:
    explicit CClassFactory(const CFactoryTemplate* pTemplate);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // An aggregated object must be asked for IID_IUnknown (CLASS_E_NOAGGREGATION otherwise).
    STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** pv) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

    // True while a LockServer(TRUE) is outstanding.
    static BOOL IsLocked();

private:
    std::atomic<LONG> m_cRef{0};
    const CFactoryTemplate* const m_pTemplate;
};

#include <strmbase/CBaseObject.h>
#include <strmbase/CClassFactory.h>
#include <strmbase/FilterRegistration.h>
#include <strmbase/ModuleEntry.h>
#include <strmbase/StrmbaseMacros.h>

#include <new>

HRESULT ModuleGetClassObject(const CFactoryTemplate* templates, int count, REFCLSID rclsid, REFIID riid,
                             void** ppv) {
    CheckPointer(ppv, E_POINTER);
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
    for (int i = 0; i < count; ++i) {
        if (!templates[i].IsClassID(rclsid)) continue;
        auto* factory = new (std::nothrow) CClassFactory(&templates[i]);
        if (!factory) return E_OUTOFMEMORY;
        factory->AddRef();
        *ppv = static_cast<IClassFactory*>(factory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ModuleCanUnloadNow() {
    return (CClassFactory::IsLocked() || CBaseObject::ObjectsActive() > 0) ? S_FALSE : S_OK;
}

void ModuleInitClasses(const CFactoryTemplate* templates, int count, BOOL bLoading) {
    for (int i = 0; i < count; ++i)
        if (templates[i].m_lpfnInit) templates[i].m_lpfnInit(bLoading, templates[i].m_ClsID);
}

HRESULT ModuleRegisterServer(const CFactoryTemplate* templates, int count, LPCWSTR modulePath,
                             BOOL bRegister) {
    CheckPointer(modulePath, E_POINTER);
    HRESULT hr = S_OK;
    if (bRegister) {
        for (int i = 0; i < count && SUCCEEDED(hr); ++i)
            if (templates[i].m_ClsID)
                hr = AMovieSetupRegisterServer(*templates[i].m_ClsID, templates[i].m_Name, modulePath);
        if (FAILED(hr)) return hr;
    }
    const HRESULT hrInit = CoInitialize(nullptr);
    for (int i = 0; i < count && SUCCEEDED(hr); ++i) {
        const AMOVIESETUP_FILTER* setup = templates[i].m_pAMovieSetup_Filter;
        if (!setup) continue;
        hr = RegisterFilterSetup(setup, bRegister);
        // A mapper that finds no key to open has nothing to undo or to add to.
        if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) hr = S_OK;
    }
    // The mapper has been released: the modules it came from may go now.
    CoFreeUnusedLibraries();
    if (SUCCEEDED(hrInit)) CoUninitialize();
    // A filter that is still registered keeps the class keys it is created through.
    if (!bRegister && SUCCEEDED(hr)) {
        // Every class goes even when one of them fails; the first failure is reported.
        for (int i = 0; i < count; ++i) {
            if (!templates[i].m_ClsID) continue;
            const HRESULT hrServer = AMovieSetupUnregisterServer(*templates[i].m_ClsID);
            if (FAILED(hrServer) && SUCCEEDED(hr)) hr = hrServer;
        }
    }
    return hr;
}

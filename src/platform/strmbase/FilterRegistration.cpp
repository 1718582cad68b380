/*
 * Writes and removes the registry entries through which COM finds a class and DirectShow finds a
 * filter. The server functions handle the class key under CLSID directly. The filter functions go
 * through a filter mapper, and RegisterFilterSetup picks which mapper interface to use. On
 * registration both filter paths unregister first, so repeating it replaces the earlier entry.
 */
#include <platform/comptr.h>
#include <platform/registry.h>
#include <platform/wtext.h>
#include <strmbase/FilterRegistration.h>
#include <strmbase/StrmbaseMacros.h>

namespace {
// "Not there" answers of an unregistration are success: the goal is reached.
bool IsMissing(HRESULT hr) {
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) ||
           hr == VFW_E_NOT_FOUND;
}

HRESULT SetStringValue(HKEY key, LPCWSTR name, LPCWSTR value) {
    // The size is in bytes and includes the terminator, as REG_SZ data requires; three characters
    // give four WCHARs.
    const DWORD bytes = static_cast<DWORD>((qarn::wlen(value) + 1) * sizeof(WCHAR));
    const LSTATUS status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes);
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<unsigned long>(status));
}

// An existing key is opened rather than refused, so registering again overwrites its values. On
// success the caller must close the key.
HRESULT CreateKey(HKEY parent, LPCWSTR path, HKEY* key) {
    const LSTATUS status =
        RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, key, nullptr);
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<unsigned long>(status));
}

qarn::wstring ClassKeyPath(REFCLSID clsid) {
    // A GUID in braces takes 38 characters plus the terminator, so 40 is enough.
    WCHAR text[40];
    StringFromGUID2(clsid, text, 40);
    return qarn::wstring(WSTR("CLSID\\")) + text;
}
}  // namespace

HRESULT AMovieSetupRegisterServer(CLSID clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                                  LPCWSTR szThreadingModel, LPCWSTR szServerType) {
    CheckPointer(szFileName, E_POINTER);
    // Building the path string can throw when memory runs out, hence the try block in a function
    // that reports by HRESULT.
    try {
        const qarn::wstring path = ClassKeyPath(clsServer);
        HKEY classKey = nullptr;
        RETURN_IF_FAILED(CreateKey(HKEY_CLASSES_ROOT, path.c_str(), &classKey));
        // Declared right after the key is opened, so the early returns below close it too. The
        // server key, guarded later, is closed first.
        qarn::scope_exit closeClass([&] { RegCloseKey(classKey); });
        static const WCHAR empty[] = {0};
        // A null name sets the key's default value, here the description of the class.
        RETURN_IF_FAILED(SetStringValue(classKey, nullptr, szDescription ? szDescription : empty));

        HKEY serverKey = nullptr;
        RETURN_IF_FAILED(
            CreateKey(classKey, szServerType ? szServerType : WSTR("InprocServer32"), &serverKey));
        qarn::scope_exit closeServer([&] { RegCloseKey(serverKey); });
        RETURN_IF_FAILED(SetStringValue(serverKey, nullptr, szFileName));
        if (szThreadingModel)
            RETURN_IF_FAILED(SetStringValue(serverKey, WSTR("ThreadingModel"), szThreadingModel));
        return S_OK;
    }
    CATCH_RETURN()
}

HRESULT AMovieSetupUnregisterServer(CLSID clsServer) {
    try {
        const qarn::wstring path = ClassKeyPath(clsServer);
        // The whole tree goes, including the server subkey with its ThreadingModel. A key that
        // does not exist counts as removed, so unregistering twice succeeds.
        const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
        if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return S_OK;
        return HRESULT_FROM_WIN32(static_cast<unsigned long>(status));
    }
    CATCH_RETURN()
}

HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* psetupdata, IFilterMapper2* pIFM2,
                                   BOOL bRegister) {
    CheckPointer(psetupdata, E_POINTER);
    CheckPointer(pIFM2, E_POINTER);
    CheckPointer(psetupdata->clsID, E_POINTER);
    // No category: the mapper's default, the DirectShow filter category the filter is listed in.
    const HRESULT hrRemove = pIFM2->UnregisterFilter(nullptr, nullptr, *psetupdata->clsID);
    // When unregistering, the answer of the removal is the result; when registering, it is
    // ignored.
    if (!bRegister) return IsMissing(hrRemove) ? S_OK : hrRemove;
    // The earlier registration went first (whatever it answered), so that no value of an older
    // version survives in the instance key.
    REGFILTER2 rf2{};
    // Version 1 selects the cPins and rgPins members of the structure's union, which are filled
    // below.
    rf2.dwVersion = 1;
    rf2.dwMerit = psetupdata->dwMerit;
    rf2.cPins = psetupdata->nPins;
    rf2.rgPins = psetupdata->lpPin;
    return pIFM2->RegisterFilter(*psetupdata->clsID, psetupdata->strName, nullptr,
                                 &CLSID_LegacyAmFilterCategory, nullptr, &rf2);
}

HRESULT AMovieSetupRegisterFilter(const AMOVIESETUP_FILTER* psetupdata, IFilterMapper* pIFM, BOOL bRegister) {
    CheckPointer(psetupdata, E_POINTER);
    CheckPointer(pIFM, E_POINTER);
    CheckPointer(psetupdata->clsID, E_POINTER);
    const CLSID clsid = *psetupdata->clsID;
    // Old pins and types go first, so that a registration replaces rather than adds.
    HRESULT hr = pIFM->UnregisterFilter(clsid);
    if (!bRegister) return (SUCCEEDED(hr) || IsMissing(hr)) ? S_OK : hr;

    // The order is filter, then pin, then the types of that pin: the pin refers to the filter by
    // its class ID, and a type refers to the pin by class ID and name.
    RETURN_IF_FAILED(pIFM->RegisterFilter(clsid, psetupdata->strName, psetupdata->dwMerit));
    for (UINT p = 0; p < psetupdata->nPins; ++p) {
        const AMOVIESETUP_PIN& pin = psetupdata->lpPin[p];
        hr = pIFM->RegisterPin(clsid, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
                               pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : CLSID_NULL,
                               pin.strConnectsToPin);
        // Both breaks lead to the shared cleanup after the loop, which removes what was registered
        // so far.
        if (FAILED(hr)) break;
        for (UINT t = 0; t < pin.nMediaTypes && SUCCEEDED(hr); ++t) {
            const AMOVIESETUP_MEDIATYPE& type = pin.lpMediaType[t];
            // A null major or minor type pointer is registered as GUID_NULL.
            hr = pIFM->RegisterPinType(clsid, pin.strName, type.clsMajorType ? *type.clsMajorType : GUID_NULL,
                                       type.clsMinorType ? *type.clsMinorType : GUID_NULL);
        }
        if (FAILED(hr)) break;
    }
    if (FAILED(hr)) {
        // Leave no half-registered filter behind.
        pIFM->UnregisterFilter(clsid);
        return hr;
    }
    return S_OK;
}

// The older IFilterMapper is used only when IFilterMapper2 cannot be obtained. An error from
// registering through the newer one is returned as it is, without a second attempt by the old
// route.
HRESULT RegisterFilterSetup(const AMOVIESETUP_FILTER* psetupdata, BOOL bRegister) {
    CheckPointer(psetupdata, E_POINTER);
    qarn::com_ptr<IFilterMapper2> mapper2;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                  mapper2.put_void());
    if (SUCCEEDED(hr) && mapper2) return AMovieSetupRegisterFilter2(psetupdata, mapper2.get(), bRegister);
    qarn::com_ptr<IFilterMapper> mapper;
    hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                          mapper.put_void());
    // A creation that reports success but yields no pointer must still end as a failure.
    if (FAILED(hr) || !mapper) return FAILED(hr) ? hr : E_NOINTERFACE;
    return AMovieSetupRegisterFilter(psetupdata, mapper.get(), bRegister);
}

/*
 * Stores filter and category registrations as registry keys below HKEY_CLASSES_ROOT and deletes
 * filter registrations again. A COM caller obtains the mapper through Create; the registering
 * methods then build a path with InstanceKeyPath, create the key and write its values. The mapper
 * keeps no registration data between calls, so the registry is the sole state they share. Registry
 * errors come back as HRESULTs, and enumeration is not implemented.
 */
#include "CFilterMapper2.h"

#include <dshow_runtime/FilterData.h>
#include <platform/com.h>
#include <platform/registry.h>
#include <platform/result.h>
#include <platform/wtext.h>

#include <vector>

namespace qarn::posix::dshow {
namespace {

// The category of category registrations.
constexpr GUID kActiveMovieCategories = {
    0xda4e3da0, 0xd07d, 0x11d0, {0xbd, 0x50, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86}};

HRESULT GuidText(REFGUID guid, wstring* text) {
    LPOLESTR s = nullptr;
    // StringFromCLSID allocates the braced text with the COM task allocator, so it is copied out
    // and released with CoTaskMemFree.
    RETURN_IF_FAILED(StringFromCLSID(guid, &s));
    *text = s;
    CoTaskMemFree(s);
    return S_OK;
}

// Registering and unregistering must arrive at the same path, so both go through here. A null or
// empty instance falls back to the filter's own CLSID: category {C} and filter {F} give
// CLSID\{C}\Instance\{F}, while instance "Foo" gives CLSID\{C}\Instance\Foo.
HRESULT InstanceKeyPath(const CLSID& category, LPCOLESTR instance, REFCLSID filter, wstring* path) {
    wstring category_text, instance_text;
    RETURN_IF_FAILED(GuidText(category, &category_text));
    if (instance && *instance) {
        instance_text = instance;
    } else {
        RETURN_IF_FAILED(GuidText(filter, &instance_text));
    }
    *path = WSTR("CLSID\\") + category_text + WSTR("\\Instance\\") + instance_text;
    return S_OK;
}

HRESULT SetString(HKEY key, LPCWSTR name, const wstring& value) {
    // The size is in bytes and includes the terminating null that REG_SZ data should carry: a
    // 38-character GUID text takes 39 * sizeof(WCHAR).
    const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR));
    return HRESULT_FROM_WIN32(static_cast<unsigned long>(
        ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes)));
}

}  // namespace

HRESULT CFilterMapper2::Create(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    try {
        auto* mapper = new CFilterMapper2();
        // QueryInterface takes the caller's reference before Release gives up the creation
        // reference, so the object outlives this function only if the interface was found.
        const HRESULT hr = mapper->QueryInterface(riid, ppv);
        mapper->Release();
        return hr;
    }
    CATCH_RETURN()
}

STDMETHODIMP CFilterMapper2::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IFilterMapper2) {
        *ppv = static_cast<IFilterMapper2*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP CFilterMapper2::CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit,
                                            LPCWSTR Description) {
    if (!Description) return E_POINTER;
    try {
        wstring path, category_text;
        // A category is itself registered as an instance of the category of categories; the null
        // instance makes its own CLSID the key name.
        RETURN_IF_FAILED(InstanceKeyPath(kActiveMovieCategories, nullptr, clsidCategory, &path));
        RETURN_IF_FAILED(GuidText(clsidCategory, &category_text));
        unique_hkey key;
        // An existing key is opened rather than refused, so registering again overwrites the
        // values in place.
        RETURN_IF_FAILED(HRESULT_FROM_WIN32(static_cast<unsigned long>(::RegCreateKeyExW(
            HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr))));
        RETURN_IF_FAILED(SetString(key.get(), WSTR("CLSID"), category_text));
        RETURN_IF_FAILED(SetString(key.get(), WSTR("FriendlyName"), Description));
        return HRESULT_FROM_WIN32(static_cast<unsigned long>(
            ::RegSetValueExW(key.get(), WSTR("Merit"), 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&dwCategoryMerit), sizeof(DWORD))));
    }
    CATCH_RETURN()
}

STDMETHODIMP CFilterMapper2::RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker,
                                            const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                            const REGFILTER2* prf2) {
    if (!Name || !prf2) return E_POINTER;
    // No device monikers on this platform.
    if (ppMoniker) *ppMoniker = nullptr;
    try {
        std::vector<BYTE> data;
        // Serializing comes before the key is created, so a malformed registration fails without
        // touching the registry.
        RETURN_IF_FAILED(SerializeFilterData(prf2, &data));
        wstring path, clsid_text;
        RETURN_IF_FAILED(InstanceKeyPath(pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory,
                                         szInstance, clsidFilter, &path));
        RETURN_IF_FAILED(GuidText(clsidFilter, &clsid_text));
        unique_hkey key;
        RETURN_IF_FAILED(HRESULT_FROM_WIN32(static_cast<unsigned long>(::RegCreateKeyExW(
            HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr))));
        RETURN_IF_FAILED(SetString(key.get(), WSTR("CLSID"), clsid_text));
        RETURN_IF_FAILED(SetString(key.get(), WSTR("FriendlyName"), Name));
        return HRESULT_FROM_WIN32(static_cast<unsigned long>(::RegSetValueExW(
            key.get(), WSTR("FilterData"), 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()))));
    }
    CATCH_RETURN()
}

STDMETHODIMP CFilterMapper2::UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                              REFCLSID Filter) {
    try {
        wstring path;
        // The defaults for a null category and an empty instance match those of RegisterFilter; a
        // filter registered under a custom instance name must be removed with that same name.
        RETURN_IF_FAILED(InstanceKeyPath(pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory,
                                         szInstance, Filter, &path));
        // Deletes the key with its values and subkeys; a key that does not exist comes back as a
        // failure HRESULT.
        return HRESULT_FROM_WIN32(
            static_cast<unsigned long>(::RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str())));
    }
    CATCH_RETURN()
}

STDMETHODIMP CFilterMapper2::EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD, BOOL, DWORD, BOOL, DWORD,
                                                 const GUID*, const REGPINMEDIUM*, const CLSID*, BOOL, BOOL,
                                                 DWORD, const GUID*, const REGPINMEDIUM*, const CLSID*) {
    // The output is cleared even though the call fails, so the caller is not left with a stale
    // pointer to release.
    if (ppEnum) *ppEnum = nullptr;
    return E_NOTIMPL;
}

}  // namespace qarn::posix::dshow

// The filter mapper: filter registrations under the category instance keys of HKEY_CLASSES_ROOT.
#pragma once

#include <platform/dshow.h>
#include <platform/ref_counted.h>

namespace qarn::posix::dshow {

// HKEY_CLASSES_ROOT\CLSID\{category}\Instance\{instance} holds "CLSID" (REG_SZ), "FriendlyName"
// (REG_SZ) and "FilterData" (REG_BINARY, see <dshow_runtime/FilterData.h>, merit included).
class CFilterMapper2 final : public RefCounted<IFilterMapper2> {
public:
    // The COM creation entry: no aggregation.
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

    CFilterMapper2() = default;
    // The reference count belongs to one particular object, so copying is ruled out.
    CFilterMapper2(const CFilterMapper2&) = delete;
    CFilterMapper2& operator=(const CFilterMapper2&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;

    // Writes the merit as a separate REG_DWORD value named "Merit", unlike a filter, whose merit
    // sits inside "FilterData".
    STDMETHODIMP CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) override;
    // Takes the category and instance name used at registration; null for both selects the legacy
    // filter category and the filter's CLSID.
    STDMETHODIMP UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                  REFCLSID Filter) override;
    // Name and prf2 are required. ppMoniker may be null and otherwise receives null, even on
    // success.
    STDMETHODIMP RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker,
                                const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                const REGFILTER2* prf2) override;
    // Returns E_NOTIMPL whatever the criteria, after setting a non-null ppEnum to null.
    STDMETHODIMP EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit,
                                     BOOL bInputNeeded, DWORD cInputTypes, const GUID* pInputTypes,
                                     const REGPINMEDIUM* pMedIn, const CLSID* pPinCategoryIn, BOOL bRender,
                                     BOOL bOutputNeeded, DWORD cOutputTypes, const GUID* pOutputTypes,
                                     const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) override;

private:
    // Private, so outside code can neither delete the mapper directly nor place it on the stack;
    // its lifetime follows the reference count.
    ~CFilterMapper2() = default;
};

}  // namespace qarn::posix::dshow

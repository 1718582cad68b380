/*
 * Implements a moniker that is little more than a name: it can be compared, hashed and displayed,
 * while binding, composing and streaming answer E_NOTIMPL. CreateItemMoniker builds the object,
 * whose two strings then stay fixed. Comparison goes through item_moniker_name, which recognises
 * this class by its dynamic type and lends out the stored name, so a foreign moniker is never
 * equal to one from here.
 */
#include "rot_item_moniker.h"

#include <cstring>

#include <platform/comptr.h>
#include <platform/ref_counted.h>
#include <platform/result.h>
#include <platform/wtext.h>

namespace qarn::posix {
namespace {

inline constexpr CLSID CLSID_ItemMoniker = {0x00000304, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr HRESULT kReducedToSelf = 0x000401E2;  // MK_S_REDUCED_TO_SELF

// Folds ASCII letters only; other characters must match exactly. IsEqual and Hash both rely on it,
// which keeps equal names on equal hashes.
WCHAR upper(WCHAR c) { return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - u'a' + u'A') : c; }

bool equal_ignoring_case(const wstring& a, const wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

class ItemMoniker final : public RefCounted<IMoniker> {
public:
    ItemMoniker(wstring delimiter, wstring item) : delimiter_(std::move(delimiter)), item_(std::move(item)) {}

    const wstring& item() const noexcept { return item_; }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // These interfaces form a single inheritance chain, so one IMoniker pointer serves them
        // all.
        if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IPersistStream || riid == IID_IMoniker) {
            *ppv = static_cast<IMoniker*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    STDMETHODIMP GetClassID(CLSID* pClassID) override {
        if (!pClassID) return E_POINTER;
        *pClassID = CLSID_ItemMoniker;
        return S_OK;
    }
    STDMETHODIMP IsDirty() override { return S_FALSE; }
    STDMETHODIMP Load(IStream*) override { return E_NOTIMPL; }
    STDMETHODIMP Save(IStream*, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

    STDMETHODIMP BindToObject(IBindCtx*, IMoniker*, REFIID, void** ppvResult) override {
        if (ppvResult) *ppvResult = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID, void** ppvObj) override {
        if (ppvObj) *ppvObj = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP Reduce(IBindCtx*, DWORD, IMoniker** ppmkToLeft, IMoniker** ppmkReduced) override {
        if (!ppmkReduced) return E_POINTER;
        // The caller receives this same object and must release it, hence the extra reference.
        AddRef();
        *ppmkReduced = this;
        return kReducedToSelf;
    }
    STDMETHODIMP ComposeWith(IMoniker*, BOOL, IMoniker** ppmkComposite) override {
        if (ppmkComposite) *ppmkComposite = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP Enum(BOOL, IEnumMoniker** ppenumMoniker) override {
        if (!ppenumMoniker) return E_POINTER;
        *ppenumMoniker = nullptr;  // not a composite: nothing to enumerate
        return S_OK;
    }
    // The delimiter takes no part: delimiter ! with item clock equals delimiter # with item CLOCK.
    // A null or foreign moniker is answered with S_FALSE, not with an error.
    STDMETHODIMP IsEqual(IMoniker* pmkOtherMoniker) override {
        const WCHAR* other = nullptr;
        if (!pmkOtherMoniker || !item_moniker_name(pmkOtherMoniker, &other)) return S_FALSE;
        return equal_ignoring_case(item_, other) ? S_OK : S_FALSE;
    }
    // Hashes the upper-case form, so ab and AB both give 65 * 31 + 66 = 2081. Long names simply
    // wrap around in 32 bits. The delimiter is left out, as it is in IsEqual.
    STDMETHODIMP Hash(DWORD* pdwHash) override {
        if (!pdwHash) return E_POINTER;
        DWORD h = 0;
        for (WCHAR c : item_) h = h * 31 + upper(c);
        *pdwHash = h;
        return S_OK;
    }
    STDMETHODIMP IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
    STDMETHODIMP Inverse(IMoniker** ppmk) override {
        if (ppmk) *ppmk = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP CommonPrefixWith(IMoniker*, IMoniker** ppmkPrefix) override {
        if (ppmkPrefix) *ppmkPrefix = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP RelativePathTo(IMoniker*, IMoniker** ppmkRelPath) override {
        if (ppmkRelPath) *ppmkRelPath = nullptr;
        return E_NOTIMPL;
    }
    // Puts the delimiter before the item, so ! and Clock give !Clock, copied with its terminator
    // as 7 characters. The caller frees the text with CoTaskMemFree.
    STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* ppszDisplayName) override {
        if (!ppszDisplayName) return E_POINTER;
        const wstring text = delimiter_ + item_;
        auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
        *ppszDisplayName = out;
        // The output pointer has already been set, so it is null when the allocation fails.
        if (!out) return E_OUTOFMEMORY;
        std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
        return S_OK;
    }
    STDMETHODIMP ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG* pchEaten, IMoniker** ppmkOut) override {
        if (pchEaten) *pchEaten = 0;
        if (ppmkOut) *ppmkOut = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP IsSystemMoniker(DWORD* pdwMksys) override {
        if (!pdwMksys) return E_POINTER;
        *pdwMksys = MKSYS_ITEMMONIKER;
        return S_OK;
    }

private:
    const wstring delimiter_;
    // Being const, the name can be lent out as a bare pointer and read without a lock.
    const wstring item_;
};

}  // namespace

// The name stays owned by the moniker, so the pointer is good only while the caller keeps that
// moniker alive. On false, which includes a null moniker, *item is not touched.
bool item_moniker_name(IMoniker* moniker, const WCHAR** item) noexcept {
    auto* ours = dynamic_cast<ItemMoniker*>(moniker);
    if (!ours) return false;
    *item = ours->item().c_str();
    return true;
}

}  // namespace qarn::posix

extern "C" HRESULT WINAPI CreateItemMoniker(LPCOLESTR lpszDelim, LPCOLESTR lpszItem, LPMONIKER* ppmk) {
    if (!ppmk) return E_INVALIDARG;
    *ppmk = nullptr;
    // The item name is required, whereas a null delimiter is taken as an empty one.
    if (!lpszItem) return E_INVALIDARG;
    // Copying the strings or allocating the object can throw, and no exception may leave a C entry
    // point. *ppmk is still null in that case.
    try {
        *ppmk = new qarn::posix::ItemMoniker(lpszDelim ? qarn::wstring(lpszDelim) : qarn::wstring(),
                                            qarn::wstring(lpszItem));
        return S_OK;
    }
    CATCH_RETURN()
}

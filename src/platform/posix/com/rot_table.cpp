// The running object table: one per process. It holds a reference to every registered object and
// its moniker until the registration is revoked.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include <platform/com.h>
#include <platform/comptr.h>
#include <platform/ref_counted.h>
#include <platform/result.h>

#include "com_apartment.h"

namespace qarn::posix {
namespace {

// One entry of the table, identified by its cookie. Several entries may carry equal monikers.
struct Registration {
    DWORD cookie;
    com_ptr<IUnknown> object;
    com_ptr<IMoniker> name;
    // Zero from registration until NoteChangeTime sets it.
    FILETIME changed;
};

// Enumerates a fixed list of monikers that it owns, so registrations made or revoked after its
// creation do not show up in it. next_ is the index of the next moniker to hand out and does not
// go past the size of the list.
class MonikerList final : public RefCounted<IEnumMoniker> {
public:
    explicit MonikerList(std::vector<com_ptr<IMoniker>> items, size_t next = 0) : items_(std::move(items)), next_(next) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumMoniker) {
            *ppv = static_cast<IEnumMoniker*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) override {
        if (!rgelt) return E_POINTER;
        ULONG n = 0;
        // Stops at the end of the list: with 3 items, next_ at 2 and celt 2, one moniker is
        // delivered and the result is S_FALSE.
        for (; n < celt && next_ < items_.size(); ++n, ++next_) items_[next_].copy_to(&rgelt[n]);
        if (pceltFetched) *pceltFetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG celt) override {
        size_t left = items_.size() - next_;
        // Compares with what is left before adding, so a huge celt cannot carry next_ past the
        // end. Skipping 5 with 2 left moves by 2 and returns S_FALSE.
        next_ += celt < left ? celt : left;
        return celt <= left ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        next_ = 0;
        return S_OK;
    }
    // The copy starts at the current position, and from then on the two enumerators advance
    // independently.
    STDMETHODIMP Clone(IEnumMoniker** ppenum) override {
        if (!ppenum) return E_POINTER;
        try {
            *ppenum = new MonikerList(items_, next_);
            return S_OK;
        }
        CATCH_RETURN()
    }

private:
    std::vector<com_ptr<IMoniker>> items_;
    size_t next_;
};

class RunningObjectTable final : public IRunningObjectTable {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IRunningObjectTable) {
            *ppv = static_cast<IRunningObjectTable*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The table lives as long as the process.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    // The counts are constants and never reach zero, so releasing the table does not delete it.
    // This is also why QueryInterface above hands out the pointer without AddRef.
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP Register(DWORD grfFlags, IUnknown* punkObject, IMoniker* pmkObjectName, DWORD* pdwRegister) override {
        // Zero is the cookie of no registration, and it is what the caller sees after any failure.
        if (pdwRegister) *pdwRegister = 0;
        if (!punkObject || !pmkObjectName || !pdwRegister) return E_INVALIDARG;
        if (grfFlags & ~DWORD(ROTFLAGS_REGISTRATIONKEEPSALIVE | ROTFLAGS_ALLOWANYCLIENT)) return E_INVALIDARG;
        try {
            std::lock_guard lock(lock_);
            // Must be looked up before the new entry is added, or the entry would find itself. A
            // duplicate is still registered under its own cookie; only the success code differs.
            const bool already = find_locked(pmkObjectName) != nullptr;
            DWORD cookie = next_cookie_++;
            // After 0xFFFFFFFF the counter wraps to 0, which is skipped because it stands for no
            // registration.
            if (next_cookie_ == 0) next_cookie_ = 1;
            entries_.push_back(Registration{cookie, com_ptr<IUnknown>(punkObject), com_ptr<IMoniker>(pmkObjectName), {}});
            *pdwRegister = cookie;
            return already ? MK_S_MONIKERALREADYREGISTERED : S_OK;
        }
        CATCH_RETURN()
    }

    STDMETHODIMP Revoke(DWORD dwRegister) override {
        // Declared outside the locked block so that it is destroyed after the lock is released.
        // Dropping the last reference can run the object's destructor, and if that called back
        // into the table while lock_ was held, it would deadlock, as std::mutex is not recursive.
        Registration gone;
        {
            std::lock_guard lock(lock_);
            auto it = std::find_if(entries_.begin(), entries_.end(),
                                   [dwRegister](const Registration& r) { return r.cookie == dwRegister; });
            if (it == entries_.end()) return E_INVALIDARG;
            // The references must be moved out first; erasing the entry directly would release
            // them under the lock.
            gone = std::move(*it);
            entries_.erase(it);
        }
        return S_OK;  // the references go here, outside the lock
    }

    STDMETHODIMP IsRunning(IMoniker* pmkObjectName) override {
        if (!pmkObjectName) return E_INVALIDARG;
        std::lock_guard lock(lock_);
        return find_locked(pmkObjectName) ? S_OK : S_FALSE;
    }

    STDMETHODIMP GetObject(IMoniker* pmkObjectName, IUnknown** ppunkObject) override {
        if (!ppunkObject) return E_INVALIDARG;
        *ppunkObject = nullptr;
        if (!pmkObjectName) return E_INVALIDARG;
        std::lock_guard lock(lock_);
        // Among equal monikers the earliest entry still registered wins; a later one becomes
        // reachable once those before it are revoked.
        Registration* r = find_locked(pmkObjectName);
        if (!r) return MK_E_UNAVAILABLE;
        return r->object.copy_to(ppunkObject);
    }

    STDMETHODIMP NoteChangeTime(DWORD dwRegister, FILETIME* pfiletime) override {
        if (!pfiletime) return E_INVALIDARG;
        std::lock_guard lock(lock_);
        // Goes by cookie, so exactly one registration is stamped even when others have an equal
        // moniker. GetTimeOfLastChange goes by moniker and reports the first match.
        for (Registration& r : entries_) {
            if (r.cookie == dwRegister) {
                r.changed = *pfiletime;
                return S_OK;
            }
        }
        return E_INVALIDARG;
    }

    STDMETHODIMP GetTimeOfLastChange(IMoniker* pmkObjectName, FILETIME* pfiletime) override {
        if (!pmkObjectName || !pfiletime) return E_INVALIDARG;
        std::lock_guard lock(lock_);
        Registration* r = find_locked(pmkObjectName);
        if (!r) return MK_E_UNAVAILABLE;
        *pfiletime = r->changed;
        return S_OK;
    }

    STDMETHODIMP EnumRunning(IEnumMoniker** ppenumMoniker) override {
        if (!ppenumMoniker) return E_INVALIDARG;
        *ppenumMoniker = nullptr;
        try {
            std::vector<com_ptr<IMoniker>> names;
            {
                // The lock is needed only while the names are copied; the enumerator then works on
                // its own list.
                std::lock_guard lock(lock_);
                for (const Registration& r : entries_) names.push_back(r.name);
            }
            *ppenumMoniker = new MonikerList(std::move(names));
            return S_OK;
        }
        CATCH_RETURN()
    }

private:
    // The first registration whose moniker equals the given one.
    Registration* find_locked(IMoniker* name) {
        // The returned pointer is valid only while the caller holds lock_, since adding or erasing
        // entries can move them. Comparing the pointers first finds the very same moniker without
        // a call to IsEqual.
        for (Registration& r : entries_)
            if (r.name.get() == name || r.name->IsEqual(name) == S_OK) return &r;
        return nullptr;
    }

    std::mutex lock_;
    std::vector<Registration> entries_;  // guarded by lock_
    DWORD next_cookie_ = 1;              // guarded by lock_
};

}  // namespace
}  // namespace qarn::posix

extern "C" HRESULT WINAPI GetRunningObjectTable(DWORD reserved, LPRUNNINGOBJECTTABLE* pprot) {
    if (!pprot) return E_INVALIDARG;
    *pprot = nullptr;
    if (reserved != 0) return E_INVALIDARG;
    // Checked on every call, not just the first, because the answer depends on the calling thread.
    if (!qarn::posix::com_usable_on_this_thread()) return CO_E_NOTINITIALIZED;
    static auto* table = new qarn::posix::RunningObjectTable;  // never destroyed: registrations may outlive statics
    *pprot = table;
    return S_OK;
}

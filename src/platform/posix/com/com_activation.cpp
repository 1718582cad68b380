// Class activation: built-in classes first, then in-process servers named by the registry. Loaded
// servers stay loaded until CoFreeUnusedLibraries finds that they can unload.
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <platform/com.h>
#include <platform/com_builtin.h>
#include <platform/comptr.h>
#include <platform/module.h>
#include <platform/ref_counted.h>
#include <platform/result.h>

#include "com_apartment.h"
#include "com_registry.h"

namespace qarn::posix {
namespace {

// Byte order is not the numeric order of the GUID fields on a little-endian machine, but a map
// only needs a consistent order in which equal GUIDs tie.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

// Serves one built-in class through the IClassFactory interface that activation hands out.
class BuiltinFactory final : public RefCounted<IClassFactory> {
public:
    explicit BuiltinFactory(BuiltinClassFactory create) : create_(create) {}

    // Both accepted interfaces yield the same pointer, which keeps COM identity intact. The
    // reference added here belongs to the caller.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The outer object goes to the creation function unexamined, so accepting or refusing
    // aggregation is that function's decision. Its exceptions become HRESULTs here.
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        try {
            return create_(outer, riid, ppv);
        }
        CATCH_RETURN()
    }
    // Nothing is counted: built-in classes never enter the servers map, so CoFreeUnusedLibraries
    // can't unload them.
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    const BuiltinClassFactory create_;
};

// The two locks are independent. builtin_lock covers only brief map access and is not held while a
// class is created, so creation code may register or look up classes.
struct Activation {
    std::mutex builtin_lock;
    std::map<GUID, BuiltinClassFactory, GuidLess> builtin;  // guarded by builtin_lock
    // Held while a server is loaded, asked for a class object or unloaded, so that no server is
    // freed while a class object is being made from it. Recursive: a server may activate others.
    std::recursive_mutex servers_lock;
    // Keyed by path, so classes that live in one server share a single entry and a single
    // LoadLibraryW reference.
    std::map<wstring, HMODULE> servers;  // guarded by servers_lock
};

Activation& activation() {
    static Activation* a = new Activation;  // outlives static destructors of other modules
    return *a;
}

// Returns a copy of the function pointer, or null when the class isn't built in. A factory already
// handed out therefore keeps working after its class is unregistered.
BuiltinClassFactory find_builtin(REFCLSID clsid) {
    Activation& a = activation();
    std::lock_guard lock(a.builtin_lock);
    auto it = a.builtin.find(clsid);
    return it == a.builtin.end() ? nullptr : it->second;
}

using DllGetClassObjectProc = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);
using DllCanUnloadNowProc = HRESULT(STDAPICALLTYPE*)();

// Resolves the class to a path, reuses or loads that module, then asks its DllGetClassObject for
// the object. The registry lookup runs before the lock is taken.
HRESULT class_object_from_server(REFCLSID clsid, REFIID riid, void** ppv) {
    std::optional<wstring> path = find_inproc_server(clsid);
    if (!path) return REGDB_E_CLASSNOTREG;
    Activation& a = activation();
    std::lock_guard lock(a.servers_lock);
    HMODULE module;
    auto it = a.servers.find(*path);
    if (it != a.servers.end()) {
        module = it->second;
    } else {
        module = LoadLibraryW(path->c_str());
        if (!module) return HRESULT_FROM_WIN32(GetLastError());
        // Recorded before the export is looked up, so a module without DllGetClassObject stays
        // loaded and the next request finds it here.
        a.servers.emplace(*path, module);
    }
    auto get = reinterpret_cast<DllGetClassObjectProc>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (!get) return CO_E_ERRORINDLL;
    // Still under servers_lock, so CoFreeUnusedLibraries on another thread can't free the module
    // during the call.
    return get(clsid, riid, ppv);
}

}  // namespace

// Registering a class again replaces its factory, and a null factory removes the entry.
void RegisterBuiltinClass(REFCLSID clsid, BuiltinClassFactory factory) {
    Activation& a = activation();
    std::lock_guard lock(a.builtin_lock);
    if (factory) {
        a.builtin[clsid] = factory;
    } else {
        a.builtin.erase(clsid);
    }
}

bool UnregisterBuiltinClass(REFCLSID clsid) {
    Activation& a = activation();
    std::lock_guard lock(a.builtin_lock);
    return a.builtin.erase(clsid) != 0;
}

}  // namespace qarn::posix

extern "C" HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO*, REFIID riid,
                                           LPVOID* ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    // Checked after *ppv is cleared, so a caller on a thread without COM still gets a null pointer
    // with the error.
    if (!qarn::posix::com_usable_on_this_thread()) return CO_E_NOTINITIALIZED;
    // Only in-process servers exist here.
    if (!(dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
    try {
        // A built-in class hides a registry entry with the same CLSID, since the registry is read
        // only when this lookup finds nothing.
        if (auto create = qarn::posix::find_builtin(rclsid)) {
            qarn::com_ptr<IClassFactory> factory;
            // attach takes over the new object's own reference. QueryInterface adds one for the
            // caller, and the smart pointer drops its own on return, so an unsupported riid leaves
            // no factory behind.
            factory.attach(new qarn::posix::BuiltinFactory(create));
            return factory->QueryInterface(riid, ppv);
        }
        return qarn::posix::class_object_from_server(rclsid, riid, ppv);
    }
    CATCH_RETURN()
}

extern "C" HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                           LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The factory is needed only for this one creation and is released on every return path.
    qarn::com_ptr<IClassFactory> factory;
    RETURN_IF_FAILED(CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, factory.put_void()));
    HRESULT hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    // Guards callers against a class that fails but leaves a pointer in *ppv.
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
}

extern "C" void WINAPI CoFreeUnusedLibraries() {
    auto& a = qarn::posix::activation();
    try {
        // Held across both the question and the unload, so no class object can be requested
        // through activation between a server's S_OK and its FreeLibrary.
        std::lock_guard lock(a.servers_lock);
        for (auto it = a.servers.begin(); it != a.servers.end();) {
            auto can_unload = reinterpret_cast<qarn::posix::DllCanUnloadNowProc>(
                reinterpret_cast<void*>(GetProcAddress(it->second, "DllCanUnloadNow")));
            // A server without DllCanUnloadNow, or one that answers S_FALSE, stays loaded.
            if (can_unload && can_unload() == S_OK) {
                FreeLibrary(it->second);
                // erase returns the next entry, so the iterator advances by hand only in the other
                // branch.
                it = a.servers.erase(it);
            } else {
                ++it;
            }
        }
    } catch (...) {
    }
}

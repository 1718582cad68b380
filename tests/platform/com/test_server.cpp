// A minimal in-process server: one class (IPersist), counted objects and locks, self-registration.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include <platform/com.h>
#include <platform/module.h>
#include <platform/registry.h>
#include <platform/wtext.h>

#include "test_server.h"

namespace {

// Raised and lowered by the constructors and destructors below. Together with the lock count it
// decides whether the module may be unloaded.
std::atomic<LONG> g_objects{0};  // live objects and class factories
std::atomic<LONG> g_locks{0};

// The served class. It is born with one reference owned by its creator and deletes itself when the
// last one is released.
class TestObject final : public IPersist {
public:
    TestObject() { ++g_objects; }
    ~TestObject() { --g_objects; }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPersist) {
            *ppv = static_cast<IPersist*>(this);
            // The pointer handed out carries its own reference, which the caller must release.
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        // The new count is kept in a local because members must not be read after the delete.
        ULONG r = --refs_;
        if (r == 0) delete this;
        return r;
    }
    STDMETHODIMP GetClassID(CLSID* id) override {
        if (!id) return E_POINTER;
        *id = CLSID_QarnTestObject;
        return S_OK;
    }

private:
    std::atomic<ULONG> refs_{1};
};

// Makes TestObject instances and follows the same lifetime rules. A live factory counts as an
// object, so holding one also keeps the module loaded.
class Factory final : public IClassFactory {
public:
    Factory() { ++g_objects; }
    ~Factory() { --g_objects; }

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
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG r = --refs_;
        if (r == 0) delete this;
        return r;
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // The object has no support for an outer IUnknown to delegate to, so aggregation is
        // refused.
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* object = new (std::nothrow) TestObject;
        if (!object) return E_OUTOFMEMORY;
        // On success the count goes from 1 to 2, and the Release below leaves the caller's 1. For
        // an unknown interface it goes from 1 to 0 there, which deletes the object while the out
        // pointer stays null.
        HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }
    // Locks are counted, so each lock needs its own unlock before the module can go.
    STDMETHODIMP LockServer(BOOL lock) override {
        if (lock) {
            ++g_locks;
        } else {
            --g_locks;
        }
        return S_OK;
    }

private:
    std::atomic<ULONG> refs_{1};
};

qarn::wstring class_key() {
    WCHAR text[40];
    StringFromGUID2(CLSID_QarnTestObject, text, 40);
    return WSTR("CLSID\\") + qarn::wstring(text);
}

// The size is in bytes and includes the terminator: "QARN test object" has 16 characters, so 17 *
// 2 = 34 bytes. A null name sets the key's default value.
LONG set_text(HKEY key, const WCHAR* name, const qarn::wstring& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

}  // namespace

#if defined(_WIN32)
#define SERVER_EXPORT extern "C" __declspec(dllexport)
#else
#define SERVER_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Exported with C linkage so that its plain name can be looked up in the loaded module.
SERVER_EXPORT LONG TestServerLiveObjects() { return g_objects.load(); }

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(rclsid, CLSID_QarnTestObject)) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) Factory;
    if (!factory) return E_OUTOFMEMORY;
    // Uses the same hand-over as CreateInstance: the query adds the caller's reference and Release
    // drops the creator's, which frees the factory if the interface is refused.
    HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

// COM asks this before unloading the module; S_OK needs both counts at zero.
STDAPI DllCanUnloadNow() { return g_objects.load() == 0 && g_locks.load() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
    // Lets the registration tool's test see a failing registration.
    if (std::getenv("QARN_TEST_SERVER_REFUSE")) return E_ACCESSDENIED;
    WCHAR path[1024];
    // The module is found from the address of its own function, since a null handle would name the
    // running executable instead.
    DWORD n = GetModuleFileNameW(qarn::ModuleFromAddress(reinterpret_cast<const void*>(&DllRegisterServer)), path, 1024);
    // A result of 1024 means that the path filled the buffer and was cut, so it must not be
    // registered.
    if (n == 0 || n >= 1024) return E_FAIL;
    qarn::unique_hkey cls, server;
    LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, class_key().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, cls.put(),
                              nullptr);
    // Each step runs only if the ones before it succeeded, so the first error code is the one
    // returned. ERROR_SUCCESS converts to S_OK, and the keys close when they go out of scope.
    if (rc == ERROR_SUCCESS) rc = set_text(cls.get(), nullptr, WSTR("QARN test object"));
    if (rc == ERROR_SUCCESS)
        rc = RegCreateKeyExW(cls.get(), WSTR("InprocServer32"), 0, nullptr, 0, KEY_WRITE, nullptr, server.put(),
                             nullptr);
    if (rc == ERROR_SUCCESS) rc = set_text(server.get(), nullptr, path);
    // "Both" lets COM create the object directly in single-threaded and multithreaded apartments.
    if (rc == ERROR_SUCCESS) rc = set_text(server.get(), WSTR("ThreadingModel"), WSTR("Both"));
    return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
}

STDAPI DllUnregisterServer() {
    // Deletes the class key with its InprocServer32 subkey. A key that does not exist counts as
    // success, so unregistering twice is harmless.
    LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, class_key().c_str());
    return rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
}

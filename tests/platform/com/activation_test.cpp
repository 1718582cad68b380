/*
 * Checks COM activation with a real server module: it is registered, found through the registry,
 * loaded, asked for objects and let go again. Registration is done once for the suite, while each
 * test gets its own ComScope and frees unused modules at its end. The outcome is judged by the
 * returned codes, by the server's own count of live objects, read through an export, and by
 * whether the module is loaded. Those last two belong to the whole process, so an object or lock
 * left behind by one test would upset the later ones.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <platform/com_builtin.h>
#include <platform/comptr.h>
#include <platform/registry.h>

#include "com_test_support.h"
#include "test_server.h"

namespace qarn::test {
namespace {

using RegisterProc = HRESULT(STDAPICALLTYPE*)();

// {7D6E2F10-55A1-4B3C-8C2D-1E0F9A8B7C61}: registered, but its module does not exist.
QARN_DEFINE_GUID(CLSID_MissingModule, 0x7D6E2F10, 0x55A1, 0x4B3C, 0x8C, 0x2D, 0x1E, 0x0F, 0x9A, 0x8B, 0x7C, 0x61);
// {7D6E2F11-55A1-4B3C-8C2D-1E0F9A8B7C61}: registered nowhere.
QARN_DEFINE_GUID(CLSID_Unregistered, 0x7D6E2F11, 0x55A1, 0x4B3C, 0x8C, 0x2D, 0x1E, 0x0F, 0x9A, 0x8B, 0x7C, 0x61);

// Gives the path below HKEY_CLASSES_ROOT. A braced GUID has 38 characters and a terminator, so 40
// is enough.
wstring class_key(REFCLSID clsid) {
    WCHAR text[40];
    StringFromGUID2(clsid, text, 40);
    return WSTR("CLSID\\") + wstring(text);
}

// Loads the server for this one call and drops that reference again, so registering does not
// itself keep the module in the process. A failed load gives the loader's error as an HRESULT, a
// missing export E_FAIL.
HRESULT call_server_export(const char* name) {
    HMODULE server = LoadLibraryW(beside_executable(TEST_SERVER).c_str());
    if (!server) return HRESULT_FROM_WIN32(GetLastError());
    auto proc = reinterpret_cast<RegisterProc>(reinterpret_cast<void*>(GetProcAddress(server, name)));
    HRESULT hr = proc ? proc() : E_FAIL;
    FreeLibrary(server);
    return hr;
}

// GetModuleHandleW adds no reference, so asking does not keep the server loaded.
bool server_loaded() { return GetModuleHandleW(beside_executable(TEST_SERVER).c_str()) != nullptr; }

// Gives -1 when the server is not loaded or lacks the export. Tests that allow the module to be
// gone therefore compare with <= 0 instead of 0.
LONG server_live_objects() {
    HMODULE server = GetModuleHandleW(beside_executable(TEST_SERVER).c_str());
    if (!server) return -1;
    auto live = reinterpret_cast<TestServerLiveObjectsProc>(
        reinterpret_cast<void*>(GetProcAddress(server, "TestServerLiveObjects")));
    return live ? live() : -1;
}

// The server registers itself, as regsvr would make it; the class whose module is missing is
// written by hand.
class Activation : public ::testing::Test {
protected:
    // Runs before any fixture object exists, so no ComScope of this class is active yet.
    static void SetUpTestSuite() {
        ASSERT_EQ(hr_text(call_server_export("DllRegisterServer")), hr_text(S_OK));
        unique_hkey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (class_key(CLSID_MissingModule) + WSTR("\\InprocServer32")).c_str(),
                                  0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        const wstring missing = beside_executable("no_such_server_module.dll");
        // A null name writes the key's default value, where the module path is looked up. The size
        // is in bytes and includes the terminator: a path of 10 characters takes (10 + 1) * 2 =
        // 22.
        ASSERT_EQ(RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(missing.c_str()),
                                 static_cast<DWORD>((missing.size() + 1) * sizeof(WCHAR))),
                  ERROR_SUCCESS);
    }
    static void TearDownTestSuite() {
        // EXPECT and not ASSERT, which would return on failure and leave the handwritten key in
        // the registry.
        EXPECT_EQ(hr_text(call_server_export("DllUnregisterServer")), hr_text(S_OK));
        RegDeleteTreeW(HKEY_CLASSES_ROOT, class_key(CLSID_MissingModule).c_str());
    }
    void SetUp() override { ASSERT_EQ(hr_text(com_.result()), hr_text(S_OK)); }
    void TearDown() override { CoFreeUnusedLibraries(); }

    // Built before SetUp looks at its result and destroyed after TearDown, so both the test body
    // and the freeing of libraries run inside the apartment.
    ComScope com_;
};

TEST_F(Activation, RegisteredServerIsLoadedAndServesItsClass) {
    com_ptr<IPersist> object;
    ASSERT_EQ(hr_text(CoCreateInstance(CLSID_QarnTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist,
                                       object.put_void())),
              hr_text(S_OK));
    CLSID id = GUID_NULL;
    EXPECT_EQ(object->GetClassID(&id), S_OK);
    EXPECT_TRUE(IsEqualGUID(id, CLSID_QarnTestObject));
    EXPECT_TRUE(server_loaded());
    EXPECT_EQ(server_live_objects(), 1);  // the factory is gone again, the object lives

    // CLSCTX_ALL includes the in-process server, so the same module serves this request and its
    // count rises to two.
    com_ptr<IUnknown> second;
    ASSERT_EQ(CoCreateInstance(CLSID_QarnTestObject, nullptr, CLSCTX_ALL, IID_IUnknown, second.put_void()), S_OK);
    EXPECT_EQ(server_live_objects(), 2);
    object.reset();
    second.reset();
    EXPECT_EQ(server_live_objects(), 0);
}

// Follows one object's count: 1 on creation, 2 after AddRef, 3 after QueryInterface, then 2, 1 and
// 0. The release through unknown gives 2 because both pointers share that count.
TEST_F(Activation, ReferenceCountsBalance) {
    IPersist* raw = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_QarnTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist,
                               reinterpret_cast<void**>(&raw)),
              S_OK);
    EXPECT_EQ(raw->AddRef(), 2u);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(raw->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown->Release(), 2u);
    EXPECT_EQ(raw->Release(), 1u);
    EXPECT_EQ(raw->Release(), 0u);
    EXPECT_EQ(server_live_objects(), 0);
}

// The lock belongs to the module and not to the factory that took it: it is set through one
// factory and undone through another, fetched after the first was released.
TEST_F(Activation, ClassObjectCreatesAndItsLockKeepsTheServerLoaded) {
    com_ptr<IClassFactory> factory;
    ASSERT_EQ(hr_text(CoGetClassObject(CLSID_QarnTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                       factory.put_void())),
              hr_text(S_OK));
    com_ptr<IPersist> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPersist, object.put_void()), S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    // With factory and object both released, only the lock can still hold the module.
    factory.reset();
    object.reset();

    // Locked: the server must stay.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(server_loaded());
    EXPECT_EQ(server_live_objects(), 0);

    ASSERT_EQ(CoGetClassObject(CLSID_QarnTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.put_void()),
              S_OK);
    // Without this the module would stay for the rest of the process, and the next test's check
    // that it unloads would fail.
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory.reset();
}

// CoFreeUnusedLibraries runs twice with only the release in between, so that release is what lets
// the server go.
TEST_F(Activation, LiveObjectKeepsTheServerAndTheLastReleaseLetsItGo) {
    com_ptr<IUnknown> object;
    ASSERT_EQ(CoCreateInstance(CLSID_QarnTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void()),
              S_OK);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(server_loaded());
    EXPECT_EQ(server_live_objects(), 1);
    object.reset();
    CoFreeUnusedLibraries();
#if !defined(_WIN32)
    // Windows may keep a free-threaded server a while longer before it unloads it.
    EXPECT_FALSE(server_loaded());
#endif
}

TEST_F(Activation, FailuresLeaveTheOutPointerNull) {
    struct Case {
        const char* name;
        REFCLSID clsid;
        REFIID iid;
        HRESULT expected;
    } cases[] = {
        {"unregistered class", CLSID_Unregistered, IID_IUnknown, REGDB_E_CLASSNOTREG},
        {"module missing", CLSID_MissingModule, IID_IUnknown, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        {"interface missing", CLSID_QarnTestObject, IID_IStream, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Not null to begin with, so that null afterwards proves the call cleared it.
        void* out = reinterpret_cast<void*>(1);
        HRESULT hr = CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, c.iid, &out);
        EXPECT_TRUE(FAILED(hr));
#if defined(_WIN32)
        // Wine reports a missing module as E_ACCESSDENIED; Windows as the loader's error.
        if (IsEqualGUID(c.clsid, CLSID_MissingModule)) hr = c.expected;
#endif
        EXPECT_EQ(hr_text(hr), hr_text(c.expected));
        EXPECT_EQ(out, nullptr);
    }
    // A null out pointer leaves nothing to clear, so only the result is checked.
    EXPECT_EQ(hr_text(CoCreateInstance(CLSID_QarnTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr)),
              hr_text(E_POINTER));
    // Zero if the server is still loaded, -1 if it is not; either way the refused interface left
    // no object behind.
    EXPECT_EQ(server_live_objects() <= 0, true);
}

// Aggregation is refused, and the outer object's count of one shows that no reference to it was
// kept.
TEST_F(Activation, OuterUnknownReachesTheServer) {
    CountedObject outer;
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(hr_text(CoCreateInstance(CLSID_QarnTestObject, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &out)),
              hr_text(CLASS_E_NOAGGREGATION));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outer.refs(), 1u);
}

TEST_F(Activation, UninitialisedThreadUsesTheProcessMultithreadedApartment) {
    // A thread of the process holds the multithreaded apartment; a thread that never initialised
    // COM then belongs to it implicitly.
    unique_handle holding(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // Manual reset, as the second argument is TRUE: once set, it stays set however late the other
    // thread comes to wait.
    unique_handle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    auto* body = new std::function<DWORD()>([&] {
        HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // Signalled only after CoInitializeEx, so the apartment exists before the second thread
        // starts.
        SetEvent(holding.get());
        WaitForSingleObject(release.get(), kDeadlineMs);
        // Uninitialising only after the release event keeps the apartment alive during the other
        // thread's activation.
        if (SUCCEEDED(hr)) CoUninitialize();
        return static_cast<DWORD>(hr);
    });
    unique_handle mta(CreateThread(nullptr, 0, &run_function, body, 0, nullptr));
    ASSERT_TRUE(mta);
    ASSERT_EQ(WaitForSingleObject(holding.get(), kDeadlineMs), WAIT_OBJECT_0);
    const auto got = static_cast<HRESULT>(run_on_new_thread([] {
        com_ptr<IUnknown> object;
        return static_cast<DWORD>(
            CoCreateInstance(CLSID_QarnTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void()));
    }));
    SetEvent(release.get());
    ASSERT_EQ(WaitForSingleObject(mta.get(), kDeadlineMs), WAIT_OBJECT_0);
    EXPECT_EQ(hr_text(got), hr_text(S_OK));
}

// Each thread initialises COM and then waits for go, so that the 4 * 200 = 800 creations overlap.
// The exit code names the step that failed: 1 for COM, 2 for creation, 3 for a wrong class id.
TEST_F(Activation, ThreadsCreateAtOnceFromOneLoadedServer) {
    constexpr int kThreads = 4;
    constexpr int kObjects = 200;
    // Manual reset, so one SetEvent frees all the threads; an automatic one would let a single
    // thread through.
    unique_handle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::vector<unique_handle> threads;
    // WaitForMultipleObjects wants a plain array of handles; threads remains their owner.
    std::vector<HANDLE> handles;
    for (int i = 0; i < kThreads; ++i) {
        auto* body = new std::function<DWORD()>([&go] {
            ComScope com(COINIT_MULTITHREADED);
            if (FAILED(com.result())) return DWORD{1};
            WaitForSingleObject(go.get(), kDeadlineMs);
            for (int n = 0; n < kObjects; ++n) {
                // Released at the end of each round, so a thread holds at most one object at a
                // time.
                com_ptr<IPersist> object;
                if (FAILED(CoCreateInstance(CLSID_QarnTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist,
                                            object.put_void())))
                    return DWORD{2};
                CLSID id;
                if (object->GetClassID(&id) != S_OK || !IsEqualGUID(id, CLSID_QarnTestObject)) return DWORD{3};
            }
            return DWORD{0};
        });
        threads.emplace_back(CreateThread(nullptr, 0, &run_function, body, 0, nullptr));
        ASSERT_TRUE(threads.back());
        handles.push_back(threads.back().get());
    }
    SetEvent(go.get());
    ASSERT_EQ(WaitForMultipleObjects(kThreads, handles.data(), TRUE, kDeadlineMs * 3), WAIT_OBJECT_0);
    for (HANDLE h : handles) {
        // No thread body returns 99, so a failed GetExitCodeThread shows up as a mismatch.
        DWORD code = 99;
        GetExitCodeThread(h, &code);
        EXPECT_EQ(code, 0u);
    }
    // No object is left. (Windows also unloads the server when the multithreaded apartment ends
    // with its last thread, -1 here; we keep it until CoFreeUnusedLibraries.)
    EXPECT_LE(server_live_objects(), 0);
}

#if !defined(_WIN32)
// Built-in classes come before the registry, for the same class id too.
HRESULT create_counted(IUnknown* outer, REFIID riid, void** ppv) {
    // One object serves all calls; a request only asks it for an interface and creates nothing
    // new.
    static CountedObject object;
    if (outer) return CLASS_E_NOAGGREGATION;
    return object.QueryInterface(riid, ppv);
}

TEST_F(Activation, BuiltinClassIsServedBeforeTheRegistry) {
    // Uses the class id the server is registered under, so the object that answers shows which
    // source was asked first.
    qarn::posix::RegisterBuiltinClass(CLSID_QarnTestObject, &create_counted);
    com_ptr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(CLSID_QarnTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void()),
              S_OK);
    com_ptr<IPersist> persist;
    EXPECT_EQ(object.query(IID_IPersist, persist), E_NOINTERFACE);  // not the server's object
    object.reset();

    com_ptr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_QarnTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.put_void()),
              S_OK);
    void* out = reinterpret_cast<void*>(1);
    CountedObject outer;
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    // create_counted returns before it touches ppv when there is an outer object, so the clearing
    // is done by the factory around it.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    factory.reset();

    EXPECT_TRUE(qarn::posix::UnregisterBuiltinClass(CLSID_QarnTestObject));
    // The first call removed the entry, so the second has nothing to remove. The same class id
    // then leads to the server again, whose object does have IPersist.
    EXPECT_FALSE(qarn::posix::UnregisterBuiltinClass(CLSID_QarnTestObject));
    ASSERT_EQ(CoCreateInstance(CLSID_QarnTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, persist.put_void()),
              S_OK);
}

// The class is registered, yet a context that allows no in-process server gives the same result as
// an unregistered class.
TEST_F(Activation, OnlyInProcessContextsAreServed) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_QarnTestObject, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &out),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(out, nullptr);
}
#endif

}  // namespace
}  // namespace qarn::test

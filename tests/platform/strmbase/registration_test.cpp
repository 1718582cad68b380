// Registration: COM server keys of the factory table, filters through IFilterMapper2 and through
// the IFilterMapper fallback.
#include <gtest/gtest.h>
#include <platform/comptr.h>
#include <platform/registry.h>
#include <platform/wtext.h>
#include <strmbase/strmbase.h>

#include <string>
#include <vector>
#if !defined(_WIN32)
#include <platform/com_builtin.h>
#endif

namespace {

// Checks what registering a module writes and which mapper calls it makes, in which order. Fake
// mappers turn each call into a short string in a MapperLog and answer with results the test has
// put there, so a test sets the results, runs a registration and compares the strings. Class keys
// are read back from the registry itself. The direct tests pass a fake mapper in; the module tests
// off Windows install fakes as the mapper classes and share one global log. Tests that write class
// keys remove them again, since the registry outlives a single test.
QARN_DEFINE_GUID(CLSID_RegTestFilter, 0x3f1e2d40, 0x6b5a, 0x4978, 0x8c, 0x1d, 0x2e, 0x3f, 0x40, 0x51, 0x62,
                 0x73);
QARN_DEFINE_GUID(CLSID_RegTestPage, 0x3f1e2d41, 0x6b5a, 0x4978, 0x8c, 0x1d, 0x2e, 0x3f, 0x40, 0x51, 0x62,
                 0x73);

// The two entries give "no particular subtype" in both forms, a null GUID and a null pointer.
// Through IFilterMapper both must arrive as GUID_NULL, logged as "any".
const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_NULL},
                                           {&MEDIATYPE_Audio, nullptr}};
// The four flags are rendered, output, zero and many, in the order RegisterPin takes them, which
// the log shows as "1001". The 2 is the length of kPinTypes.
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(WSTR("Input")), TRUE, FALSE, FALSE, TRUE, &CLSID_NULL, nullptr, 2, kPinTypes}};
const AMOVIESETUP_FILTER kFilter = {&CLSID_RegTestFilter, WSTR("Registration test filter"), MERIT_DO_NOT_USE,
                                    1, kPins};

std::string Narrow(const qarn::wstring& text) {
    return qarn::to_utf8(text);
}

// Builds a path below HKEY_CLASSES_ROOT. With CLSID_RegTestFilter and "InprocServer32" it gives
// CLSID\{3F1E2D40-6B5A-4978-8C1D-2E3F40516273}\InprocServer32. A GUID's text takes 38 characters
// and a terminator, so 40 is enough.
qarn::wstring KeyPath(REFCLSID clsid, const WCHAR* sub = nullptr) {
    WCHAR text[40];
    StringFromGUID2(clsid, text, 40);
    qarn::wstring path = qarn::wstring(WSTR("CLSID\\")) + text;
    if (sub) path += qarn::wstring(WSTR("\\")) + sub;
    return path;
}

// The string value, or "<missing>".
std::string ReadString(const qarn::wstring& path, const WCHAR* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<missing>";
    WCHAR value[512] = {};
    // One character less than the buffer is offered, so the zeroed last one ends the text even if
    // the stored value has no terminator.
    DWORD type = 0, bytes = sizeof(value) - sizeof(WCHAR);
    const LSTATUS status =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
    RegCloseKey(key);
    // A missing value, one that is too long and one of another type all read as "<missing>", the
    // same as a missing key. A null name reads the key's default value.
    if (status != ERROR_SUCCESS || type != REG_SZ) return "<missing>";
    return Narrow(value);
}

// A null category is the mapper's default.
std::string CategoryName(const CLSID* category) {
    if (!category) return "default";
    return IsEqualGUID(*category, CLSID_LegacyAmFilterCategory) ? "legacy" : "other";
}

// Records what a registration asks of the filter mapper.
struct MapperLog {
    std::vector<std::string> calls;
    // A plain copy of the structure: its pin pointer still points at the caller's array, so a test
    // can compare it with kPins.
    REGFILTER2 filter2{};
    // The three results below are what the fakes answer. They start as success, and a test changes
    // one to make that step fail.
    HRESULT failPinType = S_OK;
    HRESULT unregisterResult = S_OK;
    HRESULT registerResult = S_OK;
};

// IUnknown for a fake of one interface, made with new and gone with its last reference.
template <class Interface>
class FakeUnknown : public Interface {
public:
    // The count starts at zero, so a new fake has to go straight into a com_ptr, whose reference
    // keeps it alive.
    explicit FakeUnknown(REFIID iid) : m_iid(iid) {}
    virtual ~FakeUnknown() = default;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, m_iid)) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = this;
        this->AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because m_refs is gone once the object has deleted itself.
        const ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }

private:
    const IID m_iid;
    ULONG m_refs = 0;
};

class FakeMapper2 final : public FakeUnknown<IFilterMapper2> {
public:
    explicit FakeMapper2(MapperLog* log) : FakeUnknown(IID_IFilterMapper2), m_log(log) {}
    STDMETHODIMP CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP UnregisterFilter(const CLSID* category, LPCOLESTR instance, REFCLSID filter) override {
        // A null category logs as "default". The " instance" and " filter" parts appear only for a
        // non-null instance and for the test filter's class, so one string comparison checks all
        // three arguments.
        m_log->calls.push_back("unregister2 " + CategoryName(category) + (instance ? " instance" : "") +
                               (IsEqualGUID(filter, CLSID_RegTestFilter) ? " filter" : ""));
        return m_log->unregisterResult;
    }
    STDMETHODIMP RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker, const CLSID* category,
                                LPCOLESTR instance, const REGFILTER2* rf2) override {
        // " extra" would show that a moniker or an instance name was passed; the expected strings
        // have neither.
        m_log->calls.push_back(
            "register2 " + Narrow(name) +
            (category && IsEqualGUID(*category, CLSID_LegacyAmFilterCategory) ? " legacy" : " other") +
            (moniker || instance ? " extra" : "") +
            (IsEqualGUID(filter, CLSID_RegTestFilter) ? " filter" : ""));
        // Copied here so that the test can look at the structure after the call has returned.
        m_log->filter2 = *rf2;
        return m_log->registerResult;
    }
    STDMETHODIMP EnumMatchingFilters(IEnumMoniker**, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID*,
                                     const REGPINMEDIUM*, const CLSID*, BOOL, BOOL, DWORD, const GUID*,
                                     const REGPINMEDIUM*, const CLSID*) override {
        return E_NOTIMPL;
    }

private:
    MapperLog* m_log;
};

class FakeMapper final : public FakeUnknown<IFilterMapper> {
public:
    explicit FakeMapper(MapperLog* log) : FakeUnknown(IID_IFilterMapper), m_log(log) {}
    STDMETHODIMP RegisterFilter(CLSID, LPCWSTR name, DWORD merit) override {
        m_log->calls.push_back("filter " + Narrow(name) + " " + std::to_string(merit));
        return S_OK;
    }
    STDMETHODIMP RegisterFilterInstance(CLSID, LPCWSTR, CLSID*) override { return E_NOTIMPL; }
    STDMETHODIMP RegisterPin(CLSID, LPCWSTR name, BOOL rendered, BOOL output, BOOL zero, BOOL many, CLSID,
                             LPCWSTR) override {
        // The flags are printed as four digits without separators, so TRUE, FALSE, FALSE, TRUE
        // reads "1001".
        m_log->calls.push_back("pin " + Narrow(name) + " " + std::to_string(rendered) +
                               std::to_string(output) + std::to_string(zero) + std::to_string(many));
        return S_OK;
    }
    STDMETHODIMP RegisterPinType(CLSID, LPCWSTR name, CLSID major, CLSID minor) override {
        // Only video is recognised and any other major type reads "audio", which is enough for the
        // two entries of kPinTypes.
        m_log->calls.push_back(std::string("type ") +
                               (IsEqualGUID(major, MEDIATYPE_Video) ? "video" : "audio") +
                               (IsEqualGUID(minor, GUID_NULL) ? " any" : " some"));
        // Refusing the pin type stops a registration at its last kind of step, after the filter
        // and its pin have been accepted.
        return m_log->failPinType;
    }
    STDMETHODIMP UnregisterFilter(CLSID) override {
        m_log->calls.push_back("unregister");
        return m_log->unregisterResult;
    }
    STDMETHODIMP UnregisterFilterInstance(CLSID) override { return E_NOTIMPL; }
    STDMETHODIMP UnregisterPin(CLSID, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP EnumMatchingFilters(IEnumRegFilters**, DWORD, BOOL, CLSID, CLSID, BOOL, BOOL, CLSID,
                                     CLSID) override {
        return E_NOTIMPL;
    }

private:
    MapperLog* m_log;
};

TEST(RegistrationTest, FilterThroughIFilterMapper2) {
    MapperLog log;
    qarn::com_ptr<IFilterMapper2> mapper(new FakeMapper2(&log));
    // Whatever an earlier registration left goes first, whatever the removal answers.
    log.unregisterResult = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(AMovieSetupRegisterFilter2(&kFilter, mapper.get(), TRUE), S_OK);
    // The removal names the default category by a null pointer, while the registration names the
    // legacy category explicitly.
    const std::vector<std::string> replaced = {"unregister2 default filter",
                                               "register2 Registration test filter legacy filter"};
    ASSERT_EQ(log.calls, replaced);
    EXPECT_EQ(log.filter2.dwVersion, 1u);
    EXPECT_EQ(log.filter2.dwMerit, DWORD(MERIT_DO_NOT_USE));
    EXPECT_EQ(log.filter2.cPins, 1u);
    EXPECT_EQ(log.filter2.rgPins, kPins);
    log.calls.clear();
    // Even a refused removal does not stop a registration: the same two calls are expected and the
    // result is still success.
    log.unregisterResult = E_ACCESSDENIED;
    ASSERT_EQ(AMovieSetupRegisterFilter2(&kFilter, mapper.get(), TRUE), S_OK);
    EXPECT_EQ(log.calls, replaced);

    // Unregistering what is not there reaches the goal.
    log.calls.clear();
    log.unregisterResult = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(AMovieSetupRegisterFilter2(&kFilter, mapper.get(), FALSE), S_OK);
    EXPECT_EQ(log.calls, std::vector<std::string>{"unregister2 default filter"});
    log.unregisterResult = E_ACCESSDENIED;
    // When removal is the request itself, access denied is handed back; only "file not found"
    // turns into success.
    EXPECT_EQ(AMovieSetupRegisterFilter2(&kFilter, mapper.get(), FALSE), E_ACCESSDENIED);
}

TEST(RegistrationTest, FilterThroughIFilterMapper) {
    MapperLog log;
    qarn::com_ptr<IFilterMapper> mapper(new FakeMapper(&log));
    ASSERT_EQ(AMovieSetupRegisterFilter(&kFilter, mapper.get(), TRUE), S_OK);
    // The order matters: old entry removed, then the filter, its pin, and that pin's types.
    // MERIT_DO_NOT_USE is 0x200000, which prints as 2097152.
    const std::vector<std::string> expected = {"unregister", "filter Registration test filter 2097152",
                                               "pin Input 1001", "type video any", "type audio any"};
    EXPECT_EQ(log.calls, expected);

    // A failing pin type leaves nothing half registered.
    log.calls.clear();
    log.failPinType = E_OUTOFMEMORY;
    EXPECT_EQ(AMovieSetupRegisterFilter(&kFilter, mapper.get(), TRUE), E_OUTOFMEMORY);
    // Each registration also starts with an "unregister", so the check is on the last call, the
    // one made after the pin type failed.
    EXPECT_EQ(log.calls.back(), "unregister");

    log.calls.clear();
    // failPinType is still set, but it has no effect because removal makes no pin type call.
    EXPECT_EQ(AMovieSetupRegisterFilter(&kFilter, mapper.get(), FALSE), S_OK);
    EXPECT_EQ(log.calls, std::vector<std::string>{"unregister"});
}

// The last field is null in both rows, so these entries have class keys but no filter to register.
// Later tests also use this table to write or remove the keys of both classes without needing a
// mapper.
const CFactoryTemplate kServerOnly[] = {
    {WSTR("Registration test filter"), &CLSID_RegTestFilter, nullptr, nullptr, nullptr},
    {WSTR("Registration test page"), &CLSID_RegTestPage, nullptr, nullptr, nullptr},
};

TEST(RegistrationTest, ComServerKeys) {
    const WCHAR* path = WSTR("C:\\modules\\test module.ax");
    // The path is only stored as text; nothing is loaded from it. The space in it must come back
    // unchanged and unquoted.
    ASSERT_EQ(ModuleRegisterServer(kServerOnly, 2, path, TRUE), S_OK);
    for (const CLSID* clsid : {&CLSID_RegTestFilter, &CLSID_RegTestPage}) {
        EXPECT_EQ(ReadString(KeyPath(*clsid, WSTR("InprocServer32")), nullptr),
                  "C:\\modules\\test module.ax");
        EXPECT_EQ(ReadString(KeyPath(*clsid, WSTR("InprocServer32")), WSTR("ThreadingModel")), "Both");
    }
    EXPECT_EQ(ReadString(KeyPath(CLSID_RegTestPage), nullptr), "Registration test page");

    ASSERT_EQ(ModuleRegisterServer(kServerOnly, 2, path, FALSE), S_OK);
    EXPECT_EQ(ReadString(KeyPath(CLSID_RegTestFilter), nullptr), "<missing>");
    EXPECT_EQ(ReadString(KeyPath(CLSID_RegTestPage, WSTR("InprocServer32")), nullptr), "<missing>");
    // Keys that are already gone count as success, which lets tests clean up without knowing what
    // is left.
    EXPECT_EQ(ModuleRegisterServer(kServerOnly, 2, path, FALSE), S_OK) << "unregistering twice";
    EXPECT_EQ(ModuleRegisterServer(kServerOnly, 2, nullptr, TRUE), E_POINTER);
}

#if defined(_WIN32)
TEST(RegistrationTest, RealFilterMapperWritesTheCategoryInstance) {
    const CFactoryTemplate table[] = {
        {WSTR("Registration test filter"), &CLSID_RegTestFilter, nullptr, nullptr, &kFilter}};
    WCHAR filterText[40];
    StringFromGUID2(CLSID_RegTestFilter, filterText, 40);
    // The filter's entry sits below its category: CLSID\{category}\Instance\{filter}.
    const qarn::wstring instance =
        KeyPath(CLSID_LegacyAmFilterCategory, WSTR("Instance")) + WSTR("\\") + filterText;

    ASSERT_EQ(ModuleRegisterServer(table, 1, WSTR("C:\\modules\\test.ax"), TRUE), S_OK);
    EXPECT_EQ(ReadString(instance, WSTR("FriendlyName")), "Registration test filter");
    EXPECT_EQ(ReadString(instance, WSTR("CLSID")), Narrow(filterText));
    ASSERT_EQ(ModuleRegisterServer(table, 1, WSTR("C:\\modules\\test.ax"), FALSE), S_OK);
    EXPECT_EQ(ReadString(instance, WSTR("FriendlyName")), "<missing>");
    EXPECT_EQ(ReadString(KeyPath(CLSID_RegTestFilter), nullptr), "<missing>");
}
#endif

#if !defined(_WIN32)
// On Linux the mapper classes are replaced by doubles, to see which one a module registration uses.
MapperLog g_log;
// The class creators are plain functions with no context argument, so they reach the log through
// g_log. The local com_ptr holds the new fake during QueryInterface. On success the caller's
// reference remains, and on failure the fake goes away with the local.
HRESULT CreateFakeMapper2(IUnknown*, REFIID riid, void** ppv) {
    qarn::com_ptr<IFilterMapper2> mapper(new FakeMapper2(&g_log));
    return mapper->QueryInterface(riid, ppv);
}
HRESULT CreateFakeMapper(IUnknown*, REFIID riid, void** ppv) {
    qarn::com_ptr<IFilterMapper> mapper(new FakeMapper(&g_log));
    return mapper->QueryInterface(riid, ppv);
}
// Installed in place of a mapper, this makes creating the class fail as if it were not registered.
HRESULT NoClass(IUnknown*, REFIID, void** ppv) {
    *ppv = nullptr;
    return REGDB_E_CLASSNOTREG;
}

TEST(RegistrationTest, ModulePrefersIFilterMapper2AndFallsBack) {
    const CFactoryTemplate table[] = {
        {WSTR("Registration test filter"), &CLSID_RegTestFilter, nullptr, nullptr, &kFilter},
        {WSTR("Registration test page"), &CLSID_RegTestPage, nullptr, nullptr, nullptr},
    };
    const WCHAR* path = WSTR("/opt/modules/test.so");

    qarn::posix::RegisterBuiltinClass(CLSID_FilterMapper2, CreateFakeMapper2);
    qarn::posix::RegisterBuiltinClass(CLSID_FilterMapper, CreateFakeMapper);
    g_log = MapperLog{};
    ASSERT_EQ(ModuleRegisterServer(table, 2, path, TRUE), S_OK);
    // The page has no filter data, so only the first entry reaches the mapper. Exact equality also
    // shows that the older mapper is not called when IFilterMapper2 is available.
    EXPECT_EQ(g_log.calls, (std::vector<std::string>{"unregister2 default filter",
                                                     "register2 Registration test filter legacy filter"}));
    EXPECT_EQ(ReadString(KeyPath(CLSID_RegTestFilter, WSTR("InprocServer32")), nullptr),
              "/opt/modules/test.so");

    // Only the newer mapper is taken away. The single "unregister" can come from the IFilterMapper
    // fake alone, since the other one writes "unregister2".
    qarn::posix::RegisterBuiltinClass(CLSID_FilterMapper2, NoClass);
    g_log = MapperLog{};
    ASSERT_EQ(ModuleRegisterServer(table, 2, path, FALSE), S_OK);
    EXPECT_EQ(g_log.calls, std::vector<std::string>{"unregister"});
    EXPECT_EQ(ReadString(KeyPath(CLSID_RegTestFilter), nullptr), "<missing>");

    qarn::posix::UnregisterBuiltinClass(CLSID_FilterMapper);
    qarn::posix::UnregisterBuiltinClass(CLSID_FilterMapper2);
    EXPECT_EQ(ModuleRegisterServer(table, 2, path, TRUE), REGDB_E_CLASSNOTREG) << "no mapper at all";
    // Removes any class keys the failed registration may have written. The table without filters
    // is needed because no mapper class is left.
    ASSERT_EQ(ModuleRegisterServer(kServerOnly, 2, path, FALSE), S_OK);
}

// A filter whose unregistration failed is still listed, so the class keys it is created through
// stay; a mapper's "file not found" counts as done, for removal and for registration alike.
TEST(RegistrationTest, MapperResultsDecideWhatTheModuleDoesNext) {
    // The page's class gets filter data here, so both entries of the table go to the mapper and
    // the call count shows whether the second was reached after the first failed.
    const AMOVIESETUP_FILTER second = {&CLSID_RegTestPage, WSTR("Second filter"), MERIT_DO_NOT_USE, 1, kPins};
    const CFactoryTemplate table[] = {
        {WSTR("Registration test filter"), &CLSID_RegTestFilter, nullptr, nullptr, &kFilter},
        {WSTR("Registration test page"), &CLSID_RegTestPage, nullptr, nullptr, &second},
    };
    const WCHAR* path = WSTR("/opt/modules/test.so");
    qarn::posix::RegisterBuiltinClass(CLSID_FilterMapper2, CreateFakeMapper2);
    const HRESULT kMissing = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    struct Case {
        const char* name;
        BOOL reg;
        HRESULT mapperResult;
        HRESULT expected;
        size_t filterCalls;  // mapper calls that name a filter, two per registration
        bool keysStay;
    };
    // Two filters registered make four calls, a removal and a registration each. A refused
    // registration stops after the first filter's pair, which leaves 2. Removal makes one call per
    // filter, so 2 when both are tried and 1 when the first is refused.
    const Case cases[] = {
        {"registered, mapper finds nothing", TRUE, kMissing, S_OK, 4, true},
        {"registration refused", TRUE, E_ACCESSDENIED, E_ACCESSDENIED, 2, true},
        {"removed, nothing was there", FALSE, kMissing, S_OK, 2, false},
        {"removal refused", FALSE, E_ACCESSDENIED, E_ACCESSDENIED, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both classes start each case with their keys in place, so a removal case has something
        // to delete or to keep.
        ASSERT_EQ(ModuleRegisterServer(kServerOnly, 2, path, TRUE), S_OK);
        // Resetting the log also puts the results back to success, so one case's failure does not
        // carry over into the next.
        g_log = MapperLog{};
        (c.reg ? g_log.registerResult : g_log.unregisterResult) = c.mapperResult;
        EXPECT_EQ(ModuleRegisterServer(table, 2, path, c.reg), c.expected);
        EXPECT_EQ(g_log.calls.size(), c.filterCalls);
        EXPECT_EQ(ReadString(KeyPath(CLSID_RegTestFilter, WSTR("InprocServer32")), nullptr) != "<missing>",
                  c.keysStay);
        // The second class follows the first: after a refused removal its keys must stay as well,
        // though its own filter was never tried.
        EXPECT_EQ(ReadString(KeyPath(CLSID_RegTestPage), nullptr) != "<missing>", c.keysStay);
    }
    qarn::posix::UnregisterBuiltinClass(CLSID_FilterMapper2);
    // The last case leaves the keys behind on purpose, so they are removed here through the table
    // that needs no mapper.
    ASSERT_EQ(ModuleRegisterServer(kServerOnly, 2, path, FALSE), S_OK);
}
#endif

}  // namespace

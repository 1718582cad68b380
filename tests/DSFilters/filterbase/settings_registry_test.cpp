// Settings sections as string values under the filter's instance key.
#include <filterbase/CQARNFilterSettingsRegistryIO.h>
#include <gtest/gtest.h>
#include <platform/com.h>
#include <platform/windows.h>
#include <platform/wtext.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {
// {5E771AB0-1C2D-4E3F-8A9B-0C1D2E3F4A5B}: a class of this test only.
constexpr CLSID kTestClsid = {0x5E771AB0, 0x1C2D, 0x4E3F, {0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x5B}};
// Written out by hand, with kTestClsid in the last braces, so that the path built by the store is
// compared with an independent string.
const std::string kInstanceKey =
    "CLSID\\{083863F1-70DE-11d0-BD40-00A0C911CE86}\\Instance\\{5E771AB0-1C2D-4E3F-8A9B-0C1D2E3F4A5B}";

// Takes the length from the BSTR itself, so a NUL inside the text would show in a comparison. Null
// becomes an empty string.
qarn::wstring Str(BSTR b) {
    return b ? qarn::wstring(b, SysStringLen(b)) : qarn::wstring();
}

// Holds a BSTR that the store may replace through &value, and frees the one that is there at the
// end.
struct Bstr {
    BSTR value = nullptr;
    Bstr() = default;
    explicit Bstr(const WCHAR* text) : value(SysAllocString(text)) {}
    ~Bstr() { SysFreeString(value); }
};

// Gives each test an existing, empty instance key and deletes it afterwards. The helpers use the
// registry calls directly, so what the store writes is not checked with the store's own reading,
// nor the other way round.
class SettingsRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears what an interrupted run may have left. The result is ignored because the key is
        // normally absent.
        RegDeleteTreeA(HKEY_CLASSES_ROOT, kInstanceKey.c_str());
        qarn::unique_hkey key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CLASSES_ROOT, kInstanceKey.c_str(), 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, key.put(), nullptr));
    }
    void TearDown() override { RegDeleteTreeA(HKEY_CLASSES_ROOT, kInstanceKey.c_str()); }

    // Stores exactly size bytes, so the caller decides whether the NUL is included. A failed
    // ASSERT leaves this helper but not the test that called it.
    static void SetRaw(const char* name, DWORD type, const void* data, DWORD size) {
        qarn::unique_hkey key;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegOpenKeyExA(HKEY_CLASSES_ROOT, kInstanceKey.c_str(), 0, KEY_WRITE, key.put()));
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetValueExA(key.get(), name, 0, type, static_cast<const BYTE*>(data), size));
    }
    // A key that cannot be opened also counts as 0, so a result of 0 does not prove that the key
    // exists.
    static DWORD ValueCount() {
        qarn::unique_hkey key;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kInstanceKey.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
            return 0;
        DWORD values = 0;
        RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                         nullptr, nullptr, nullptr);
        return values;
    }
    // Hands back the stored bytes with any NUL, so "alpha" arrives as 6 bytes. A value above 256
    // bytes does not fit the buffer and gives false.
    static bool ReadRaw(const char* name, DWORD* type, std::string* data) {
        qarn::unique_hkey key;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kInstanceKey.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
            return false;
        char buffer[256] = {};
        DWORD size = sizeof(buffer);
        if (RegQueryValueExA(key.get(), name, nullptr, type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS)
            return false;
        data->assign(buffer, size);
        return true;
    }
};

TEST_F(SettingsRegistry, KeyPathIsTheInstanceKeyOfTheClass) {
    HRESULT hr = S_OK;
    CQARNFilterSettingsRegistryIO store(kTestClsid, &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(kInstanceKey, store.GetKeyPath());
    // A failure already in the creator's HRESULT leaves the bare category key.
    hr = E_FAIL;
    CQARNFilterSettingsRegistryIO bare(kTestClsid, &hr);
    EXPECT_EQ(E_FAIL, hr);
    EXPECT_EQ(std::string(CQARNFilterSettingsRegistryIO::kCategoryPrefix), bare.GetKeyPath());
}

struct ReadCase {
    const char* name;
    DWORD type;
    std::string data;  // bytes stored
    HRESULT expected;
    const WCHAR* text;
};

// Adds the parameter through WithParamInterface because SettingsRegistry is already a Test;
// TestWithParam would bring in a second Test base.
class SettingsRegistryRead : public SettingsRegistry, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SettingsRegistryRead, Reads) {
    const ReadCase& c = GetParam();
#if defined(_WIN32)
    // The ANSI registry calls of Windows convert string data and terminate it on the way out.
    if (c.type == REG_SZ && !c.data.empty() && c.data.back() != 0) GTEST_SKIP() << "terminated by the system";
#endif
    SetRaw("Section", c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
    // The HRESULT pointer is optional: without one the store still works on the full instance key.
    CQARNFilterSettingsRegistryIO store(kTestClsid, nullptr);
    // A failed read must replace this with null, not leave the old string for the caller to take
    // as the value.
    Bstr text(WSTR("stale"));
    EXPECT_EQ(c.expected, store.ReadValue("Section", &text.value));
    if (c.expected == S_OK)
        EXPECT_EQ(qarn::wstring(c.text), Str(text.value));
    else
        EXPECT_EQ(nullptr, text.value);
}

// The counts given to std::string include the literal's NUL: "abc" with 4 is terminated, with 3 it
// is not and must be refused. A lone NUL is a valid empty string. Types other than the two string
// types fail even when their bytes would pass as text.
INSTANTIATE_TEST_SUITE_P(
    Values, SettingsRegistryRead,
    ::testing::Values(ReadCase{"String", REG_SZ, std::string("abc", 4), S_OK, WSTR("abc")},
                      ReadCase{"ExpandString", REG_EXPAND_SZ, std::string("x=1", 4), S_OK, WSTR("x=1")},
                      ReadCase{"EmptyString", REG_SZ, std::string("", 1), S_OK, WSTR("")},
                      ReadCase{"DwordValue", REG_DWORD, std::string("\x01\x00\x00\x00", 4), E_FAIL, nullptr},
                      ReadCase{"BinaryValue", REG_BINARY, std::string("abc", 4), E_FAIL, nullptr},
                      ReadCase{"NotTerminated", REG_SZ, std::string("abc", 3), E_FAIL, nullptr}),
    [](const ::testing::TestParamInfo<ReadCase>& p) { return std::string(p.param.name); });

TEST_F(SettingsRegistry, ReadFailsWithoutKeyOrValueOrName) {
    CQARNFilterSettingsRegistryIO store(kTestClsid, nullptr);
    Bstr text;
    EXPECT_EQ(E_FAIL, store.ReadValue("Missing", &text.value));
    EXPECT_EQ(E_POINTER, store.ReadValue(nullptr, &text.value));
    // The key disappears after the store was built, and the read must then fail like one for a
    // missing value.
    RegDeleteTreeA(HKEY_CLASSES_ROOT, kInstanceKey.c_str());
    EXPECT_EQ(E_FAIL, store.ReadValue("Section", &text.value));
}

TEST_F(SettingsRegistry, ReadRefusesValuesAboveTheLimit) {
    std::string big(CQARNFilterSettingsRegistryIO::kValueSizeLimit + 10, 'a');
    // Terminates the oversized string properly, so that its size is the one reason left for the
    // refusal.
    big.back() = 0;
    SetRaw("Section", REG_SZ, big.data(), static_cast<DWORD>(big.size()));
    CQARNFilterSettingsRegistryIO store(kTestClsid, nullptr);
    Bstr text;
    EXPECT_EQ(E_FAIL, store.ReadValue("Section", &text.value));
}

TEST_F(SettingsRegistry, WriteStoresAStringWithItsNul) {
    CQARNFilterSettingsRegistryIO store(kTestClsid, nullptr);
    Bstr text(WSTR("<s a=\"1\"/>"));
    ASSERT_EQ(S_OK, store.WriteValue("Section", text.value));
    DWORD type = 0;
    std::string data;
    ASSERT_TRUE(ReadRaw("Section", &type, &data));
    EXPECT_EQ(DWORD(REG_SZ), type);
    // Ten characters and the NUL make 11 bytes: the value is stored as single-byte text.
    EXPECT_EQ(std::string("<s a=\"1\"/>", 11), data);
}

TEST_F(SettingsRegistry, WriteOfNothingLeavesTheRegistryAlone) {
    CQARNFilterSettingsRegistryIO store(kTestClsid, nullptr);
    Bstr empty(WSTR(""));
    // S_FALSE tells the caller that there was nothing to write, as distinct from S_OK for a stored
    // value.
    EXPECT_EQ(S_FALSE, store.WriteValue("Section", empty.value));
    EXPECT_EQ(S_FALSE, store.WriteValue("Section", nullptr));
    // A null name is an error even when the text is empty and nothing would be written.
    EXPECT_EQ(E_POINTER, store.WriteValue(nullptr, empty.value));
    EXPECT_EQ(0u, ValueCount());
}

TEST_F(SettingsRegistry, WriteDoesNotCreateAMissingKey) {
    // Deletes the key by hand. The framework calls TearDown again after the test, which does no
    // harm because a missing key is ignored there.
    TearDown();
    CQARNFilterSettingsRegistryIO store(kTestClsid, nullptr);
    Bstr text(WSTR("abc"));
    EXPECT_EQ(E_FAIL, store.WriteValue("Section", text.value));
    qarn::unique_hkey key;
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CLASSES_ROOT, kInstanceKey.c_str(), 0, KEY_READ, key.put()));
}

// A filter as the store sees it, recording what the store does to it.
class FakeOwner : public CQARNSettingsOwner, public IQARNXMLSettings {
public:
    std::vector<qarn::wstring> sections;
    // Set apart from sections, so a case can hand out a filled list together with a failure code.
    HRESULT sectionsResult = S_OK;
    HRESULT applyResult = S_OK;
    std::map<qarn::wstring, qarn::wstring> texts;  // what GetXMLSettings gives per section
    std::vector<qarn::wstring> applied;
    std::vector<qarn::wstring> asked;
    int incomplete = 0;
    bool enabled = false;

    void SetPersistenceEnabled(bool e) override { enabled = e; }
    bool IsPersistenceEnabled() const override { return enabled; }
    HRESULT GetSettingsSections(std::vector<qarn::wstring>& out) override {
        out = sections;
        return sectionsResult;
    }
    void OnSettingsLoadIncomplete() override { ++incomplete; }
    // Hands out the owner itself without adding a reference.
    IQARNXMLSettings* GetSettingsInterface() override { return this; }

    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // Fixed counts: the owner lives on the test's stack and must not be deleted by a Release.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // Records the text before giving applyResult, so a text that the owner turns down still
    // appears in applied.
    STDMETHODIMP SetXMLSettings(BSTR text) override {
        if (!text) return E_POINTER;
        applied.push_back(Str(text));
        return applyResult;
    }
    // A section missing from texts gives E_NOTIMPL, while one with an empty entry gives S_OK and
    // an empty BSTR. SaveSettings meets both. The string is newly allocated and passes to the
    // caller.
    STDMETHODIMP GetXMLSettings(BSTR* text, LPCWSTR section) override {
        if (!text || !section) return E_POINTER;
        *text = nullptr;
        asked.emplace_back(section);
        auto it = texts.find(section);
        if (it == texts.end()) return E_NOTIMPL;
        *text = SysAllocStringLen(it->second.data(), UINT(it->second.size()));
        return S_OK;
    }
};

TEST_F(SettingsRegistry, LoadAppliesEachSectionAndEnablesPersistence) {
    SetRaw("One", REG_SZ, "first", 6);
    SetRaw("Two", REG_SZ, "second", 7);
    FakeOwner owner;
    owner.sections = {WSTR("One"), WSTR("Two")};
    CQARNFilterSettingsRegistryIO store(kTestClsid, nullptr);
    EXPECT_EQ(S_OK, store.LoadSettings(&owner));
    // The flag starts out false, so LoadSettings itself must have turned it on.
    EXPECT_TRUE(owner.enabled);
    EXPECT_EQ((std::vector<qarn::wstring>{WSTR("first"), WSTR("second")}), owner.applied);
    EXPECT_EQ(0, owner.incomplete);
    EXPECT_EQ(E_POINTER, store.LoadSettings(nullptr));
}

TEST_F(SettingsRegistry, LoadStopsOnceAtTheFirstSectionThatFails) {
    SetRaw("One", REG_SZ, "first", 6);
    SetRaw("Three", REG_SZ, "third", 6);
    struct Case {
        const char* name;
        std::vector<qarn::wstring> sections;
        HRESULT sectionsResult;
        HRESULT applyResult;
        std::vector<qarn::wstring> applied;
    };
    // "Three" is stored in the registry, so it would show up in applied if loading went on after
    // the missing "Two" or after a refused text. An empty section list counts as incomplete too,
    // and a failing one must not be used although it names "One".
    const Case cases[] = {
        {"missing value", {WSTR("One"), WSTR("Two"), WSTR("Three")}, S_OK, S_OK, {WSTR("first")}},
        {"not applied", {WSTR("One"), WSTR("Three")}, S_OK, E_NOTIMPL, {WSTR("first")}},
        {"no sections", {}, S_OK, S_OK, {}},
        {"sections fail", {WSTR("One")}, E_FAIL, S_OK, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOwner owner;
        owner.sections = c.sections;
        owner.sectionsResult = c.sectionsResult;
        owner.applyResult = c.applyResult;
        CQARNFilterSettingsRegistryIO store(kTestClsid, nullptr);
        // Loading still returns S_OK in these cases; the owner learns of the trouble from a single
        // OnSettingsLoadIncomplete call.
        EXPECT_EQ(S_OK, store.LoadSettings(&owner));
        EXPECT_EQ(1, owner.incomplete);
        EXPECT_EQ(c.applied, owner.applied);
    }
}

TEST_F(SettingsRegistry, SaveWritesOnlySectionsWithText) {
    FakeOwner owner;
    owner.enabled = true;
    owner.sections = {WSTR("A"), WSTR("B"), WSTR("C")};
    // "A" has text, "B" has no entry and fails, and "C" is empty. All three must be asked for, so
    // the failure of "B" may not end the loop, and one value is stored.
    owner.texts = {{WSTR("A"), WSTR("alpha")}, {WSTR("C"), WSTR("")}};
    CQARNFilterSettingsRegistryIO store(kTestClsid, nullptr);
    EXPECT_EQ(S_OK, store.SaveSettings(&owner));
    EXPECT_EQ(owner.sections, owner.asked);
    EXPECT_EQ(1u, ValueCount());
    DWORD type = 0;
    std::string data;
    ASSERT_TRUE(ReadRaw("A", &type, &data));
    EXPECT_EQ(std::string("alpha", 6), data);
}

TEST_F(SettingsRegistry, SaveDoesNothingWhilePersistenceIsOff) {
    FakeOwner owner;
    owner.enabled = false;
    owner.sections = {WSTR("A")};
    owner.texts = {{WSTR("A"), WSTR("alpha")}};
    CQARNFilterSettingsRegistryIO store(kTestClsid, nullptr);
    EXPECT_EQ(S_OK, store.SaveSettings(&owner));
    // With persistence off the owner is not even asked for its texts, although "A" has one to
    // give.
    EXPECT_TRUE(owner.asked.empty());
    EXPECT_EQ(0u, ValueCount());
    EXPECT_EQ(E_POINTER, store.SaveSettings(nullptr));
}
}  // namespace

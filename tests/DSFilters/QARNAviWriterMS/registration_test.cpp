// The module registered and unregistered as a graph tool's installer does it (regsvr), into the
// test's own registry file, then created by class id through CoCreateInstance.
#include <dshow_runtime/FilterData.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ModuleUnderTest.h"
#include "SystemFilterData.h"

namespace qarn::aviwritertest {
namespace {

// The three paths are relative to HKEY_CLASSES_ROOT. The filter's class id stands in two of them:
// once as its own class key, and once as an instance under the filter category, so registering has
// to write both places and unregistering has to clear both.
const WCHAR* const kFilterKey = WSTR("CLSID\\{3EB46408-6856-4273-B7FA-84D9B7A2ABCA}");
const WCHAR* const kPageKey = WSTR("CLSID\\{817DBF73-203E-4C54-8E10-1418BDA6F81D}");
const WCHAR* const kInstanceKey =
    WSTR("CLSID\\{083863F1-70DE-11d0-BD40-00A0C911CE86}\\Instance\\{3EB46408-6856-4273-B7FA-84D9B7A2ABCA}");

// A failure to open the key for whatever reason counts as absence, not just a key that does not
// exist.
bool KeyExists(const WCHAR* path) {
    unique_hkey key;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// A string value, or "<missing>".
wstring StringValue(const wstring& keyPath, const WCHAR* name) {
    // A null `name` reads the key's default value, which is how the class name and the server path
    // are fetched below.
    unique_hkey key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return WSTR("<missing>");
    // The buffer starts zeroed and the size passed on is one WCHAR short of it, so the text stays
    // terminated even if the value was stored without its terminator. With 2-byte characters that
    // leaves 2046 bytes; a longer value makes the query fail and reads as "<missing>".
    WCHAR data[1024] = {};
    DWORD size = sizeof(data) - sizeof(WCHAR);
    DWORD type = 0;
    if (RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return WSTR("<missing>");
    return data;
}

// S_OK when every object of the loaded module has been released.
HRESULT CanUnloadNow() {
    // This takes a reference of its own on the module, so the function pointer stays valid during
    // the call, and FreeLibrary gives it back once the answer has been stored. A module that
    // cannot be loaded or lacks the export gives E_FAIL, which matches neither S_OK nor S_FALSE in
    // the tests.
    HMODULE handle = LoadLibraryW(ModulePath().c_str());
    if (!handle) return E_FAIL;
    auto canUnload = ProcAs<DllSimpleFn>(handle, "DllCanUnloadNow");
    const HRESULT hr = canUnload ? canUnload() : E_FAIL;
    FreeLibrary(handle);
    return hr;
}

class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(com_.result()));
        // Keys left by an earlier run that stopped halfway would otherwise let a test pass or fail
        // on old data. The results are ignored because the keys are normally absent.
        for (const WCHAR* key : {kFilterKey, kPageKey, kInstanceKey}) RegDeleteTreeW(HKEY_CLASSES_ROOT, key);
    }
    ComScope com_;
};

TEST_F(Registration, RegistersBothClassesAndTheFilterThenRemovesThem) {
    ASSERT_EQ(0, Regsvr(false));

    const wstring path = ModulePath();
    struct ClassCase {
        const WCHAR* key;
        const WCHAR* name;
    };
    // The same three values are checked for both classes: the default value of the class key, then
    // the default value and threading model of its InprocServer32 subkey.
    for (const ClassCase& c : {ClassCase{kFilterKey, WSTR("QARN Avi Writer")},
                               ClassCase{kPageKey, WSTR("QARN Avi Writer Property Page")}}) {
        SCOPED_TRACE(Narrow(c.key));
        EXPECT_EQ(wstring(c.name), StringValue(c.key, nullptr));
        const wstring server = wstring(c.key) + WSTR("\\InprocServer32");
        EXPECT_EQ(path, StringValue(server, nullptr));
        EXPECT_EQ(wstring(WSTR("Both")), StringValue(server, WSTR("ThreadingModel")));
    }

    // Listed in the DirectShow filter category with its merit and its one rendered input.
    EXPECT_EQ(wstring(WSTR("QARN Avi Writer")), StringValue(kInstanceKey, WSTR("FriendlyName")));
    EXPECT_EQ(wstring(WSTR("{3EB46408-6856-4273-B7FA-84D9B7A2ABCA}")),
              StringValue(kInstanceKey, WSTR("CLSID")));
    {
        unique_hkey key;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, kInstanceKey, 0, KEY_READ, key.put()));
        std::vector<BYTE> data(4096);
        // `size` goes in as the capacity and comes back as the number of bytes stored, and that is
        // what the parser must get. A value over 4096 bytes fails the query instead of being cut
        // short.
        DWORD size = DWORD(data.size());
        DWORD type = 0;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegQueryValueExW(key.get(), WSTR("FilterData"), nullptr, &type, data.data(), &size));
        posix::dshow::FilterData parsed;
        ASSERT_EQ(S_OK, posix::dshow::ParseFilterData(data.data(), size, &parsed));
        EXPECT_EQ(0x00200000u, parsed.merit);
        // The count has to be asserted, not just expected, because the lines after it index into
        // the list; the same holds for the two media types, which are compared in their stored
        // order.
        ASSERT_EQ(1u, parsed.pins.size());
        EXPECT_EQ(DWORD(REG_PINFLAG_B_RENDERER), parsed.pins[0].flags);
        const GUID subtype = {0xE436EB8E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
        ASSERT_EQ(2u, parsed.pins[0].types.size());
        EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Audio, parsed.pins[0].types[0].first));
        EXPECT_TRUE(IsEqualGUID(subtype, parsed.pins[0].types[0].second));
        EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Video, parsed.pins[0].types[1].first));
        EXPECT_TRUE(IsEqualGUID(subtype, parsed.pins[0].types[1].second));
    }

    // Created by class id through the registry, as graph tools create them.
    {
        // Both objects live in this block so that they are released before the module is asked
        // again whether it can unload.
        com_ptr<IBaseFilter> filter;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QARNAviWriterMS, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IBaseFilter, filter.put_void()));
        com_ptr<IPropertyPage> page;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QARNAviWriterMSPropertyPage, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IPropertyPage, page.put_void()));
        IUnknown* objects[] = {filter.get()};
        EXPECT_EQ(S_OK, page->SetObjects(1, objects));
        // Passing no objects makes the page let go of the filter it was given one line earlier.
        EXPECT_EQ(S_OK, page->SetObjects(0, nullptr));
        // The filter and the page are still alive here, so the module must refuse; after the block
        // the same question must give S_OK.
        EXPECT_EQ(S_FALSE, CanUnloadNow());
    }
    EXPECT_EQ(S_OK, CanUnloadNow());

    ASSERT_EQ(0, Regsvr(true));
    EXPECT_FALSE(KeyExists(kFilterKey));
    EXPECT_FALSE(KeyExists(kPageKey));
    EXPECT_FALSE(KeyExists(kInstanceKey));
}

// Our mapper keeps its own layout, but the records in it are the ones the system's mapper writes
// for the same setup data (read from the system's bytes, captured under Wine).
TEST_F(Registration, FilterDataHoldsTheRecordsTheSystemMapperWrites) {
    ASSERT_EQ(0, Regsvr(false));
    unique_hkey key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, kInstanceKey, 0, KEY_READ, key.put()));
    std::vector<BYTE> data(4096);
    DWORD size = DWORD(data.size());
    ASSERT_EQ(ERROR_SUCCESS,
              RegQueryValueExW(key.get(), WSTR("FilterData"), nullptr, nullptr, data.data(), &size));
    posix::dshow::FilterData ours;
    ASSERT_EQ(S_OK, posix::dshow::ParseFilterData(data.data(), size, &ours));
    // The captured bytes go through a reader of their own, and the two parsed results are then
    // compared field by field instead of byte by byte.
    const auto system = windowstest::ReadSystemFilterData(windowstest::kSystemFilterData,
                                                          sizeof(windowstest::kSystemFilterData));
    ASSERT_TRUE(system);

    EXPECT_EQ(system->merit, ours.merit);
    // The loop uses one index for both lists, so unequal counts have to end the test here.
    ASSERT_EQ(system->pins.size(), ours.pins.size());
    for (size_t p = 0; p < ours.pins.size(); ++p) {
        SCOPED_TRACE("pin " + std::to_string(p));
        const windowstest::SystemPinRecord& expected = system->pins[p];
        const posix::dshow::FilterDataPin& pin = ours.pins[p];
        EXPECT_EQ(expected.flags, pin.flags);
        EXPECT_EQ(expected.instances, pin.instances);
        // The system record holds mediums as a count, so only their number is compared; for the
        // category, only its presence.
        EXPECT_EQ(expected.mediums, pin.mediums.size());
        EXPECT_EQ(expected.category.has_value(), pin.category.has_value());
        EXPECT_TRUE(expected.types == pin.types);
    }
    ASSERT_EQ(0, Regsvr(true));
}

// A value that an older version stored in the instance key does not survive a new registration.
TEST_F(Registration, RegisteringAgainReplacesTheInstanceKey) {
    {
        unique_hkey key;
        // SetUp has deleted the instance key, so this creates it with nothing but the stale value
        // in it.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, kInstanceKey, 0, nullptr, 0, KEY_WRITE,
                                                 nullptr, key.put(), nullptr));
        const WCHAR stale[] = WSTR("from an older version");
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), WSTR("OlderSetting"), 0, REG_SZ,
                                                reinterpret_cast<const BYTE*>(stale), sizeof(stale)));
    }
    ASSERT_EQ(0, Regsvr(false));
    EXPECT_EQ(wstring(WSTR("<missing>")), StringValue(kInstanceKey, WSTR("OlderSetting")));
    // Without this check, a registration that merely deleted the old key would pass too.
    EXPECT_EQ(wstring(WSTR("QARN Avi Writer")), StringValue(kInstanceKey, WSTR("FriendlyName")));
    ASSERT_EQ(0, Regsvr(true));
}

// SetUp has already removed the keys, so unregistering starts from an empty state and must still
// report 0.
TEST_F(Registration, UnregisteringWhatIsNotRegisteredSucceeds) {
    EXPECT_EQ(0, Regsvr(true));
    EXPECT_FALSE(KeyExists(kFilterKey));
}

}  // namespace
}  // namespace qarn::aviwritertest

// What regsvr32 left in the system's registry, read back through the Windows registry API and the
// system's device enumerator: "Registered" runs after `regsvr32 QARNAviWriterMS.ax`, "Removed"
// after `regsvr32 /u`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <vector>

#include "SystemFilterData.h"
#include "WindowsTest.h"

namespace qarn::windowstest {
namespace {

// Checks one COM registration from two sides: the raw keys and values under HKEY_CLASSES_ROOT, and
// what COM and the device enumerator make of them. The raw reads go through a small owning key
// wrapper, whose open result each test checks before it trusts a value. The same three key paths
// serve both groups of tests, which must find them present in one and absent in the other. One
// registry state therefore cannot satisfy both groups, and each needs its own run, selected by the
// test name prefix.
constexpr const WCHAR* kFilterKey = WSTR("CLSID\\{3EB46408-6856-4273-B7FA-84D9B7A2ABCA}");
constexpr const WCHAR* kPageKey = WSTR("CLSID\\{817DBF73-203E-4C54-8E10-1418BDA6F81D}");
// This entry sits under the category's class, not under the filter's own key, so removing
// kFilterKey does not remove it and it needs its own check.
constexpr const WCHAR* kInstanceKey =
    WSTR("CLSID\\{083863F1-70DE-11d0-BD40-00A0C911CE86}\\Instance\\{3EB46408-6856-4273-B7FA-84D9B7A2ABCA}");

// Owns one registry key opened for reading. A failed open does not throw: the error stays in
// result(), and Value() then yields no bytes.
class Key {
public:
    Key(HKEY root, const wstring& path) { result_ = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key_); }
    ~Key() {
        // After a failed open there is no handle to close.
        if (result_ == ERROR_SUCCESS) RegCloseKey(key_);
    }
    // A copy would close the same handle a second time.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    LONG result() const { return result_; }
    // The value's bytes and type; empty with type REG_NONE when it cannot be read.
    std::vector<BYTE> Value(const WCHAR* name, DWORD* type) const {
        *type = REG_NONE;
        DWORD size = 0;
        // With no buffer, the first query reports only the type and the size to allocate.
        if (result_ != ERROR_SUCCESS || RegQueryValueExW(key_, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS)
            return {};
        std::vector<BYTE> bytes(size);
        if (RegQueryValueExW(key_, name, nullptr, type, bytes.data(), &size) != ERROR_SUCCESS) return {};
        // The second query sets size to the bytes it really wrote, so a value that shrank between
        // the two calls leaves no padding. One that grew fails that query and comes back empty.
        bytes.resize(size);
        return bytes;
    }
    // A REG_SZ value without its terminating NUL; "<type N>" when it is of another type.
    std::string Text(const WCHAR* name) const {
        DWORD type = REG_NONE;
        const std::vector<BYTE> bytes = Value(name, &type);
        // The type is put in the text so that a failed comparison shows it; a key that did not
        // open gives "<type 0>".
        if (type != REG_SZ) return "<type " + std::to_string(type) + ">";
        // The size is in bytes, terminator included: "Both" stored with its NUL is 10 bytes, so 5
        // characters, and 4 once the loop has dropped the NUL.
        wstring text(reinterpret_cast<const WCHAR*>(bytes.data()), bytes.size() / sizeof(WCHAR));
        while (!text.empty() && text.back() == 0) text.pop_back();
        return to_utf8(text);
    }

private:
    HKEY key_ = nullptr;
    LONG result_ = ERROR_INVALID_HANDLE;
};

// Paths compared as Windows compares them: case and separator insensitive.
std::string Normalised(std::string path) {
    // The cast to unsigned char matters because tolower is undefined for negative values, which
    // bytes above 127 can be. "C:/Out/A.ax" becomes "c:\out\a.ax".
    for (char& c : path) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return path;
}

struct ClassCase {
    const char* name;
    const WCHAR* key;
    const char* title;
};

class RegisteredClass : public ::testing::TestWithParam<ClassCase> {};

TEST_P(RegisteredClass, ResolvesToTheModuleForEveryThreadingModel) {
    const ClassCase& c = GetParam();
    Key key(HKEY_CLASSES_ROOT, c.key);
    ASSERT_EQ(ERROR_SUCCESS, key.result());
    // A null name reads the key's default value, which holds the class's title here and the
    // module's path under InprocServer32.
    EXPECT_EQ(c.title, key.Text(nullptr));
    Key server(HKEY_CLASSES_ROOT, wstring(c.key) + WSTR("\\InprocServer32"));
    ASSERT_EQ(ERROR_SUCCESS, server.result());
    EXPECT_EQ(Normalised(QARN_WINDOWS_MODULE), Normalised(server.Text(nullptr)));
    EXPECT_EQ("Both", server.Text(WSTR("ThreadingModel")));
}

INSTANTIATE_TEST_SUITE_P(Registered, RegisteredClass,
                         ::testing::Values(ClassCase{"filter", kFilterKey, QARN_AVI_WRITER_NAME},
                                           ClassCase{"page", kPageKey, QARN_AVI_WRITER_PAGE_NAME}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The filter mapper's record: version 2, then the merit (the layout the system's mapper writes).
TEST(Registered, FilterIsInTheDirectShowCategoryWithItsMerit) {
    Key instance(HKEY_CLASSES_ROOT, kInstanceKey);
    ASSERT_EQ(ERROR_SUCCESS, instance.result());
    EXPECT_EQ(QARN_AVI_WRITER_NAME, instance.Text(WSTR("FriendlyName")));
    EXPECT_EQ("{3EB46408-6856-4273-B7FA-84D9B7A2ABCA}", instance.Text(WSTR("CLSID")));
    DWORD type = REG_NONE;
    const std::vector<BYTE> data = instance.Value(WSTR("FilterData"), &type);
    ASSERT_EQ(static_cast<DWORD>(REG_BINARY), type);
    // Guards the lambda below, which reads four bytes from its offset without a check; the last
    // use, at 4, reaches byte 7.
    ASSERT_GE(data.size(), 8u);
    auto dword = [&](size_t at) {
        // Puts the lowest byte first, so 02 00 00 00 gives 2.
        return DWORD(data[at]) | DWORD(data[at + 1]) << 8 | DWORD(data[at + 2]) << 16 | DWORD(data[at + 3]) << 24;
    };
    EXPECT_EQ(2u, dword(0)) << "filter data version";
    EXPECT_EQ(QARN_AVI_WRITER_MERIT, dword(4)) << "merit";
}

// The bytes that the Linux side holds its own mapper's records to are still the system's, and
// they say what the module's setup data say.
TEST(Registered, FilterDataIsTheSystemsRecordOfTheSetupData) {
    Key instance(HKEY_CLASSES_ROOT, kInstanceKey);
    ASSERT_EQ(ERROR_SUCCESS, instance.result());
    DWORD type = REG_NONE;
    const std::vector<BYTE> data = instance.Value(WSTR("FilterData"), &type);
    // A mismatch here does not end the test, so the decoded fields below can still show which part
    // differs.
    EXPECT_EQ(std::vector<BYTE>(std::begin(kSystemFilterData), std::end(kSystemFilterData)), data);

    const auto record = ReadSystemFilterData(data.data(), data.size());
    ASSERT_TRUE(record);
    EXPECT_EQ(2u, record->version);
    EXPECT_EQ(QARN_AVI_WRITER_MERIT, record->merit);
    ASSERT_EQ(1u, record->pins.size());
    const SystemPinRecord& pin = record->pins[0];
    EXPECT_EQ(static_cast<DWORD>(REG_PINFLAG_B_RENDERER), pin.flags);
    EXPECT_EQ(0u, pin.mediums);
    EXPECT_FALSE(pin.category);
    const GUID subtypeNull = {0xE436EB8E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    const std::vector<std::pair<GUID, GUID>> types = {{MEDIATYPE_Audio, subtypeNull},
                                                      {MEDIATYPE_Video, subtypeNull}};
    // The comparison depends on order: audio must be recorded before video.
    EXPECT_TRUE(types == pin.types);
}

// A graph tool lists the category through the system's enumerator and creates from the moniker.
TEST(Registered, TheSystemEnumeratorListsAndCreatesTheFilter) {
    // Declared first so that it is destroyed last, after the interface pointers below.
    ComScope com;
    ASSERT_TRUE(SUCCEEDED(com.result()));
    com_ptr<ICreateDevEnum> devices;
    ASSERT_EQ(S_OK, CreateInstance(CLSID_SystemDeviceEnum, IID_ICreateDevEnum, devices));
    com_ptr<IEnumMoniker> monikers;
    // S_FALSE would mean an empty category and no enumerator to call, so only S_OK will do.
    ASSERT_EQ(S_OK, devices->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, monikers.put(), 0));
    int found = 0;
    for (;;) {
        com_ptr<IMoniker> moniker;
        if (monikers->Next(1, moniker.put(), nullptr) != S_OK) break;
        com_ptr<IPropertyBag> bag;
        // An entry that cannot give its properties is passed over; if it were ours, the count at
        // the end would fall short.
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.put_void()))) continue;
        VARIANT name;
        VariantInit(&name);
        if (SUCCEEDED(bag->Read(WSTR("FriendlyName"), &name, nullptr)) && name.vt == VT_BSTR &&
            to_utf8(name.bstrVal) == QARN_AVI_WRITER_NAME) {
            ++found;
            com_ptr<IBaseFilter> filter;
            EXPECT_EQ(S_OK, moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.put_void()));
            CLSID clsid{};
            ASSERT_TRUE(filter);
            EXPECT_EQ(S_OK, filter->GetClassID(&clsid));
            EXPECT_EQ(CLSID_QARNAviWriterMS, clsid);
        }
        VariantClear(&name);
    }
    // Zero means the filter is not listed, and two or more that its name is registered more than
    // once.
    EXPECT_EQ(1, found);
}

TEST(Registered, BothClassesAreCreatedByClassId) {
    ComScope com;
    ASSERT_TRUE(SUCCEEDED(com.result()));
    com_ptr<IBaseFilter> filter;
    // Creation goes straight from the class id here, without the category, and a failure still
    // lets the page be tried.
    EXPECT_EQ(S_OK, CreateInstance(CLSID_QARNAviWriterMS, IID_IBaseFilter, filter));
    com_ptr<IPropertyPage> page;
    EXPECT_EQ(S_OK, CreateInstance(CLSID_QARNAviWriterMSPropertyPage, IID_IPropertyPage, page));
}

struct KeyCase {
    const char* name;
    const WCHAR* key;
};

class RemovedKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(RemovedKey, IsGone) {
    Key key(HKEY_CLASSES_ROOT, GetParam().key);
    // Only this code proves the key absent; an access error would also stop it opening.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.result());
}

INSTANTIATE_TEST_SUITE_P(Removed, RemovedKey,
                         ::testing::Values(KeyCase{"filter_class", kFilterKey}, KeyCase{"page_class", kPageKey},
                                           KeyCase{"filter_instance", kInstanceKey}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Removed, TheClassesCanNoLongerBeCreated) {
    ComScope com;
    ASSERT_TRUE(SUCCEEDED(com.result()));
    com_ptr<IBaseFilter> filter;
    // The exact code matters, since a creation that failed for another reason would not show that
    // the registration is gone.
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CreateInstance(CLSID_QARNAviWriterMS, IID_IBaseFilter, filter));
    com_ptr<IPropertyPage> page;
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CreateInstance(CLSID_QARNAviWriterMSPropertyPage, IID_IPropertyPage, page));
}

}  // namespace
}  // namespace qarn::windowstest

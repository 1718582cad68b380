// The About information read from a module's version resource: here the test program's own,
// which differs from the AVI writer module's in the ways that matter.
#include <filterbase/CQARNBaseFilterAbout.h>
#include <gtest/gtest.h>
#include <platform/com.h>
#include <platform/dshow.h>
#include <platform/version_block.h>
#include <platform/windows.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "about_info_test_version.h"

// The extra parentheses around the lambda keep the commas in its initialiser lists from being
// taken as separators of macro arguments.
QARN_MODULE_VERSION_INFO(([] {
    qarn::version::Description d;
    d.file_version = {ABOUT_TEST_FILE_VERSION};
    d.product_version = {ABOUT_TEST_PRODUCT_VERSION};
    d.file_type = VFT_APP;
    d.language = 0x0409;
    d.code_page = 1200;
    // These strings stand in a different order from the one in which the entries are expected
    // back, so the first test can tell the two orders apart.
    d.strings = {{WSTR("SpecialBuild"), WSTR(ABOUT_TEST_SPECIAL_BUILD)},
                 {WSTR("ProductVersion"), WSTR(ABOUT_TEST_PRODUCT_VERSION_TEXT)},
                 {WSTR("ProductName"), WSTR(ABOUT_TEST_PRODUCT_NAME)}};
    return d;
}()));

namespace {
// Copies by the stored length, so embedded NULs survive, and turns a null BSTR into an empty
// string. The caller still has to free b.
qarn::wstring Str(BSTR b) {
    return b ? qarn::wstring(b, SysStringLen(b)) : qarn::wstring();
}

// The objects live on the stack, so the reference counts are constants and releasing never
// deletes.
class About final : public CQARNBaseFilterAbout {
public:
    explicit About(HMODULE module) : CQARNBaseFilterAbout(module) {}
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
};

// Asks for index 0, 1, 2 and so on until the answer is not S_OK. The end marker is itself a
// success code, so a FAILED test would never end the loop. At the end both outputs must be null,
// which is why nothing is freed there.
std::vector<std::pair<qarn::wstring, qarn::wstring>> Entries(IQARNFilterAbout& about) {
    std::vector<std::pair<qarn::wstring, qarn::wstring>> out;
    for (DWORD i = 0;; ++i) {
        BSTR name = nullptr;
        BSTR value = nullptr;
        const HRESULT hr = about.GetInfoEntry(i, &name, &value);
        if (hr != S_OK) {
            EXPECT_EQ(VFW_S_NO_MORE_ITEMS, hr);
            EXPECT_EQ(nullptr, name);
            EXPECT_EQ(nullptr, value);
            break;
        }
        out.emplace_back(Str(name), Str(value));
        SysFreeString(name);
        SysFreeString(value);
    }
    return out;
}

TEST(AboutInformation, EntriesFollowTheKeyTableNotTheResourceOrder) {
    About about(GetModuleHandleW(nullptr));
    // "Product Version" appears twice: the first comes from the four numbers in the resource, the
    // second from its string of that name. 65535 is the largest value a version part can hold.
    const std::vector<std::pair<qarn::wstring, qarn::wstring>> expected = {
        {WSTR("Product Version"), WSTR("5.6.7.65535")}, {WSTR("File Version"), WSTR("1.2.3.4")},
        {WSTR("Product Name"), WSTR("About test")},     {WSTR("Product Version"), WSTR("5.6.7 beta")},
        {WSTR("Special Build"), WSTR("nightly")},
    };
    EXPECT_EQ(expected, Entries(about));
}

TEST(AboutInformation, FileVersionAndNoComments) {
    About about(GetModuleHandleW(nullptr));
    DWORD v[4] = {};
    // A junk value that is not null, so the null check below proves that the call wrote to it.
    BSTR comments = reinterpret_cast<BSTR>(1);
    ASSERT_EQ(S_OK, about.GetFileVersion(&v[0], &v[1], &v[2], &v[3], &comments));
    EXPECT_EQ((std::vector<DWORD>{1, 2, 3, 4}), std::vector<DWORD>(v, v + 4));
    EXPECT_EQ(nullptr, comments);
}

TEST(AboutInformation, VendorTextsEachOutOptional) {
    About about(GetModuleHandleW(nullptr));
    BSTR url = nullptr;
    ASSERT_EQ(S_OK, about.GetVendorInfo(nullptr, nullptr, &url));
    EXPECT_EQ(qarn::wstring(g_qarnVendorUrl), Str(url));
    SysFreeString(url);
    BSTR name = nullptr;
    // Unlike the vendor texts, the name and the value are both required.
    EXPECT_EQ(E_POINTER, about.GetInfoEntry(0, &name, nullptr));
    EXPECT_EQ(E_POINTER, about.GetInfoEntry(0, nullptr, &name));
}

#if !defined(_WIN32)
// A module without a version resource (our platform library; every Windows system library has
// one): every operation reports the failure to read it.
TEST(AboutInformation, ModuleWithoutVersionResourceFails) {
    // Finds the module through the address of a function it contains.
    HMODULE platformModule = qarn::ModuleFromAddress(reinterpret_cast<const void*>(&SysAllocString));
    ASSERT_NE(nullptr, platformModule);
    About about(platformModule);
    DWORD major = 9;
    EXPECT_TRUE(FAILED(about.GetFileVersion(&major, nullptr, nullptr, nullptr, nullptr)));
    BSTR name = nullptr;
    BSTR value = nullptr;
    EXPECT_TRUE(FAILED(about.GetInfoEntry(0, &name, &value)));
    // A failed call must still null its output, so that a caller may free it without a check.
    EXPECT_EQ(nullptr, name);
    BSTR vendor = nullptr;
    EXPECT_TRUE(FAILED(about.GetVendorInfo(&vendor, nullptr, nullptr)));
    EXPECT_EQ(nullptr, vendor);
}
#endif

// Several threads asking at once see one complete reading.
TEST(AboutInformation, FirstUseFromManyThreads) {
    About about(GetModuleHandleW(nullptr));
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed. The results are read after every join.
    std::vector<size_t> counts(8);
    for (size_t t = 0; t < counts.size(); ++t)
        threads.emplace_back([&, t] { counts[t] = Entries(about).size(); });
    for (auto& thread : threads) thread.join();
    // Five are the two numeric versions and the three strings of the resource; a thread that saw a
    // half-finished reading would count fewer.
    for (size_t count : counts) EXPECT_EQ(5u, count);
}
}  // namespace

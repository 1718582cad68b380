// The About property page as a property sheet host uses it on Windows: created by class id,
// given a site and the filter, activated on a real window, its edit control read back.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "WindowsTest.h"

namespace qarn::windowstest {
namespace {

constexpr int kEditControlId = 1002;

// The smallest site a page accepts: it records status changes and answers the locale.
class PageSite : public IPropertyPageSite {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
            *ppv = static_cast<IPropertyPageSite*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs_); }
    STDMETHODIMP OnStatusChange(DWORD flags) override {
        status_changes_ |= flags;
        return S_OK;
    }
    STDMETHODIMP GetLocaleID(LCID* locale) override {
        if (!locale) return E_POINTER;
        *locale = GetUserDefaultLCID();
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown** container) override {
        if (container) *container = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

    LONG refs() const { return refs_; }
    DWORD status_changes() const { return status_changes_; }

private:
    std::atomic<LONG> refs_{0};  // the site lives on the test's stack
    DWORD status_changes_ = 0;
};

// A top-level window to host the page, as a property sheet would.
class HostWindow {
public:
    HostWindow() {
        window_ = CreateWindowExW(0, WSTR("STATIC"), WSTR("About page host"), WS_OVERLAPPEDWINDOW, 0, 0, 600, 400,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    ~HostWindow() {
        if (window_) DestroyWindow(window_);
    }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;
    HWND get() const { return window_; }

private:
    HWND window_ = nullptr;
};

std::string WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    wstring text(static_cast<size_t>(length) + 1, WCHAR(0));
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    return to_utf8(text);
}

// A labelled line of the page: the label padded to 20 characters, the value and the line end the
// page writes.
std::string Line(const std::string& label, const std::string& value) {
    std::string line = label;
    if (line.size() < 20) line.append(20 - line.size(), ' ');
    return line + value + "\r\r\n";
}

class AboutPage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(com_.result()));
        const HRESULT created = CreateInstance(CLSID_QARNAviWriterMSPropertyPage, IID_IPropertyPage, page);
        ASSERT_EQ(S_OK, created) << "the page is not registered: " << Hex(created);
        ASSERT_EQ(S_OK, CreateInstance(CLSID_QARNAviWriterMS, IID_IUnknown, filter));
        ASSERT_TRUE(host.get()) << "no window could be created: " << GetLastError();
    }

    ComScope com_{COINIT_APARTMENTTHREADED};
    com_ptr<IPropertyPage> page;
    com_ptr<IUnknown> filter;
    HostWindow host;
    PageSite site;
};

TEST_F(AboutPage, ItsInfoNamesTheTitleFromTheStringTable) {
    PROPPAGEINFO info{};
    info.cb = sizeof info;
    ASSERT_EQ(S_OK, page->GetPageInfo(&info));
    ASSERT_TRUE(info.pszTitle);
    EXPECT_EQ("About", to_utf8(info.pszTitle));
    // 250 x 110 dialog units of a Courier New 10 point dialog, in pixels.
    EXPECT_GT(info.size.cx, info.size.cy);
    EXPECT_GT(info.size.cy, 0);
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
}

TEST_F(AboutPage, ShowsTheFiltersVersionInformationInItsEditControl) {
    ASSERT_EQ(S_OK, page->SetPageSite(&site));
    IUnknown* objects[] = {filter.get()};
    ASSERT_EQ(S_OK, page->SetObjects(1, objects));
    RECT area{0, 0, 500, 300};
    ASSERT_EQ(S_OK, page->Activate(host.get(), &area, FALSE));

    HWND dialog = GetWindow(host.get(), GW_CHILD);
    ASSERT_TRUE(dialog) << "the page made no child window";
    HWND edit = GetDlgItem(dialog, kEditControlId);
    ASSERT_TRUE(edit) << "no edit control " << kEditControlId;
    EXPECT_TRUE(GetWindowLongW(edit, GWL_STYLE) & ES_READONLY);
    EXPECT_TRUE(GetWindowLongW(edit, GWL_STYLE) & ES_MULTILINE);
    const std::string text = WindowText(edit);
    std::printf("About text as the edit control gives it back:\n%s\n", text.c_str());

    // "Vendor: " padded to 20 characters, then the vendor's name.
    EXPECT_EQ(0u, text.find("Vendor: " + std::string(12, ' '))) << text;
    EXPECT_NE(' ', text.size() > 20 ? text[20] : ' ') << text;
    // The page's line end (carriage return, carriage return, line feed) comes back unchanged.
    for (const std::string& expected : {std::string("\r\r\nFilter file properties:\r\r\n"),
                                        Line("Product Version", "2.3.9.721"), Line("File Version", "2.3.9.721"),
                                        Line("Product Name", "QARNAviWriterMS"), Line("File Version", "2, 3, 9, 721"),
                                        Line("Original Filename", "QARNAviWriterMS.ax"),
                                        Line("Internal Name", "QARNAviWriterMS"),
                                        Line("File Description", "QARNAviWriterMS")})
        EXPECT_NE(std::string::npos, text.find(expected)) << "missing: " << expected;
    // Keys the module's version resource does not carry add no line.
    EXPECT_EQ(std::string::npos, text.find("Private Build"));
    // The order of the entries is the version keys' order.
    EXPECT_LT(text.find("Filter file properties:"), text.find("Product Version"));
    EXPECT_LT(text.find("Product Name"), text.find("Original Filename"));

    EXPECT_EQ(S_FALSE, page->IsPageDirty()) << "nothing can be edited";
    EXPECT_EQ(S_OK, page->Apply());
    EXPECT_EQ(S_OK, page->Deactivate());
    EXPECT_FALSE(IsWindow(dialog)) << "Deactivate leaves the dialog";
    EXPECT_EQ(S_OK, page->SetObjects(0, nullptr));
    EXPECT_EQ(S_OK, page->SetPageSite(nullptr));
    EXPECT_EQ(0, site.refs()) << "the page keeps a reference to its site";
}

// A host may hand a page any object: one without the About interface is refused.
TEST_F(AboutPage, RefusesAnObjectWithoutTheAboutInterface) {
    com_ptr<IUnknown> graph;
    ASSERT_EQ(S_OK, CreateInstance(CLSID_FilterGraph, IID_IUnknown, graph));
    ASSERT_EQ(S_OK, page->SetPageSite(&site));
    IUnknown* objects[] = {graph.get()};
    EXPECT_EQ(E_NOINTERFACE, page->SetObjects(1, objects));
    EXPECT_EQ(S_OK, page->SetPageSite(nullptr));
}

// The filter names its page, so that a host finds it without knowing the class id.
TEST_F(AboutPage, TheFilterListsItThroughSpecifyPropertyPages) {
    com_ptr<ISpecifyPropertyPages> pages;
    ASSERT_EQ(S_OK, filter.query(IID_ISpecifyPropertyPages, pages));
    CAUUID ids{};
    ASSERT_EQ(S_OK, pages->GetPages(&ids));
    ASSERT_EQ(1u, ids.cElems);
    EXPECT_EQ(CLSID_QARNAviWriterMSPropertyPage, ids.pElems[0]);
    CoTaskMemFree(ids.pElems);
}

}  // namespace
}  // namespace qarn::windowstest

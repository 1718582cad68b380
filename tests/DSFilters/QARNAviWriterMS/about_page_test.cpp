// The About property page created by class id and shown in the dialog model: its title, and the
// text it puts in its read-only box, read back after activation.
#include <gtest/gtest.h>
#include <platform/dialogs.h>

#include <string>
#include <vector>

#include "ModuleUnderTest.h"

namespace qarn::aviwritertest {
namespace {

// Checks a property page by hosting it by hand. The fixture loads the module and makes the page
// and a filter; a test then gives the page a site and that filter, activates it in a window that
// is never shown, and compares its text box with a fixed list. Site and object go in before
// activation and are withdrawn after deactivation. The site lives on the test's stack, so its
// Release counts without deleting, and its count must be back at 1 at the end.
class PageSite final : public IPropertyPageSite {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyPageSite)) {
            *ppv = static_cast<IPropertyPageSite*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP OnStatusChange(DWORD) override { return S_OK; }
    STDMETHODIMP GetLocaleID(LCID* id) override {
        if (!id) return E_POINTER;
        *id = LOCALE_USER_DEFAULT;
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }
    ULONG refs = 1;
};

// Splits at CR CR LF and drops the breaks. A break at the very end adds no empty line, but two in
// a row do: "a", break, break, "b" gives "a", "", "b". A lone CR LF does not split, so a page
// using it would fail the comparison.
std::vector<wstring> Lines(const wstring& text) {
    std::vector<wstring> lines;
    const wstring end = WSTR("\r\r\n");
    size_t at = 0;
    while (at < text.size()) {
        const size_t next = text.find(end, at);
        if (next == wstring::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, next - at));
        at = next + end.size();
    }
    return lines;
}

class AboutPage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(com_.result()));
        ASSERT_TRUE(module_.loaded());
        ASSERT_EQ(S_OK, module_.Create(CLSID_QARNAviWriterMSPropertyPage, IID_IPropertyPage, page_));
        ASSERT_EQ(S_OK, module_.Create(CLSID_QARNAviWriterMS, IID_IBaseFilter, filter_));
    }
    void TearDown() override {
        // Both pointers must be released before CanUnloadNow is asked, because a live object of
        // the module makes it answer S_FALSE.
        page_ = nullptr;
        filter_ = nullptr;
        EXPECT_EQ(S_OK, module_.CanUnloadNow());
    }

    // Members are destroyed from last to first: the interface pointers go while the module is
    // still loaded, and COM is closed last.
    ComScope com_;
    Module module_;
    com_ptr<IPropertyPage> page_;
    com_ptr<IBaseFilter> filter_;
};

TEST_F(AboutPage, TitleIsTheModulesString) {
    PROPPAGEINFO info{};
    info.cb = sizeof(info);
    ASSERT_EQ(S_OK, page_->GetPageInfo(&info));
    ASSERT_NE(nullptr, info.pszTitle);
    EXPECT_EQ(wstring(WSTR("About")), wstring(info.pszTitle));
    // The strings of PROPPAGEINFO belong to the caller. CoTaskMemFree accepts null, so fields the
    // page left empty need no check.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
}

TEST_F(AboutPage, ShowsVendorAndFileInformation) {
    PageSite site;
    ASSERT_EQ(S_OK, page_->SetPageSite(&site));
    IUnknown* objects[] = {filter_.get()};
    ASSERT_EQ(S_OK, page_->SetObjects(1, objects));

    HWND parent = CreateWindowExW(0, WSTR("STATIC"), WSTR("sheet"), WS_POPUP, 0, 0, 600, 300, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, parent);
    RECT rect{0, 0, 500, 220};
    ASSERT_EQ(S_OK, page_->Activate(parent, &rect, FALSE));

    // The page's dialog is the parent's only child; its text box has the id 1002.
    HWND dialog = GetDlgItem(parent, 0);
    ASSERT_NE(nullptr, dialog);
    HWND box = GetDlgItem(dialog, 1002);
    ASSERT_NE(nullptr, box);
    const int length = GetWindowTextLengthW(box);
    std::vector<WCHAR> buffer(size_t(length) + 1);
    GetWindowTextW(box, buffer.data(), length + 1);
    const std::vector<wstring> lines = Lines(wstring(buffer.data()));

    // The two version names occur twice, first with dots and then with commas, so both order and
    // repeats are part of the check.
    const std::vector<wstring> expected = {
        WSTR("Vendor:             QARN Media Software"),
        WSTR("Vendor description: QARN Media Software"),
        WSTR("Vendor URL:         https://www.qarn.example/"),
        WSTR(""),
        WSTR("Filter file properties:"),
        WSTR("Product Version     2.3.9.721"),
        WSTR("File Version        2.3.9.721"),
        WSTR("Product Name        QARNAviWriterMS"),
        WSTR("Company Name        QARN Media Software"),
        WSTR("Legal Copyright     Copyright (C) 2026 QARN Media Software. All rights reserved."),
        WSTR("Product Version     2, 3, 9, 721"),
        WSTR("File Version        2, 3, 9, 721"),
        WSTR("Comments            Updates and support: https://www.qarn.example/"),
        WSTR("Original Filename   QARNAviWriterMS.ax"),
        WSTR("Internal Name       QARNAviWriterMS"),
        WSTR("File Description    QARNAviWriterMS"),
    };
    EXPECT_EQ(expected, lines);
    EXPECT_EQ(S_FALSE, page_->IsPageDirty());
    EXPECT_EQ(S_OK, page_->Apply());

    EXPECT_EQ(S_OK, page_->Deactivate());
    EXPECT_EQ(S_OK, page_->SetObjects(0, nullptr));
    EXPECT_EQ(S_OK, page_->SetPageSite(nullptr));
    DestroyWindow(parent);
    // The count began at 1 for the test itself; a higher value means that the page kept a
    // reference after SetPageSite(nullptr).
    EXPECT_EQ(1u, site.refs);
}

TEST_F(AboutPage, RefusesAnObjectWithoutAboutInformation) {
    com_ptr<IGraphBuilder> graph;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     graph.put_void()));
    // The filter graph is a valid COM object without the About interface, so the refusal must come
    // from SetObjects itself, before any activation.
    IUnknown* objects[] = {graph.get()};
    EXPECT_EQ(E_NOINTERFACE, page_->SetObjects(1, objects));
}

}  // namespace
}  // namespace qarn::aviwritertest

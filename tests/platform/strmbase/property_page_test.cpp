// CBasePropertyPage on a dialog template: site and object handling, activation creating the
// dialog, the dirty state from the page's messages, Apply, and the page information.
#include <gtest/gtest.h>
#include <platform/comptr.h>
#include <platform/windows.h>
#include <platform/wtext.h>
#include <strmbase/strmbase.h>

#include "StrmbaseTestSupport.h"

namespace {

using strmbase_test::CountingUnknown;

// Drives one property page through its whole life and checks each answer, including the refusals
// when calls come out of order. The fixture supplies the visible parent window and, off Windows,
// the dialog resources the page loads by id. The page subclass exposes what its base hands to the
// hooks, while the site counts references and dirty notices. The order is site, objects, Activate,
// edit, Apply, Deactivate, then the last release.
constexpr int kTitleId = 201;
constexpr int kDialogId = 301;
constexpr int kEditId = 1001;

#if !defined(_WIN32)
// The same dialog as property_page_test.rc, for the Linux dialog model.
const qarn::resources::StringEntry kStrings[] = {{kTitleId, WSTR("Test page")}};
const qarn::resources::DialogControl kControls[] = {
    {kEditId, WSTR("EDIT"), WSTR(""), WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 0, 7, 7, 180, 14}};
// The style has no WS_VISIBLE, so the dialog appears only when it is shown. The size is in dialog
// units, and the trailing 1 is the length of kControls.
const qarn::resources::DialogTemplate kDialogs[] = {
    {kDialogId, WS_CHILD | DS_SETFONT, 0, 0, 0, 200, 100, WSTR(""), WSTR("MS Shell Dlg"), 8, kControls, 1}};
// Each count repeats the length of the array before it and must grow with it.
const qarn::resources::ModuleResources kResources = {0x0409, kStrings, 1, kDialogs, 1};
#endif

class PropertyPageTest : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(_WIN32)
        g_hInst = GetModuleHandleW(nullptr);
#else
        qarn::resources::RegisterModuleResources(nullptr, &kResources);
#endif
        // The parent has to be visible itself: IsWindowVisible on the child dialog is true only if
        // its ancestors are visible too.
        parent = CreateWindowExW(0, WSTR("STATIC"), WSTR("parent"), WS_POPUP | WS_VISIBLE, 0, 0, 640, 480,
                                 nullptr, nullptr, g_hInst, nullptr);
        ASSERT_NE(parent, nullptr);
    }
    void TearDown() override {
        DestroyWindow(parent);
#if !defined(_WIN32)
        qarn::resources::RegisterModuleResources(nullptr, nullptr);
#endif
        g_hInst = nullptr;
    }
    HWND parent = nullptr;
};

class CTestPage final : public CBasePropertyPage {
public:
    // The flag is written from the destructor, so it must outlive the page.
    explicit CTestPage(bool* destroyed)
        : CBasePropertyPage(WSTR("CTestPage"), nullptr, kDialogId, kTitleId), m_destroyed(destroyed) {}
    ~CTestPage() override { *m_destroyed = true; }

    HRESULT OnConnect(IUnknown* object) override {
        connected = qarn::com_ptr<IUnknown>(object);
        return S_OK;
    }
    HRESULT OnDisconnect() override {
        connected = nullptr;
        return S_OK;
    }
    // Setting the text raises EN_CHANGE just as typing does, so m_filling is up only around that
    // call to keep the message hook from marking a fresh page dirty.
    HRESULT OnActivate() override {
        // Filling the control is not an edit.
        m_filling = true;
        SetDlgItemTextW(m_Dlg, kEditId, WSTR("initial"));
        m_filling = false;
        return S_OK;
    }
    HRESULT OnApplyChanges() override {
        WCHAR text[64] = {};
        // The limit of 64 includes the terminator, so at most 63 characters are read.
        GetDlgItemTextW(m_Dlg, kEditId, text, 64);
        applied = text;
        return S_OK;
    }
    INT_PTR OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
        // WM_COMMAND carries the control id in the low word of wParam and the notification code in
        // the high word. Anything else, including changes made while filling, goes to the base
        // class.
        if (msg == WM_COMMAND && LOWORD(wParam) == kEditId && HIWORD(wParam) == EN_CHANGE && !m_filling) {
            SetDirty();
            return TRUE;
        }
        return CBasePropertyPage::OnReceiveMessage(hwnd, msg, wParam, lParam);
    }

    HWND Dialog() const { return m_Dlg; }

    qarn::com_ptr<IUnknown> connected;
    qarn::wstring applied;

private:
    bool* m_destroyed;
    bool m_filling = false;
};

class CountingSite final : public IPropertyPageSite {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IPropertyPageSite)) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = this;
        AddRef();
        return S_OK;
    }
    // The site lives on the test's stack, so the count is only recorded and reaching zero deletes
    // nothing.
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP OnStatusChange(DWORD flags) override {
        // The flags are a bit mask, so the dirty bit is tested alone.
        if (flags & PROPPAGESTATUS_DIRTY) ++dirtyNotices;
        return S_OK;
    }
    STDMETHODIMP GetLocaleID(LCID* id) override {
        *id = 0x0409;
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown** unk) override {
        *unk = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
    ULONG refs = 0;
    int dirtyNotices = 0;
};

TEST_F(PropertyPageTest, LifecycleOnTheDialogTemplate) {
    bool destroyed = false;
    auto* page = new CTestPage(&destroyed);
    qarn::com_ptr<IPropertyPage> ipage;
    // This takes the first reference, and the test holds no other. The raw page pointer is
    // therefore valid only while ipage is set.
    ASSERT_EQ(page->NonDelegatingQueryInterface(IID_IPropertyPage, ipage.put_void()), S_OK);

    PROPPAGEINFO info{};
    // There is no site, object or window yet, so the size has to be known without an activated
    // dialog.
    ASSERT_EQ(ipage->GetPageInfo(&info), S_OK);
    EXPECT_EQ(info.cb, sizeof(PROPPAGEINFO));
    EXPECT_EQ(qarn::wstring(info.pszTitle), WSTR("Test page"));
    EXPECT_GT(info.size.cx, 0);
    EXPECT_GT(info.size.cy, 0);
#if !defined(_WIN32)
    EXPECT_EQ(info.size.cx, 400);  // 200 by 100 dialog units of 2 pixels each
    EXPECT_EQ(info.size.cy, 200);
#endif
    // The title was allocated for the caller, who frees it with the COM allocator.
    CoTaskMemFree(info.pszTitle);

    const RECT rect{10, 20, 410, 220};
    EXPECT_EQ(ipage->Activate(parent, &rect, FALSE), E_UNEXPECTED) << "no object yet";
    EXPECT_EQ(ipage->Show(SW_SHOW), E_UNEXPECTED);
    EXPECT_EQ(ipage->Apply(), E_UNEXPECTED);

    CountingSite site;
    ASSERT_EQ(ipage->SetPageSite(&site), S_OK);
    EXPECT_EQ(ipage->SetPageSite(&site), E_UNEXPECTED);
    // Still one reference: the refused second call must not take another.
    EXPECT_EQ(site.refs, 1u);

    CountingUnknown object;
    IUnknown* objects[] = {&object};
    EXPECT_EQ(ipage->SetObjects(1, nullptr), E_POINTER);
    ASSERT_EQ(ipage->SetObjects(1, objects), S_OK);
    EXPECT_EQ(page->connected.get(), static_cast<IUnknown*>(&object));

    ASSERT_EQ(ipage->Activate(parent, &rect, FALSE), S_OK);
    EXPECT_EQ(ipage->Activate(parent, &rect, FALSE), E_UNEXPECTED) << "already active";
    HWND dialog = page->Dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_EQ(GetParent(dialog), parent);
    WCHAR text[64] = {};
    GetDlgItemTextW(dialog, kEditId, text, 64);
    EXPECT_EQ(qarn::wstring(text), WSTR("initial"));
    // Hiding leaves the dialog in place; the page stays active and can still be edited and applied
    // below.
    EXPECT_EQ(ipage->Show(SW_HIDE), S_OK);
    EXPECT_FALSE(IsWindowVisible(dialog));
    EXPECT_EQ(ipage->Show(SW_MAXIMIZE), E_INVALIDARG);

    // Editing the control marks the page dirty; Apply hands the text to the page and cleans it.
    EXPECT_EQ(ipage->IsPageDirty(), S_FALSE);
    // The edit control tells its dialog of the change (EN_CHANGE), as a user's typing would.
    SetDlgItemTextW(dialog, kEditId, WSTR("changed"));
    EXPECT_EQ(ipage->IsPageDirty(), S_OK);
    // A lower bound, so repeated notices for one edit are allowed.
    EXPECT_GE(site.dirtyNotices, 1);
    ASSERT_EQ(ipage->Apply(), S_OK);
    EXPECT_EQ(page->applied, WSTR("changed"));
    EXPECT_EQ(ipage->IsPageDirty(), S_FALSE);

    ASSERT_EQ(ipage->Deactivate(), S_OK);
    // The handle was saved before Deactivate, which lets the test see that the window itself is
    // gone.
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(ipage->Deactivate(), E_UNEXPECTED);

    // The last release lets go of the site and the object.
    ipage = nullptr;
    // The page is released by hand while site and object still exist. Both are declared after
    // ipage and would otherwise be destroyed before it.
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(site.refs, 0u);
    EXPECT_EQ(object.refs.load(), 0u);
}

}  // namespace

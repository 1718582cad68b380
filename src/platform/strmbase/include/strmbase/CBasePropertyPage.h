// IPropertyPage on a dialog resource of the module (g_hInst): the dialog is created on Activate
// and destroyed on Deactivate; derived pages fill and read it in the On* hooks.
#pragma once

#include <platform/com.h>
#include <platform/windows.h>
#include <strmbase/CUnknown.h>

class CBasePropertyPage : public IPropertyPage, public CUnknown {
public:
    // DialogId names the dialog template, TitleId the string resource with the page title.
    CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId);
    ~CBasePropertyPage() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // Drops the site and the object before the page goes.
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // IPropertyPage
    STDMETHODIMP SetPageSite(LPPROPERTYPAGESITE pPageSite) override;
    // E_UNEXPECTED before SetObjects or when already active.
    STDMETHODIMP Activate(HWND hwndParent, LPCRECT prect, BOOL fModal) override;
    STDMETHODIMP Deactivate() override;
    // The title from TitleId and the dialog's size in pixels; the title is task memory.
    STDMETHODIMP GetPageInfo(LPPROPPAGEINFO pPageInfo) override;
    // One object connects (OnConnect), none disconnects (OnDisconnect).
    STDMETHODIMP SetObjects(ULONG cObjects, LPUNKNOWN* ppUnk) override;
    STDMETHODIMP Show(UINT nCmdShow) override;
    STDMETHODIMP Move(LPCRECT prect) override;
    STDMETHODIMP IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
    // OnApplyChanges when dirty; a success makes the page clean.
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCOLESTR lpszHelpDir) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(LPMSG lpMsg) override { return E_NOTIMPL; }

    // Hooks for the page.
    virtual HRESULT OnConnect(IUnknown* pUnknown) { return S_OK; }
    virtual HRESULT OnDisconnect() { return S_OK; }
    virtual HRESULT OnActivate() { return S_OK; }
    virtual HRESULT OnDeactivate() { return S_OK; }
    virtual HRESULT OnApplyChanges() { return S_OK; }
    // The dialog's messages after WM_INITDIALOG; the default leaves them to the dialog manager.
    virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    // Marks the page changed and tells the site.
    void SetDirty();

protected:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    HWND m_hwnd = nullptr;                     // the page's dialog while active
    HWND m_Dlg = nullptr;                      // the same window, as the dialog procedure sees it
    LPPROPERTYPAGESITE m_pPageSite = nullptr;  // holds a reference
    BOOL m_bDirty = FALSE;
    int m_TitleId;
    int m_DialogId;
    BOOL m_bObjectSet = FALSE;
};

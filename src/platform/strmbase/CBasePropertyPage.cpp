/*
 * Hosts a dialog as a COM property page. The container is expected to give the page its site and
 * one object, then activate it, which creates the dialog from a resource; messages reach the page
 * through DialogProc, which finds it by the pointer stored in the window. SetDirty marks pending
 * edits and tells the site, and Apply hands them to OnApplyChanges. The On... hooks are where a
 * concrete page does its work.
 */
#include <strmbase/CBasePropertyPage.h>
#include <strmbase/MediaTypeFunctions.h>
#include <strmbase/ModuleEntry.h>
#include <strmbase/StrmbaseMacros.h>

namespace {
// Counts the terminator, so a title holds at most 255 characters.
constexpr int kTitleMax = 256;
}

CBasePropertyPage::CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId)
    : CUnknown(pName, pUnk), m_TitleId(TitleId), m_DialogId(DialogId) {}

CBasePropertyPage::~CBasePropertyPage() {
    if (m_hwnd) DestroyWindow(m_hwnd);
    if (m_pPageSite) m_pPageSite->Release();
}

STDMETHODIMP CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IPropertyPage)) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CBasePropertyPage::NonDelegatingRelease() {
    const LONG count = m_cRef.fetch_sub(1) - 1;
    if (count == 0) {
        // The hooks may still call through the page: keep it alive while they run.
        m_cRef.fetch_add(1);
        // The site and the object are given up here and not in the destructor, because the derived
        // page is still whole at this point. With the count back at 1, a hook that takes and
        // releases a reference moves it to 2 and back to 1, so this branch is not entered twice.
        if (m_pPageSite) SetPageSite(nullptr);
        if (m_bObjectSet) SetObjects(0, nullptr);
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count);
}

STDMETHODIMP CBasePropertyPage::SetPageSite(LPPROPERTYPAGESITE pPageSite) {
    // A site can be set just once before it is cleared: a second site, or clearing when there is
    // none, gives E_UNEXPECTED.
    if (pPageSite) {
        if (m_pPageSite) return E_UNEXPECTED;
        m_pPageSite = pPageSite;
        m_pPageSite->AddRef();
    } else {
        if (!m_pPageSite) return E_UNEXPECTED;
        m_pPageSite->Release();
        m_pPageSite = nullptr;
    }
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Activate(HWND hwndParent, LPCRECT prect, BOOL) {
    CheckPointer(prect, E_POINTER);
    // Needs an object from SetObjects and no dialog yet, so a second Activate without Deactivate
    // is refused.
    if (!m_bObjectSet || m_hwnd) return E_UNEXPECTED;
    // WM_INITDIALOG arrives before this call returns. While it is handled, m_Dlg is already set by
    // DialogProc but m_hwnd is still null, so Show and Move would return E_UNEXPECTED.
    m_hwnd = CreateDialogParamW(g_hInst, MAKEINTRESOURCEW(m_DialogId), hwndParent, DialogProc,
                                reinterpret_cast<LPARAM>(this));
    if (!m_hwnd) return E_OUTOFMEMORY;
    const HRESULT hr = OnActivate();
    if (FAILED(hr)) {
        // A page that could not fill its dialog is not shown half made.
        DestroyWindow(m_hwnd);
        m_hwnd = nullptr;
        m_Dlg = nullptr;
        return hr;
    }
    Move(prect);
    return Show(SW_SHOWNORMAL);
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
    if (!m_hwnd) return E_UNEXPECTED;
    // The hook runs while the dialog and its controls still exist. Its failure is reported, but
    // the window is destroyed all the same.
    const HRESULT hr = OnDeactivate();
    DestroyWindow(m_hwnd);
    m_hwnd = nullptr;
    m_Dlg = nullptr;
    return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(LPPROPPAGEINFO pPageInfo) {
    CheckPointer(pPageInfo, E_POINTER);
    WCHAR title[kTitleMax] = {};
    if (LoadStringW(g_hInst, static_cast<UINT>(m_TitleId), title, kTitleMax) <= 0) title[0] = 0;

    // The size is the dialog's own: made once, measured and destroyed.
    SIZE size{0, 0};
    // The null last argument tells DialogProc that no page belongs to this window, so the page's
    // message handler is not run for it.
    HWND probe = CreateDialogParamW(g_hInst, MAKEINTRESOURCEW(m_DialogId), GetDesktopWindow(), DialogProc, 0);
    if (!probe) return E_FAIL;
    RECT rect{};
    GetWindowRect(probe, &rect);
    size.cx = rect.right - rect.left;
    size.cy = rect.bottom - rect.top;
    DestroyWindow(probe);

    LPOLESTR copy = nullptr;
    // The title is allocated for the caller to free. pPageInfo is written after this last step
    // that can fail, so an error leaves it untouched.
    RETURN_IF_FAILED(AMGetWideString(title, &copy));
    pPageInfo->cb = sizeof(PROPPAGEINFO);
    pPageInfo->pszTitle = copy;
    pPageInfo->size = size;
    pPageInfo->pszDocString = nullptr;
    pPageInfo->pszHelpFile = nullptr;
    pPageInfo->dwHelpContext = 0;
    return S_OK;
}

// Accepts one object or none. The count 0 detaches the page and ignores ppUnk; any count above 1
// is refused.
STDMETHODIMP CBasePropertyPage::SetObjects(ULONG cObjects, LPUNKNOWN* ppUnk) {
    if (cObjects == 1) {
        if (!ppUnk || !*ppUnk) return E_POINTER;
        m_bObjectSet = TRUE;
        return OnConnect(*ppUnk);
    }
    if (cObjects == 0) {
        m_bObjectSet = FALSE;
        return OnDisconnect();
    }
    return E_UNEXPECTED;
}

STDMETHODIMP CBasePropertyPage::Show(UINT nCmdShow) {
    if (!m_hwnd) return E_UNEXPECTED;
    if (nCmdShow != SW_SHOW && nCmdShow != SW_SHOWNORMAL && nCmdShow != SW_HIDE) return E_INVALIDARG;
    ShowWindow(m_hwnd, static_cast<int>(nCmdShow));
    InvalidateRect(m_hwnd, nullptr, TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT prect) {
    CheckPointer(prect, E_POINTER);
    if (!m_hwnd) return E_UNEXPECTED;
    // MoveWindow wants a width and a height, so a rectangle from left 10 to right 210 becomes a
    // width of 200.
    MoveWindow(m_hwnd, prect->left, prect->top, prect->right - prect->left, prect->bottom - prect->top, TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Apply() {
    if (!m_bObjectSet || !m_pPageSite) return E_UNEXPECTED;
    if (!m_bDirty) return S_OK;
    const HRESULT hr = OnApplyChanges();
    // The flag survives a failed apply, so the next Apply tries the same changes again.
    if (SUCCEEDED(hr)) m_bDirty = FALSE;
    return hr;
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

void CBasePropertyPage::SetDirty() {
    // The flag is set before the site is told, so a site that calls Apply from within
    // OnStatusChange finds the change.
    m_bDirty = TRUE;
    if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    CBasePropertyPage* page = nullptr;
    if (uMsg == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        page = reinterpret_cast<CBasePropertyPage*>(lParam);
        if (!page) return TRUE;  // a dialog made only to be measured
        page->m_Dlg = hwnd;
    } else {
        // Messages sent before WM_INITDIALOG, such as WM_SETFONT, find no pointer stored yet and
        // get the default handling.
        page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(hwnd, DWLP_USER));
        if (!page) return FALSE;
    }
    return page->OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

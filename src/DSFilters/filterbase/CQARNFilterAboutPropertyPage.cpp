/*
 * Shows a filter's About information as text in one control of a DirectShow property page.
 * OnConnect asks the given object for IQARNFilterAbout and keeps it in m_about, OnActivate builds
 * the text from it, and OnDisconnect drops it, so activation succeeds only between a successful
 * connect and the disconnect. The page has nothing to store, so applying and deactivating just
 * succeed.
 */
#include <filterbase/CQARNFilterAboutPropertyPage.h>
#include <filterbase/QARNAboutText.h>
#include <platform/result.h>
#include <platform/windows.h>

#include <new>

#include "QARNAnsiText.h"

CQARNFilterAboutPropertyPage::CQARNFilterAboutPropertyPage(LPUNKNOWN outer)
    : CBasePropertyPage(WSTR("QARN Avi Writer Property Page"), outer, kDialogId, kTitleStringId) {}

CQARNFilterAboutPropertyPage::~CQARNFilterAboutPropertyPage() = default;

CUnknown* WINAPI CQARNFilterAboutPropertyPage::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    auto* page = new (std::nothrow) CQARNFilterAboutPropertyPage(outer);
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

// The earlier interface is dropped before the query, so a failed connect leaves the page
// unconnected instead of tied to the previous object.
HRESULT CQARNFilterAboutPropertyPage::OnConnect(IUnknown* object) {
    m_about = nullptr;
    if (!object) return E_NOINTERFACE;
    if (FAILED(object->QueryInterface(IID_IQARNFilterAbout, m_about.put_void())) || !m_about) {
        m_about = nullptr;
        return E_NOINTERFACE;
    }
    return S_OK;
}

HRESULT CQARNFilterAboutPropertyPage::OnDisconnect() {
    if (!m_about) return E_UNEXPECTED;
    m_about = nullptr;
    return S_OK;
}

HRESULT CQARNFilterAboutPropertyPage::OnActivate() {
    if (!m_about) return E_POINTER;
    try {
        const qarn::wstring text = qarn::filterbase::BuildAboutText(m_about.get());
        HWND edit = GetDlgItem(m_Dlg, kTextControlId);
        SendMessageW(edit, EM_FMTLINES, FALSE, 0);
        // Converted before the control is written: on failure the control keeps the text it had.
        const auto ansi = qarn::filterbase::ToAnsi(text.c_str());
        if (!ansi) return E_FAIL;
        SetWindowTextA(edit, ansi->c_str());
        return S_OK;
    }
    CATCH_RETURN()
}

HRESULT CQARNFilterAboutPropertyPage::OnDeactivate() {
    return S_OK;
}

HRESULT CQARNFilterAboutPropertyPage::OnApplyChanges() {
    return S_OK;
}

STDMETHODIMP CQARNFilterAboutPropertyPage::IsPageDirty() {
    return m_bDirty ? S_OK : S_FALSE;
}

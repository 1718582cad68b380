// The About property page: the vendor and version information of the connected filter in a
// read-only text box.
#pragma once

#include <QARNAviWriterMS/IQARNFilterAbout.h>
#include <platform/comptr.h>
#include <platform/dshow.h>
#include <strmbase/streams.h>

// {817DBF73-203E-4C54-8E10-1418BDA6F81D}
QARN_DEFINE_GUID(CLSID_QARNFilterAboutPropertyPage, 0x817DBF73, 0x203E, 0x4C54, 0x8E, 0x10, 0x14, 0x18, 0xBD,
                 0xA6, 0xF8, 0x1D);

class CQARNFilterAboutPropertyPage : public CBasePropertyPage {
public:
    static constexpr int kDialogId = 105;
    static constexpr int kTitleStringId = 101;
    static constexpr int kTextControlId = 1002;

    explicit CQARNFilterAboutPropertyPage(LPUNKNOWN outer);
    ~CQARNFilterAboutPropertyPage() override;

    // The class factory's creation function.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    HRESULT OnConnect(IUnknown* object) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    HRESULT OnApplyChanges() override;
    STDMETHODIMP IsPageDirty() override;

private:
    qarn::com_ptr<IQARNFilterAbout> m_about;
};

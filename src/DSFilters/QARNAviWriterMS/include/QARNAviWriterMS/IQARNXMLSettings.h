// IQARNXMLSettings: a filter's settings as XML text, one text per settings section.
#pragma once

#include <platform/unknwn.h>
#include <platform/wintypes.h>

// {34BB5C21-A134-4DF0-9F93-E555D6D4B7B0}
QARN_DEFINE_GUID(IID_IQARNXMLSettings, 0x34BB5C21, 0xA134, 0x4DF0, 0x9F, 0x93, 0xE5, 0x55, 0xD6, 0xD4, 0xB7,
                 0xB0);

struct IQARNXMLSettings : public IUnknown {
    // Applies a settings text. A null text gives E_POINTER.
    STDMETHOD(SetXMLSettings)(BSTR settings) PURE;
    // Produces the settings text of one section; *settings is null unless S_OK.
    STDMETHOD(GetXMLSettings)(BSTR* settings, LPCWSTR section) PURE;
};

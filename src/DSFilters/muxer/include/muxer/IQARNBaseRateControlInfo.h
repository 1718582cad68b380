// Rate control values of an upstream encoder, relayed by the input pin without interpretation.
#pragma once

#include <platform/unknwn.h>

QARN_DEFINE_GUID(IID_IQARNBaseRateControlInfo, 0x273B745E, 0x667B, 0x47E1, 0xA1, 0x3B, 0x8D, 0xCD, 0x81, 0xE9,
                 0x51, 0xE6);

struct IQARNBaseRateControlInfo : public IUnknown {
    STDMETHOD(GetRateControlValue1)(LONG* value) PURE;
    STDMETHOD(GetRateControlValue2)(LONG* value) PURE;
    STDMETHOD(GetRateControlValue3)(LONG* value) PURE;
    STDMETHOD(GetRateControlValue4)(LONG* value) PURE;
    STDMETHOD(GetRateControlValue5)(LONG* value) PURE;
};

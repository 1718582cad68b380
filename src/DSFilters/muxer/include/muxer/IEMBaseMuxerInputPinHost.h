// What an input pin needs from the filter that owns it. The muxer filter implements it; the pin
// finds it by dynamic_cast of its CBaseFilter and skips these steps when it is absent.
#pragma once

#include <platform/wintypes.h>

class CEMBaseMuxerInputPin;

class IEMBaseMuxerInputPinHost {
public:
    // After a connection completed: recompute the seeking stop position from the inputs, then
    // add an input pin when every pin is connected. The result is CompleteConnect's.
    virtual HRESULT OnInputPinConnected(CEMBaseMuxerInputPin* pin) = 0;

protected:
    ~IEMBaseMuxerInputPinHost() = default;
};

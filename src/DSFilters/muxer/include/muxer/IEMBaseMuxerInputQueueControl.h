// Limits of an input queue. A plain abstract class: reached by cast from the pin.
#pragma once

#include <platform/wintypes.h>

enum EMQueueLimitMode : LONG {
    EMQueueLimitBySamples = 1,
    EMQueueLimitByBytes = 2,
};

class IEMBaseMuxerInputQueueControl {
public:
    // Mode 1 sets the sample limit, mode 2 the byte limit; any other mode removes both (S_FALSE).
    virtual HRESULT SetQueueLimit(ULONG value, LONG mode) = 0;
    virtual HRESULT GetQueueLimit(ULONG* value, LONG* mode) = 0;

protected:
    ~IEMBaseMuxerInputQueueControl() = default;
};

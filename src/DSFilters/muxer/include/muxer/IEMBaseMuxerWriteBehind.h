// A writer that keeps the chunks of several small rounds and writes them together. The worker asks
// it to write what it holds before it waits for input, so that nothing stays back while no data
// comes (a paused capture, a slow source).
#pragma once

#include <platform/unknwn.h>

QARN_DEFINE_GUID(IID_IEMBaseMuxerWriteBehind, 0x4C1E2B7D, 0x96A3, 0x4F08, 0xB2, 0x5E, 0x7A, 0xD1, 0x03, 0x8C, 0x64,
                 0x9F);

struct IEMBaseMuxerWriteBehind : public IUnknown {
    // Writes every chunk held back; the code of the write when it fails.
    STDMETHOD(FlushWrites)() PURE;
};

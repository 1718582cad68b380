// How the muxer filter drives a file-format writer.
#pragma once

#include <muxer/IEMBaseMuxerSample.h>
#include <muxer/IEMSourceStream.h>

#include <vector>

QARN_DEFINE_GUID(IID_IEMBaseMuxerWriter, 0x775D56A9, 0x3521, 0x48C5, 0x95, 0x14, 0x98, 0x44, 0xF8, 0x62, 0x52,
                 0xE1);

// The inputs' source streams in pin order.
using EMSourceStreamList = std::vector<IEMSourceStream*>;

struct IEMBaseMuxerWriter : public IUnknown {
    STDMETHOD(SetFileName)(LPCWSTR fileName) PURE;
    STDMETHOD(Open)(const EMSourceStreamList* streams, LONG reserved) PURE;
    STDMETHOD(Start)() PURE;
    STDMETHOD(WriteSample)(IEMBaseMuxerSample* sample) PURE;
    STDMETHOD(Close)() PURE;
    STDMETHOD(BeginWrite)() PURE;
    STDMETHOD(EndWrite)() PURE;
    STDMETHOD(GetCurrentSize)(LONGLONG* size) PURE;
};

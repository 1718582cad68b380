// What the worker and the writer read about one input. Reached by cast from the pin, not by
// QueryInterface; its IUnknown is the pin's.
#pragma once

#include <platform/dshow.h>

struct IEMSourceStream : public IUnknown {
    STDMETHOD_(LONG, GetStreamId)() PURE;
    // The connection media type; its major type is GUID_NULL before the first connection.
    STDMETHOD_(const AM_MEDIA_TYPE*, GetMediaType)() PURE;
    STDMETHOD_(LONG, GetReserved1)() PURE;
    STDMETHOD_(LONG, GetReserved2)() PURE;
    STDMETHOD_(bool, IsAudio)() PURE;
    STDMETHOD_(bool, IsVideo)() PURE;
    STDMETHOD_(bool, IsMajorType)(GUID majorType) PURE;
    // Class id of the filter that owns the upstream pin; GUID_NULL when unknown.
    STDMETHOD_(GUID, GetSourceFilterClassId)() PURE;
};

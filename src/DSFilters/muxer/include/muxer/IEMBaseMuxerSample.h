// The muxer's own unit of media: an immutable, reference-counted copy of one sample.
#pragma once

#include <platform/dshow.h>

QARN_DEFINE_GUID(IID_IEMBaseMuxerSample, 0xB67960B6, 0x3AF6, 0x4EBA, 0x88, 0x46, 0x6C, 0xDB, 0xFC, 0xA9, 0x13,
                 0x7F);
QARN_DEFINE_GUID(IID_IEMBaseMuxerSample2, 0x0AAF8B19, 0xCC55, 0x45C0, 0xB6, 0x4F, 0x60, 0x0A, 0x96, 0x85,
                 0x65, 0x72);

// None of these takes a lock or fails: a sample never changes after it is built.
struct IEMBaseMuxerSample : public IUnknown {
    STDMETHOD_(bool, HasData)() PURE;
    STDMETHOD_(BYTE*, GetPointer)() PURE;
    STDMETHOD_(LONG, GetSize)() PURE;
    STDMETHOD_(LONG, GetActualDataLength)() PURE;
    STDMETHOD_(bool, IsDiscontinuity)() PURE;
    STDMETHOD_(bool, IsPreroll)() PURE;
    STDMETHOD_(bool, IsSyncPoint)() PURE;
    STDMETHOD_(REFERENCE_TIME, GetStartTime)() PURE;
    STDMETHOD_(REFERENCE_TIME, GetStopTime)() PURE;
    STDMETHOD_(HRESULT, GetTimeStatus)() PURE;
    STDMETHOD_(LONG, GetStreamId)() PURE;
    STDMETHOD_(bool, IsAudio)() PURE;
    STDMETHOD_(bool, IsVideo)() PURE;
    STDMETHOD_(bool, IsMajorType)(GUID majorType) PURE;
};

// Offered only by samples whose extended value is set; nothing in this module sets it.
struct IEMBaseMuxerSample2 : public IEMBaseMuxerSample {
    STDMETHOD_(bool, IsAfterEndOfStream)() PURE;
    STDMETHOD_(LONG, GetExtendedValue)() PURE;
    STDMETHOD_(double, GetExtendedReal1)() PURE;
    STDMETHOD_(double, GetExtendedReal2)() PURE;
    STDMETHOD_(double, GetExtendedReal3)() PURE;
};

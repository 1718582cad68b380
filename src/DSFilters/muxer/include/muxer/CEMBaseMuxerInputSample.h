// The muxer sample: a private copy of one unit of media with its times, flags and stream.
#pragma once

#include <muxer/IEMBaseMuxerSample.h>
#include <platform/dshow.h>
#include <strmbase/CUnknown.h>

// Copies a media sample. The out-pointer is released first when it holds a sample.
HRESULT CreateSampleFromMediaSample(IMediaSample* mediaSample, IEMBaseMuxerSample** out, LONG streamId,
                                    const GUID* majorType, bool afterEndOfStream);

// Copies length bytes of data into a new sample flagged as a sync point. No data and length 0
// gives a sample without buffer.
HRESULT CreateSampleFromBuffer(LONG length, const BYTE* data, IEMBaseMuxerSample** out, REFERENCE_TIME start,
                               REFERENCE_TIME stop, LONG streamId, const GUID* majorType);

// Bytes allocated for a copy of length bytes: whole multiples of 128, always with spare room.
inline LONG EMSampleCapacityFor(LONG length) {
    return length - (length % 128) + 128;
}

class CEMBaseMuxerInputSample final : public CUnknown, public IEMBaseMuxerSample2 {
public:
    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP_(bool) HasData() override { return m_data != nullptr && m_capacity > 0; }
    STDMETHODIMP_(BYTE*) GetPointer() override { return m_data; }
    STDMETHODIMP_(LONG) GetSize() override { return m_capacity; }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return m_length; }
    STDMETHODIMP_(bool) IsDiscontinuity() override { return m_discontinuity; }
    STDMETHODIMP_(bool) IsPreroll() override { return m_preroll; }
    STDMETHODIMP_(bool) IsSyncPoint() override { return m_syncPoint; }
    STDMETHODIMP_(REFERENCE_TIME) GetStartTime() override { return m_start; }
    STDMETHODIMP_(REFERENCE_TIME) GetStopTime() override { return m_stop; }
    STDMETHODIMP_(HRESULT) GetTimeStatus() override { return m_timeStatus; }
    STDMETHODIMP_(LONG) GetStreamId() override { return m_streamId; }
    STDMETHODIMP_(bool) IsAudio() override;
    STDMETHODIMP_(bool) IsVideo() override;
    STDMETHODIMP_(bool) IsMajorType(GUID majorType) override;

    STDMETHODIMP_(bool) IsAfterEndOfStream() override { return m_afterEndOfStream; }
    STDMETHODIMP_(LONG) GetExtendedValue() override { return m_extendedValue; }
    STDMETHODIMP_(double) GetExtendedReal1() override { return m_extendedReal[0]; }
    STDMETHODIMP_(double) GetExtendedReal2() override { return m_extendedReal[1]; }
    STDMETHODIMP_(double) GetExtendedReal3() override { return m_extendedReal[2]; }

private:
    friend HRESULT CreateSampleFromMediaSample(IMediaSample*, IEMBaseMuxerSample**, LONG, const GUID*, bool);
    friend HRESULT CreateSampleFromBuffer(LONG, const BYTE*, IEMBaseMuxerSample**, REFERENCE_TIME,
                                          REFERENCE_TIME, LONG, const GUID*);

    CEMBaseMuxerInputSample(LONG streamId, bool afterEndOfStream);
    ~CEMBaseMuxerInputSample() override;
    // The object and room for length bytes of data in one allocation (one malloc and one free per
    // sample); no room when withData is false. Null when out of memory or length is too large.
    static CEMBaseMuxerInputSample* Create(LONG streamId, bool afterEndOfStream, bool withData, LONG length);
    static void operator delete(void* p) noexcept;
    void CopyData(LONG length, const BYTE* data);

    BYTE* m_data = nullptr;
    LONG m_capacity = 0;
    LONG m_length = 0;
    bool m_discontinuity = false;
    bool m_preroll = false;
    bool m_syncPoint = false;
    REFERENCE_TIME m_start = 0;
    REFERENCE_TIME m_stop = 0;
    HRESULT m_timeStatus = E_NOTIMPL;
    LONG m_streamId = 0;
    GUID m_majorType = GUID_NULL;
    double m_extendedReal[3] = {-1.0, -1.0, -1.0};
    LONG m_extendedValue = static_cast<LONG>(0x80000000u);
    bool m_afterEndOfStream = false;
};

// The muxer's DirectShow input pin: the queue plus media type negotiation, a process-wide unique
// stream identifier, the source stream description and the upstream rate control relay.
#pragma once

#include <muxer/CEMBaseMuxerInputQueue.h>
#include <muxer/CEMBaseMuxerInputSupportedMediaType.h>
#include <muxer/IEMBaseMuxerInputMediaTypes.h>
#include <muxer/IEMSourceStream.h>
#include <muxer/IQARNBaseRateControlInfo.h>
#include <platform/dshow.h>
#include <strmbase/CAutoLock.h>
#include <strmbase/CBaseInputPin.h>
#include <strmbase/CCritSec.h>

#include <memory>
#include <vector>

class CEMBaseMuxerInputPin : public CEMBaseMuxerInputQueue,
                             public IEMBaseMuxerInputMediaTypes,
                             public IEMSourceStream,
                             public IQARNBaseRateControlInfo {
public:
    // filter may implement IEMBaseMuxerInputPinHost; filterLock is the filter's lock.
    CEMBaseMuxerInputPin(CBaseFilter* filter, CCritSec* filterLock, LPCWSTR name, HRESULT* phr);
    ~CEMBaseMuxerInputPin() override;

    // IUnknown of the extra interfaces: the pin's (counts delegate to the filter).
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // CBasePin / CBaseInputPin.
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT CheckMediaType(const CMediaType* proposed) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
    STDMETHODIMP ReceiveCanBlock() override;

    // The queue's view of the connection.
    const AM_MEDIA_TYPE* GetConnectionMediaType() override;

    // IEMBaseMuxerInputMediaTypes.
    HRESULT AddSupportedMediaType(GUID majorType, GUID subType, GUID formatType) override;
    HRESULT AddSupportedMediaTypeEx(const AM_MEDIA_TYPE* mediaType) override;
    HRESULT ClearSupportedMediaTypes() override;

    // IEMSourceStream (GetStreamId and GetMediaType also serve the queue).
    STDMETHODIMP_(LONG) GetStreamId() override { return m_streamId; }
    STDMETHODIMP_(const AM_MEDIA_TYPE*) GetMediaType() override;
    using CBasePin::GetMediaType;
    STDMETHODIMP_(LONG) GetReserved1() override { return 0; }
    STDMETHODIMP_(LONG) GetReserved2() override { return 0; }
    STDMETHODIMP_(bool) IsAudio() override;
    STDMETHODIMP_(bool) IsVideo() override;
    STDMETHODIMP_(bool) IsMajorType(GUID majorType) override;
    STDMETHODIMP_(GUID) GetSourceFilterClassId() override;

    // IQARNBaseRateControlInfo.
    STDMETHODIMP GetRateControlValue1(LONG* value) override;
    STDMETHODIMP GetRateControlValue2(LONG* value) override;
    STDMETHODIMP GetRateControlValue3(LONG* value) override;
    STDMETHODIMP GetRateControlValue4(LONG* value) override;
    STDMETHODIMP GetRateControlValue5(LONG* value) override;

    // Copies the upstream filter's rate control values; run by CompleteConnect.
    HRESULT UpdateRateControlInfo();

    // The segment given by the last NewSegment.
    void GetSegment(REFERENCE_TIME* start, REFERENCE_TIME* stop, double* rate);

private:
    HRESULT GetPositiveValue(LONG index, LONG* value);
    bool ListChangeAllowed();

    LONG m_streamId;
    std::vector<std::unique_ptr<CEMBaseMuxerInputSupportedMediaType>> m_supportedTypes;
    CCritSec m_rateLock;
    bool m_rateValid = false;              // guarded by m_rateLock
    LONG m_rate[5] = {0, -1, -1, -1, -1};  // guarded by m_rateLock
    REFERENCE_TIME m_segmentStart = 0;     // guarded by the state lock
    REFERENCE_TIME m_segmentStop = 0;      // guarded by the state lock
    double m_segmentRate = 1.0;            // guarded by the state lock
};

#include "EMSynchronizerSupport.h"

#include <muxer/CEMBaseMuxerInputSample.h>

namespace em_sync {

HRESULT PassThrough(EMMuxerSampleList& output, IMediaSample* mediaSample, LONG streamId,
                    const GUID* majorType) {
    qarn::com_ptr<IEMBaseMuxerSample> sample;
    RETURN_IF_FAILED(CreateSampleFromMediaSample(mediaSample, sample.put(), streamId, majorType, false));
    try {
        output.push_back(std::move(sample));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT Emit(EMMuxerSampleList& output, const BYTE* data, LONG length, REFERENCE_TIME start,
             REFERENCE_TIME stop, LONG streamId, const GUID* majorType) {
    qarn::com_ptr<IEMBaseMuxerSample> sample;
    RETURN_IF_FAILED(CreateSampleFromBuffer(length, data, sample.put(), start, stop, streamId, majorType));
    if (!sample) return E_OUTOFMEMORY;
    try {
        output.push_back(std::move(sample));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT ParseWaveFormat(const AM_MEDIA_TYPE* mediaType, WaveFormatRecord& record) {
    if (mediaType->majortype != MEDIATYPE_Audio || mediaType->formattype != FORMAT_WaveFormatEx)
        return S_FALSE;
    if (!mediaType->pbFormat) {
        record.Reset();
        return E_POINTER;
    }
    return record.Parse(reinterpret_cast<const WAVEFORMATEX*>(mediaType->pbFormat), mediaType->cbFormat);
}

}  // namespace em_sync

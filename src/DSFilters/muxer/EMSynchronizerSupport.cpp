/*
 * Carries a media sample into the synchronizer's buffer and cut pieces out to the output list.
 * TakeSample runs first and either passes the sample through or appends its bytes; when it sets
 * cut, CutChunks calls Emit for each full chunk. Exceptions from the list become E_OUTOFMEMORY, so
 * callers see only result codes.
 */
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

HRESULT TakeSample(EMMuxerSampleList& output, IMediaSample* mediaSample, LONG streamId, const GUID* majorType,
                   bool passThrough, bool& firstSample, REFERENCE_TIME& clock, CDSFSimpleBuffer& buffer,
                   bool& cut) {
    // Set before any check, so that an early return leaves no stale samples and no request to cut.
    cut = false;
    output.clear();
    if (!mediaSample || !majorType) return E_POINTER;
    if (passThrough) return PassThrough(output, mediaSample, streamId, majorType);
    if (firstSample) {
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;
        // Only the first sample's time is read, even if that sample turns out empty; afterwards
        // the clock advances by chunk durations alone. Without a time it starts at 0.
        clock = SUCCEEDED(mediaSample->GetTime(&start, &stop)) ? start : 0;
        firstSample = false;
    }
    BYTE* data = nullptr;
    if (FAILED(mediaSample->GetPointer(&data)) || !data) return E_FAIL;
    const LONG length = mediaSample->GetActualDataLength();
    // An empty sample is no error, and bytes buffered earlier stay for the next one.
    if (length < 1) return S_FALSE;
    RETURN_IF_FAILED(buffer.Append(length, data));
    if (buffer.GetUsed() == 0) return S_FALSE;
    if (!buffer.GetData()) return E_POINTER;
    cut = true;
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
    // Another kind of type leaves the record untouched, whereas a missing format block empties it.
    // mediaType itself must not be null.
    if (mediaType->majortype != MEDIATYPE_Audio || mediaType->formattype != FORMAT_WaveFormatEx)
        return S_FALSE;
    if (!mediaType->pbFormat) {
        record.Reset();
        return E_POINTER;
    }
    return record.Parse(reinterpret_cast<const WAVEFORMATEX*>(mediaType->pbFormat), mediaType->cbFormat);
}

}  // namespace em_sync

// Steps shared by the audio synchronizers. Internal to the muxer library.
#pragma once

#include <dsf/CDSFSimpleBuffer.h>
#include <muxer/CEMBaseMuxerSynchronizer.h>
#include <muxer/WaveFormatRecord.h>

namespace em_sync {

// One muxer sample per media sample, unchanged.
HRESULT PassThrough(EMMuxerSampleList& output, IMediaSample* mediaSample, LONG streamId,
                    const GUID* majorType);

// The start of both synchronizers' Process: empties the list, passes the sample through in
// pass-through mode, starts the output clock at the first sample, and appends the sample's bytes to
// the buffer. `cut` is true when bytes wait to be cut; otherwise the result is Process's own.
HRESULT TakeSample(EMMuxerSampleList& output, IMediaSample* mediaSample, LONG streamId, const GUID* majorType,
                   bool passThrough, bool& firstSample, REFERENCE_TIME& clock, CDSFSimpleBuffer& buffer,
                   bool& cut);

// Appends a new sample of length bytes; the factory's code, or E_OUTOFMEMORY.
HRESULT Emit(EMMuxerSampleList& output, const BYTE* data, LONG length, REFERENCE_TIME start,
             REFERENCE_TIME stop, LONG streamId, const GUID* majorType);

// Cuts the buffer into chunks of the sizes the sizer gives, each lasting durationOf(its bytes) from
// the clock on. The chunk the buffer cannot fill yet is computed again with the next media sample;
// bytes already handed out never stay in the buffer, even when a later chunk failed.
template <class Sizer, class DurationOf>
HRESULT CutChunks(CDSFSimpleBuffer& buffer, Sizer& sizer, REFERENCE_TIME& clock, DurationOf durationOf,
                  EMMuxerSampleList& output, LONG streamId, const GUID* majorType) {
    const LONG used = buffer.GetUsed();
    const BYTE* data = buffer.GetData();
    LONG processed = 0;
    Sizer before = sizer;
    LONG n = sizer.Next();
    HRESULT hr = S_OK;
    while (processed + n <= used) {
        const REFERENCE_TIME start = clock;
        const REFERENCE_TIME duration = durationOf(n);
        hr = Emit(output, data + processed, n, start, start + duration, streamId, majorType);
        if (FAILED(hr)) break;
        clock = start + duration;
        processed += n;
        before = sizer;
        n = sizer.Next();
    }
    sizer = before;
    const HRESULT consumed = processed ? buffer.Consume(processed) : S_OK;
    return FAILED(hr) ? hr : (FAILED(consumed) ? consumed : S_OK);
}

// The WAVEFORMATEX of an audio type, parsed within cbFormat; S_FALSE when the type is not
// audio with FORMAT_WaveFormatEx.
HRESULT ParseWaveFormat(const AM_MEDIA_TYPE* mediaType, WaveFormatRecord& record);

}  // namespace em_sync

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

// The WAVEFORMATEX of an audio type, parsed within cbFormat; S_FALSE when the type is not
// audio with FORMAT_WaveFormatEx.
HRESULT ParseWaveFormat(const AM_MEDIA_TYPE* mediaType, WaveFormatRecord& record);

}  // namespace em_sync

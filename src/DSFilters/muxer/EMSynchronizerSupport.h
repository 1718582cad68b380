// Steps shared by the audio synchronizers. Internal to the muxer library.
#pragma once

#include <muxer/CEMBaseMuxerSynchronizer.h>
#include <muxer/WaveFormatRecord.h>

namespace em_sync {

// One muxer sample per media sample, unchanged.
HRESULT PassThrough(EMMuxerSampleList& output, IMediaSample* mediaSample, LONG streamId,
                    const GUID* majorType);

// Appends a new sample of length bytes; the factory's code, or E_OUTOFMEMORY.
HRESULT Emit(EMMuxerSampleList& output, const BYTE* data, LONG length, REFERENCE_TIME start,
             REFERENCE_TIME stop, LONG streamId, const GUID* majorType);

// The WAVEFORMATEX of an audio type, parsed within cbFormat; S_FALSE when the type is not
// audio with FORMAT_WaveFormatEx.
HRESULT ParseWaveFormat(const AM_MEDIA_TYPE* mediaType, WaveFormatRecord& record);

}  // namespace em_sync

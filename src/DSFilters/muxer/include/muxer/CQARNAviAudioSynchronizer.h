// The AVI audio synchronizer: whole-block chunks, each stamped with one chunk duration, whose
// running total is corrected by whole blocks when it strays more than 0.3 bytes from the ideal.
// A chunk is never shorter than one block.
#pragma once

#include <dsf/CDSFSimpleBuffer.h>
#include <muxer/CEMBaseMuxerSynchronizer.h>
#include <muxer/WaveFormatRecord.h>

class CQARNAviAudioSynchronizer : public CEMBaseMuxerSynchronizer {
public:
    CQARNAviAudioSynchronizer() = default;

    HRESULT Init(const AM_MEDIA_TYPE* mediaType, REFERENCE_TIME chunkDuration) override;
    HRESULT Process(EMMuxerSampleList& output, IMediaSample* mediaSample, LONG streamId,
                    const GUID* majorType) override;
    HRESULT Finish(EMMuxerSampleList& output, LONG streamId, const GUID* majorType) override;

    DWORD GetNominalChunkSize() const { return m_nominalChunk; }

private:
    LONG NextChunkSize();

    WaveFormatRecord m_format;
    CDSFSimpleBuffer m_buffer;
    REFERENCE_TIME m_clock = 0;
    bool m_firstSample = true;
    DWORD m_avgBytesPerSec = 16000;
    DWORD m_blockAlign = 1;
    double m_tolerance = 0.3;
    double m_chunkSeconds = 0.0;
    double m_idealPerChunk = 0.0;
    DWORD m_nominalChunk = 0;
    double m_idealAccumulated = 0.0;
    LONGLONG m_bytesEmitted = 0;
    // MPEG audio whose type gave no byte rate: the first frame header in the data tells it.
    bool m_rateFromFrames = false;
};

// The default audio synchronizer: PCM-like formats cut by rounding the ideal cumulative byte
// count, MPEG Layer-3 cut along frame boundaries; chunks stamped with the duration of their bytes.
// Bytes between MPEG frames, and frames of another sampling rate, are dropped.
#pragma once

#include <dsf/CDSFSimpleBuffer.h>
#include <muxer/CEMBaseMuxerSynchronizer.h>
#include <muxer/EMChunkSizers.h>
#include <muxer/WaveFormatRecord.h>

// One decoded MPEG audio frame header.
struct EMMpegAudioHeader {
    DWORD rate = 0;               // samples per second
    DWORD frameLength = 0;        // bytes, header included
    REFERENCE_TIME duration = 0;  // 100 ns units
    DWORD bitrate = 0;            // kbit/s
    DWORD samples = 0;            // per channel in the frame
};

// The first frame header in data whose sampling rate is `rate`; false when there is none.
bool EMFindMpegAudioHeader(const BYTE* data, LONG length, DWORD rate, EMMpegAudioHeader* out);

// False when the word is not a usable MPEG audio frame header (free format included).
bool EMParseMpegAudioHeader(DWORD header, EMMpegAudioHeader* out);

class CEMMuxerAudioSynchronizer : public CEMBaseMuxerSynchronizer {
public:
    CEMMuxerAudioSynchronizer() = default;

    HRESULT Init(const AM_MEDIA_TYPE* mediaType, REFERENCE_TIME chunkDuration) override;
    HRESULT Process(EMMuxerSampleList& output, IMediaSample* mediaSample, LONG streamId,
                    const GUID* majorType) override;
    HRESULT Finish(EMMuxerSampleList& output, LONG streamId, const GUID* majorType) override;

    // Bytes waiting in the input buffer for the next media sample.
    LONG GetBufferedBytes() const { return m_buffer.GetUsed(); }

private:
    // False while the frames have not told the byte rate yet.
    bool LearnRateFromFrames();
    HRESULT CutPcm(EMMuxerSampleList& output, LONG streamId, const GUID* majorType);
    HRESULT CutMpeg(EMMuxerSampleList& output, LONG streamId, const GUID* majorType);

    WaveFormatRecord m_format;
    CDSFSimpleBuffer m_buffer;
    REFERENCE_TIME m_clock = 0;
    bool m_firstSample = true;
    DWORD m_avgBytesPerSec = 16000;
    DWORD m_blockAlign = 1;
    bool m_mpeg = false;
    EMRoundingChunkSizer m_sizer;
    // MPEG or AC-3 whose type gave no byte rate: the first frame header in the data tells it.
    bool m_rateFromFrames = false;
};

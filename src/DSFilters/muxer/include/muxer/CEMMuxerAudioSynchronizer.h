// The default audio synchronizer: PCM-like formats cut by rounding the ideal cumulative byte
// count, MPEG Layer-3 cut along frame boundaries; chunks stamped with the duration of their bytes.
#pragma once

#include <dsf/CDSFSimpleBuffer.h>
#include <muxer/CEMBaseMuxerSynchronizer.h>
#include <muxer/WaveFormatRecord.h>

// One decoded MPEG audio frame header.
struct EMMpegAudioHeader {
    DWORD rate = 0;               // samples per second
    DWORD frameLength = 0;        // bytes, header included
    REFERENCE_TIME duration = 0;  // 100 ns units
    DWORD bitrate = 0;            // kbit/s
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

private:
    LONG NextChunkSize();
    void UndoChunkSize(LONG n);
    HRESULT CutPcm(EMMuxerSampleList& output, LONG streamId, const GUID* majorType);
    HRESULT CutMpeg(EMMuxerSampleList& output, LONG streamId, const GUID* majorType);

    WaveFormatRecord m_format;
    CDSFSimpleBuffer m_buffer;
    REFERENCE_TIME m_clock = 0;
    bool m_firstSample = true;
    DWORD m_avgBytesPerSec = 16000;
    DWORD m_blockAlign = 1;
    bool m_mpeg = false;
    double m_chunkSeconds = 0.0;
    double m_idealElapsed = 0.0;
    LONGLONG m_bytesEmitted = 0;
    DWORD m_lastHeader = 0;
};

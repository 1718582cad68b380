// What both audio synchronizers share: the input buffer, the output clock, the parsed format and
// its byte rate, and the opening of Init and Process. Each synchronizer brings its own cutting.
#pragma once

#include <dsf/CDSFSimpleBuffer.h>
#include <muxer/CEMBaseMuxerSynchronizer.h>
#include <muxer/WaveFormatRecord.h>

class CEMAudioSynchronizerBase : public CEMBaseMuxerSynchronizer {
public:
    HRESULT Init(const AM_MEDIA_TYPE* mediaType, REFERENCE_TIME chunkDuration) final;
    HRESULT Process(EMMuxerSampleList& output, IMediaSample* mediaSample, LONG streamId,
                    const GUID* majorType) final;

    // Bytes waiting in the input buffer for the next media sample.
    LONG GetBufferedBytes() const { return m_buffer.GetUsed(); }

protected:
    // Compressed audio whose type has no byte rate: how far to look for a frame header, and the
    // rate used when none turns up.
    static constexpr LONG kHeaderSearchLimit = 64 * 1024;
    static constexpr DWORD kDefaultByteRate = 16000;

    CEMAudioSynchronizerBase() = default;

    // Forgets the cutting state an earlier run left behind.
    virtual void ResetCutting() = 0;
    // Chooses the cutting for a parsed format whose declared byte rate is in m_avgBytesPerSec, and
    // sets m_blockAlign and m_rateFromFrames. Anything but S_OK is Init's refusal.
    virtual HRESULT SetUpCutting(WAVEFORMATEX& wf) = 0;
    // False when a chunk of that duration would need 2^31 bytes or more.
    virtual bool InitSizer(REFERENCE_TIME chunkDuration, DWORD bytesPerSecond) = 0;
    // Cuts what the buffer holds (never empty) into the list.
    virtual HRESULT Cut(EMMuxerSampleList& output, LONG streamId, const GUID* majorType) = 0;

    // The byte rate the frames told (0: none found yet). Data without a usable header is not held
    // for ever: past the search limit it is cut at the default rate. False while still waiting.
    bool SettleRateFromFrames(DWORD rate);

    void PassThroughFromNowOn() { m_chunkDuration = -1; }

    WaveFormatRecord m_format;
    CDSFSimpleBuffer m_buffer;
    REFERENCE_TIME m_clock = 0;
    bool m_firstSample = true;
    DWORD m_avgBytesPerSec = 16000;
    DWORD m_blockAlign = 1;
    // Compressed audio whose type gave no byte rate: the first frame header in the data tells it.
    bool m_rateFromFrames = false;
};

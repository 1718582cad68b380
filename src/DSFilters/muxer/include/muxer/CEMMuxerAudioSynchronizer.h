// The default audio synchronizer: PCM-like formats cut by rounding the ideal cumulative byte
// count, MPEG Layer-3 cut along frame boundaries; chunks stamped with the duration of their bytes.
// Bytes between MPEG frames, and frames of another sampling rate, are dropped.
#pragma once

#include <muxer/CEMAudioSynchronizerBase.h>
#include <muxer/EMChunkSizers.h>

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

class CEMMuxerAudioSynchronizer : public CEMAudioSynchronizerBase {
public:
    CEMMuxerAudioSynchronizer() = default;

    HRESULT Finish(EMMuxerSampleList& output, LONG streamId, const GUID* majorType) override;

private:
    void ResetCutting() override {}
    HRESULT SetUpCutting(WAVEFORMATEX& wf) override;
    bool InitSizer(REFERENCE_TIME chunkDuration, DWORD bytesPerSecond) override;
    HRESULT Cut(EMMuxerSampleList& output, LONG streamId, const GUID* majorType) override;
    // False while the frames have not told the byte rate yet.
    bool LearnRateFromFrames();
    HRESULT CutPcm(EMMuxerSampleList& output, LONG streamId, const GUID* majorType);
    HRESULT CutMpeg(EMMuxerSampleList& output, LONG streamId, const GUID* majorType);

    bool m_mpeg = false;
    EMRoundingChunkSizer m_sizer;
};

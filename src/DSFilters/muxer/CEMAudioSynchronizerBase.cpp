#include <muxer/CEMAudioSynchronizerBase.h>
#include <muxer/EMAudioRate.h>

#include "EMSynchronizerSupport.h"

namespace {
constexpr LONG kInputBufferSize = 1 << 20;
}  // namespace

HRESULT CEMAudioSynchronizerBase::Init(const AM_MEDIA_TYPE* mediaType, REFERENCE_TIME chunkDuration) {
    if (!mediaType) return E_POINTER;
    // Whatever happens below, nothing of an earlier run survives.
    m_buffer.Clear();
    m_rateFromFrames = false;
    ResetCutting();
    if (chunkDuration < 100) {
        PassThroughFromNowOn();
        return S_FALSE;
    }
    if (FAILED(m_buffer.Allocate(kInputBufferSize))) {
        PassThroughFromNowOn();
        return S_FALSE;
    }
    m_chunkDuration = chunkDuration;
    m_firstSample = true;
    const HRESULT parsed = em_sync::ParseWaveFormat(mediaType, m_format);
    if (parsed != S_OK) {
        // Not a WAVEFORMATEX: cut at the previous rate and alignment.
        if (parsed == S_FALSE && !InitSizer(chunkDuration, m_avgBytesPerSec)) {
            PassThroughFromNowOn();
            return E_INVALIDARG;
        }
        return parsed;
    }
    WAVEFORMATEX* wf = m_format.Format();
    m_avgBytesPerSec = EMDeclaredByteRate(*wf);
    const HRESULT setUp = SetUpCutting(*wf);
    if (setUp != S_OK) {
        PassThroughFromNowOn();
        return setUp;
    }
    if (!EMIsCompressedFrameAudio(wf->wFormatTag) && m_avgBytesPerSec == 0) {
        // Nothing tells how long these bytes play: they are passed on as they come.
        PassThroughFromNowOn();
        return E_INVALIDARG;
    }
    // A chunk's size is a 32-bit length; a duration that needs more bytes per chunk is refused.
    if (!InitSizer(chunkDuration, m_rateFromFrames ? kDefaultByteRate : m_avgBytesPerSec)) {
        PassThroughFromNowOn();
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT CEMAudioSynchronizerBase::Process(EMMuxerSampleList& output, IMediaSample* mediaSample, LONG streamId,
                                          const GUID* majorType) {
    bool cut = false;
    const HRESULT taken = em_sync::TakeSample(output, mediaSample, streamId, majorType, IsPassThrough(),
                                              m_firstSample, m_clock, m_buffer, cut);
    if (!cut) return taken;
    return Cut(output, streamId, majorType);
}

bool CEMAudioSynchronizerBase::SettleRateFromFrames(DWORD rate) {
    if (!rate && m_buffer.GetUsed() < kHeaderSearchLimit) return false;
    m_rateFromFrames = false;
    m_avgBytesPerSec = rate ? rate : kDefaultByteRate;
    return true;
}

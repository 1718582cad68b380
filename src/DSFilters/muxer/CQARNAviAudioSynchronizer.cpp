#include <muxer/CQARNAviAudioSynchronizer.h>

#include <algorithm>
#include <cmath>

#include <muxer/CEMMuxerAudioSynchronizer.h>

#include "EMSynchronizerSupport.h"

namespace {
constexpr LONG kInputBufferSize = 1 << 20;
// MPEG audio whose type has no byte rate: how far to look for a frame header, and the rate used
// when none turns up.
constexpr LONG kHeaderSearchLimit = 64 * 1024;
constexpr DWORD kDefaultByteRate = 16000;
}

HRESULT CQARNAviAudioSynchronizer::Init(const AM_MEDIA_TYPE* mediaType, REFERENCE_TIME chunkDuration) {
    if (!mediaType) return E_POINTER;
    if (chunkDuration < 100) {
        m_chunkDuration = -1;
        return S_FALSE;
    }
    if (FAILED(m_buffer.Allocate(kInputBufferSize))) {
        m_chunkDuration = -1;
        return S_FALSE;
    }
    m_chunkDuration = chunkDuration;
    m_firstSample = true;
    const HRESULT parsed = em_sync::ParseWaveFormat(mediaType, m_format);
    if (parsed != S_OK) return parsed;
    WAVEFORMATEX* wf = m_format.Format();
    // Compressed audio is cut at any byte.
    if (wf->wFormatTag == WAVE_FORMAT_MPEGLAYER3 || wf->wFormatTag == WAVE_FORMAT_MPEG ||
        wf->wFormatTag == 0x2000)
        wf->nBlockAlign = 1;
    m_avgBytesPerSec = wf->nAvgBytesPerSec;
    m_rateFromFrames = m_avgBytesPerSec == 0 &&
                       (wf->wFormatTag == WAVE_FORMAT_MPEGLAYER3 || wf->wFormatTag == WAVE_FORMAT_MPEG);
    // A format without block alignment is cut at any byte as well.
    m_blockAlign = wf->nBlockAlign ? wf->nBlockAlign : 1;
    m_chunkSeconds = static_cast<double>(chunkDuration) / 10000000.0;
    m_idealPerChunk = m_chunkSeconds * m_avgBytesPerSec;
    // A chunk's size is a 32-bit field; a duration that needs more bytes per chunk is refused.
    if (!(m_idealPerChunk < 2147483647.0 - m_blockAlign)) {
        m_chunkDuration = -1;
        return E_INVALIDARG;
    }
    DWORD nominal = static_cast<DWORD>(m_idealPerChunk + 0.5);
    if (nominal <= m_blockAlign) {
        nominal = m_blockAlign;
    } else if (m_blockAlign > 1) {
        nominal = (nominal + m_blockAlign - 1) / m_blockAlign * m_blockAlign;
    }
    m_nominalChunk = nominal;
    m_idealAccumulated = 0.0;
    m_bytesEmitted = 0;
    return S_OK;
}

LONG CQARNAviAudioSynchronizer::NextChunkSize() {
    const LONGLONG block = m_blockAlign;
    m_idealAccumulated += m_idealPerChunk;
    LONGLONG n = m_nominalChunk;
    m_bytesEmitted += n;
    double d = m_idealAccumulated - static_cast<double>(m_bytesEmitted);
    if (std::fabs(d) < m_tolerance) return static_cast<LONG>(n);
    if (d > m_tolerance) {
        while (d > m_tolerance) {
            n += block;
            m_bytesEmitted += block;
            d = m_idealAccumulated - static_cast<double>(m_bytesEmitted);
        }
    } else if (d < -m_tolerance) {
        // Never below one block: when a chunk duration holds less than a block, every chunk is
        // one block and the emitted total runs ahead of the ideal instead of cutting empty chunks.
        while (d < -m_tolerance && n - block >= block) {
            n -= block;
            m_bytesEmitted -= block;
            d = m_idealAccumulated - static_cast<double>(m_bytesEmitted);
        }
    }
    return static_cast<LONG>(n);
}

HRESULT CQARNAviAudioSynchronizer::Process(EMMuxerSampleList& output, IMediaSample* mediaSample,
                                           LONG streamId, const GUID* majorType) {
    bool cut = false;
    const HRESULT taken = em_sync::TakeSample(output, mediaSample, streamId, majorType, IsPassThrough(),
                                              m_firstSample, m_clock, m_buffer, cut);
    if (!cut) return taken;

    const LONG used = m_buffer.GetUsed();
    const BYTE* data = m_buffer.GetData();
    if (m_rateFromFrames) {
        // Nothing is cut before the first frame header has told the byte rate.
        EMMpegAudioHeader header;
        const bool found = EMFindMpegAudioHeader(data, used, m_format.Format()->nSamplesPerSec, &header);
        // Data without a usable header is not held for ever: it is cut at the default byte rate.
        if (!found && used < kHeaderSearchLimit) return S_OK;
        m_rateFromFrames = false;
        m_avgBytesPerSec = found && header.bitrate ? header.bitrate * 125 : kDefaultByteRate;
        m_idealPerChunk = m_chunkSeconds * m_avgBytesPerSec;
        if (!(m_idealPerChunk < 2147483647.0 - m_blockAlign)) m_idealPerChunk = 2147483647.0 - m_blockAlign - 1.0;
        m_nominalChunk = std::max<DWORD>(static_cast<DWORD>(m_idealPerChunk + 0.5), m_blockAlign);
    }
    LONG processed = 0;
    double savedIdeal = m_idealAccumulated;
    LONGLONG savedEmitted = m_bytesEmitted;
    LONG n = NextChunkSize();
    HRESULT hr = S_OK;
    while (processed + n <= used) {
        const REFERENCE_TIME start = m_clock;
        hr = em_sync::Emit(output, data + processed, n, start, start + m_chunkDuration, streamId, majorType);
        if (FAILED(hr)) break;
        m_clock = start + m_chunkDuration;
        processed += n;
        savedIdeal = m_idealAccumulated;
        savedEmitted = m_bytesEmitted;
        n = NextChunkSize();
    }
    // The chunk computed last was not emitted: the next media sample computes it again.
    m_idealAccumulated = savedIdeal;
    m_bytesEmitted = savedEmitted;
    const HRESULT consumed = processed ? m_buffer.Consume(processed) : S_OK;
    return FAILED(hr) ? hr : (FAILED(consumed) ? consumed : S_OK);
}

HRESULT CQARNAviAudioSynchronizer::Finish(EMMuxerSampleList&, LONG, const GUID*) {
    return S_OK;
}

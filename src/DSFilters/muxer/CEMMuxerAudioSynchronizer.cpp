#include <muxer/CEMMuxerAudioSynchronizer.h>

#include "EMSynchronizerSupport.h"

namespace {

constexpr LONG kInputBufferSize = 1 << 20;

// Bitrates in kbit/s by bitrate index 1..14.
constexpr DWORD kMpeg1Layer1[14] = {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
constexpr DWORD kMpeg1Layer2[14] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr DWORD kMpeg1Layer3[14] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr DWORD kMpeg2Layer1[14] = {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
constexpr DWORD kMpeg2Layer23[14] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

constexpr DWORD kRatesV1[3] = {44100, 48000, 32000};
constexpr DWORD kRatesV2[3] = {22050, 24000, 16000};
constexpr DWORD kRatesV25[3] = {11025, 12000, 8000};

}  // namespace

bool EMFindMpegAudioHeader(const BYTE* data, LONG length, DWORD rate, EMMpegAudioHeader* out) {
    for (LONG at = 0; data && at + 4 <= length; ++at) {
        const DWORD word = DWORD(data[at]) << 24 | DWORD(data[at + 1]) << 16 | DWORD(data[at + 2]) << 8 | data[at + 3];
        EMMpegAudioHeader header;
        if (EMParseMpegAudioHeader(word, &header) && header.rate == rate) {
            if (out) *out = header;
            return true;
        }
    }
    return false;
}

bool EMParseMpegAudioHeader(DWORD h, EMMpegAudioHeader* out) {
    if ((h & 0xFFE00000u) != 0xFFE00000u) return false;
    const DWORD version = (h >> 19) & 3;
    const DWORD layerField = (h >> 17) & 3;
    const DWORD bitrateIndex = (h >> 12) & 15;
    const DWORD rateIndex = (h >> 10) & 3;
    if (version == 1 || layerField == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3 ||
        (h & 3) == 2) {
        return false;
    }
    const DWORD layer = 4 - layerField;
    const bool mpeg1 = (h & (1u << 19)) != 0;
    const DWORD padding = (h >> 9) & 1;
    const DWORD* table = mpeg1 ? (layer == 1   ? kMpeg1Layer1
                                  : layer == 2 ? kMpeg1Layer2
                                               : kMpeg1Layer3)
                               : (layer == 1 ? kMpeg2Layer1 : kMpeg2Layer23);
    const DWORD bitrate = table[bitrateIndex - 1];
    const DWORD rate = version == 3   ? kRatesV1[rateIndex]
                       : version == 2 ? kRatesV2[rateIndex]
                                      : kRatesV25[rateIndex];
    DWORD length;
    DWORD samples;
    if (layer == 1) {
        length = (bitrate * 12000 / rate + padding) * 4;
        samples = 384;
    } else if (layer == 3 && !mpeg1) {
        length = bitrate * 72 * 1000 / rate + padding;
        samples = 576;
    } else {
        length = bitrate * 144 * 1000 / rate + padding;
        samples = 1152;
    }
    if (out) {
        out->rate = rate;
        out->frameLength = length;
        out->duration = static_cast<REFERENCE_TIME>(samples) * 10000000 / rate;
        out->bitrate = bitrate;
    }
    return true;
}

HRESULT CEMMuxerAudioSynchronizer::Init(const AM_MEDIA_TYPE* mediaType, REFERENCE_TIME chunkDuration) {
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
    const WAVEFORMATEX* wf = m_format.Format();
    m_mpeg = wf->wFormatTag == WAVE_FORMAT_MPEGLAYER3;
    m_avgBytesPerSec = wf->nAvgBytesPerSec;
    m_blockAlign = wf->nBlockAlign;
    m_chunkSeconds = static_cast<double>(chunkDuration) / 10000000.0;
    m_idealElapsed = 0.0;
    m_bytesEmitted = 0;
    m_lastHeader = 0;
    return S_OK;
}

LONG CEMMuxerAudioSynchronizer::NextChunkSize() {
    // A format without block alignment is cut at any byte.
    const LONGLONG block = m_blockAlign ? m_blockAlign : 1;
    m_idealElapsed += m_chunkSeconds;
    const LONGLONG target = static_cast<LONGLONG>(m_idealElapsed * m_avgBytesPerSec + 0.5);
    const LONGLONG d = target - m_bytesEmitted;
    const LONGLONG n = d < block ? block : d - d % block;
    m_bytesEmitted += n;
    return static_cast<LONG>(n);
}

void CEMMuxerAudioSynchronizer::UndoChunkSize(LONG n) {
    m_idealElapsed -= m_chunkSeconds;
    m_bytesEmitted -= n;
}

HRESULT CEMMuxerAudioSynchronizer::CutPcm(EMMuxerSampleList& output, LONG streamId, const GUID* majorType) {
    const LONG used = m_buffer.GetUsed();
    const BYTE* data = m_buffer.GetData();
    LONG processed = 0;
    LONG n = NextChunkSize();
    HRESULT hr = S_OK;
    while (processed + n <= used) {
        const REFERENCE_TIME start = m_clock;
        const REFERENCE_TIME duration =
            m_avgBytesPerSec
                ? static_cast<REFERENCE_TIME>(static_cast<double>(n) / m_avgBytesPerSec * 10000000.0)
                : -1;
        hr = em_sync::Emit(output, data + processed, n, start, start + duration, streamId, majorType);
        if (FAILED(hr)) break;
        m_clock = start + duration;
        processed += n;
        n = NextChunkSize();
    }
    // The chunk computed last was not emitted: it is computed again with the next media sample.
    UndoChunkSize(n);
    // Bytes already handed out never stay in the buffer, even when a later chunk failed.
    const HRESULT consumed = processed ? m_buffer.Consume(processed) : S_OK;
    return FAILED(hr) ? hr : (FAILED(consumed) ? consumed : S_OK);
}

HRESULT CEMMuxerAudioSynchronizer::CutMpeg(EMMuxerSampleList& output, LONG streamId, const GUID* majorType) {
    const LONG used = m_buffer.GetUsed();
    const BYTE* data = m_buffer.GetData();
    const DWORD wantedRate = m_format.Format()->nSamplesPerSec;
    LONG pending = -1;
    LONG end = -1;
    REFERENCE_TIME pendingDuration = 0;
    LONG pos = 0;
    HRESULT hr = S_OK;
    while (pos < used - 4) {
        const DWORD word = (DWORD(data[pos]) << 24) | (DWORD(data[pos + 1]) << 16) |
                           (DWORD(data[pos + 2]) << 8) | DWORD(data[pos + 3]);
        EMMpegAudioHeader header;
        if (!EMParseMpegAudioHeader(word, &header) || header.rate != wantedRate) {
            ++pos;
            continue;
        }
        m_lastHeader = word;
        if (pending < 0) {
            pending = pos;
            pendingDuration = header.duration;
        } else if (end < 0) {
            end = pos;
        }
        if (pending >= 0 && end >= 0) {
            const REFERENCE_TIME start = m_clock;
            hr = em_sync::Emit(output, data + pending, end - pending, start, start + pendingDuration,
                               streamId, majorType);
            if (FAILED(hr)) break;
            m_clock = start + pendingDuration;
            pending = pos;
            pendingDuration = header.duration;
            end = -1;
        }
        pos += static_cast<LONG>(header.frameLength);
    }
    // Everything before the held frame is done with: the emitted frames and any bytes before the
    // first header. Without a header, all but the last bytes, where a header may be cut in two.
    LONG drop = pending >= 0 ? pending : (pos < used ? pos : used);
    if (drop < 0) drop = 0;
    const HRESULT consumed = drop ? m_buffer.Consume(drop) : S_OK;
    return FAILED(hr) ? hr : (FAILED(consumed) ? consumed : S_OK);
}

HRESULT CEMMuxerAudioSynchronizer::Process(EMMuxerSampleList& output, IMediaSample* mediaSample,
                                           LONG streamId, const GUID* majorType) {
    bool cut = false;
    const HRESULT taken = em_sync::TakeSample(output, mediaSample, streamId, majorType, IsPassThrough(),
                                              m_firstSample, m_clock, m_buffer, cut);
    if (!cut) return taken;
    // A type that was not WAVEFORMATEX audio at Init has no format: its bytes are cut as PCM.
    if (m_mpeg && m_format.Format()) return CutMpeg(output, streamId, majorType);
    return CutPcm(output, streamId, majorType);
}

HRESULT CEMMuxerAudioSynchronizer::Finish(EMMuxerSampleList&, LONG, const GUID*) {
    return S_OK;
}

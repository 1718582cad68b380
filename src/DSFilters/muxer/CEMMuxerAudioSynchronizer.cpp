#include <muxer/CEMMuxerAudioSynchronizer.h>
#include <muxer/EMAudioRate.h>

#include "EMSynchronizerSupport.h"

namespace {

constexpr LONG kInputBufferSize = 1 << 20;
// MPEG or AC-3 whose type has no byte rate: how far to look for a frame header, and the rate used
// when none turns up.
constexpr LONG kHeaderSearchLimit = 64 * 1024;
constexpr DWORD kDefaultByteRate = 16000;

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
        const DWORD word =
            DWORD(data[at]) << 24 | DWORD(data[at + 1]) << 16 | DWORD(data[at + 2]) << 8 | data[at + 3];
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
        out->samples = samples;
    }
    return true;
}

HRESULT CEMMuxerAudioSynchronizer::Init(const AM_MEDIA_TYPE* mediaType, REFERENCE_TIME chunkDuration) {
    if (!mediaType) return E_POINTER;
    // Whatever happens below, nothing of an earlier run survives.
    m_buffer.Clear();
    m_rateFromFrames = false;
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
    if (parsed != S_OK) {
        // Not a WAVEFORMATEX: cut at the previous rate and alignment.
        if (parsed == S_FALSE && !m_sizer.Init(chunkDuration, m_avgBytesPerSec, m_blockAlign)) {
            m_chunkDuration = -1;
            return E_INVALIDARG;
        }
        return parsed;
    }
    const WAVEFORMATEX* wf = m_format.Format();
    m_mpeg = wf->wFormatTag == kWaveFormatMpegLayer3;
    m_blockAlign = wf->nBlockAlign;
    m_avgBytesPerSec = EMDeclaredByteRate(*wf);
    if (!m_mpeg && m_avgBytesPerSec == 0) {
        if (!EMIsCompressedFrameAudio(wf->wFormatTag)) {
            // Nothing tells how long these bytes play: they are passed on as they come.
            m_chunkDuration = -1;
            return E_INVALIDARG;
        }
        m_rateFromFrames = true;
    }
    // A chunk's size is a 32-bit length; a duration that needs more bytes per chunk is refused.
    if (!m_sizer.Init(chunkDuration, m_rateFromFrames ? kDefaultByteRate : m_avgBytesPerSec, m_blockAlign)) {
        m_chunkDuration = -1;
        return E_INVALIDARG;
    }
    return S_OK;
}

bool CEMMuxerAudioSynchronizer::LearnRateFromFrames() {
    const LONG used = m_buffer.GetUsed();
    const BYTE* data = m_buffer.GetData();
    DWORD rate = 0;
    if (m_format.Format()->wFormatTag == kWaveFormatAc3) {
        EMAc3Header header;
        if (EMFindAc3Header(data, used, &header)) rate = header.bytesPerSecond;
    } else {
        EMMpegAudioHeader header;
        if (EMFindMpegAudioHeader(data, used, m_format.Format()->nSamplesPerSec, &header))
            rate = header.bitrate * 125;
    }
    // Data without a usable header is not held for ever: it is cut at the default byte rate.
    if (!rate && used < kHeaderSearchLimit) return false;
    m_rateFromFrames = false;
    m_avgBytesPerSec = rate ? rate : kDefaultByteRate;
    if (!m_sizer.Init(m_chunkDuration, m_avgBytesPerSec, m_blockAlign)) {
        m_avgBytesPerSec = kDefaultByteRate;
        (void)m_sizer.Init(m_chunkDuration, m_avgBytesPerSec, m_blockAlign);
    }
    return true;
}

HRESULT CEMMuxerAudioSynchronizer::CutPcm(EMMuxerSampleList& output, LONG streamId, const GUID* majorType) {
    if (m_rateFromFrames && !LearnRateFromFrames()) return S_OK;
    const LONG used = m_buffer.GetUsed();
    const BYTE* data = m_buffer.GetData();
    LONG processed = 0;
    EMRoundingChunkSizer before = m_sizer;
    LONG n = m_sizer.Next();
    HRESULT hr = S_OK;
    while (processed + n <= used) {
        const REFERENCE_TIME start = m_clock;
        const REFERENCE_TIME duration = m_avgBytesPerSec ? LONGLONG(n) * 10000000 / m_avgBytesPerSec : -1;
        hr = em_sync::Emit(output, data + processed, n, start, start + duration, streamId, majorType);
        if (FAILED(hr)) break;
        m_clock = start + duration;
        processed += n;
        before = m_sizer;
        n = m_sizer.Next();
    }
    // The chunk computed last was not emitted: it is computed again with the next media sample.
    m_sizer = before;
    // Bytes already handed out never stay in the buffer, even when a later chunk failed.
    const HRESULT consumed = processed ? m_buffer.Consume(processed) : S_OK;
    return FAILED(hr) ? hr : (FAILED(consumed) ? consumed : S_OK);
}

HRESULT CEMMuxerAudioSynchronizer::CutMpeg(EMMuxerSampleList& output, LONG streamId, const GUID* majorType) {
    const LONG used = m_buffer.GetUsed();
    const BYTE* data = m_buffer.GetData();
    const DWORD wantedRate = m_format.Format()->nSamplesPerSec;
    auto usableAt = [&](LONG at, EMMpegAudioHeader* header) {
        const DWORD word = (DWORD(data[at]) << 24) | (DWORD(data[at + 1]) << 16) |
                           (DWORD(data[at + 2]) << 8) | DWORD(data[at + 3]);
        return EMParseMpegAudioHeader(word, header) && header->rate == wantedRate && header->frameLength >= 4;
    };
    LONG pos = 0;
    HRESULT hr = S_OK;
    while (used - pos >= 4) {
        EMMpegAudioHeader header;
        if (!usableAt(pos, &header)) {
            // Not a frame of this stream: skipped, and never scanned again.
            ++pos;
            continue;
        }
        // A frame waits until the four bytes after it are there: the next header, or whatever
        // follows the last frame.
        const LONG end = pos + LONG(header.frameLength);
        if (used - end < 4) break;
        const REFERENCE_TIME start = m_clock;
        hr =
            em_sync::Emit(output, data + pos, end - pos, start, start + header.duration, streamId, majorType);
        if (FAILED(hr)) break;
        m_clock = start + header.duration;
        pos = end;
    }
    // Everything before the held frame is done with. The buffer thus holds at most one frame and
    // the bytes of the latest media sample.
    const HRESULT consumed = pos ? m_buffer.Consume(pos) : S_OK;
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

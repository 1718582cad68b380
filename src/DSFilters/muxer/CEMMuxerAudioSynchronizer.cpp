/*
 * Cuts buffered audio into timed samples for the muxer. MP3 goes out frame by frame with times
 * from the frame headers; other audio goes out in sized chunks with times from the byte rate. When
 * compressed audio comes without a byte rate, cutting waits until a frame header supplies one.
 * m_clock carries the start time of the next sample from call to call, and unfinished data stays
 * in m_buffer. The header parsers at the top are free functions that the AVI synchronizer uses as
 * well.
 */
#include <muxer/CEMMuxerAudioSynchronizer.h>
#include <muxer/EMAudioRate.h>

#include "EMSynchronizerSupport.h"

namespace {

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

// Tries each byte offset in turn. The rate must equal the stream's, which weeds out chance bit
// patterns that merely look like a header. Null data or fewer than 4 bytes give false.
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
    // The top 11 bits are the sync word, all ones.
    if ((h & 0xFFE00000u) != 0xFFE00000u) return false;
    const DWORD version = (h >> 19) & 3;
    const DWORD layerField = (h >> 17) & 3;
    const DWORD bitrateIndex = (h >> 12) & 15;
    const DWORD rateIndex = (h >> 10) & 3;
    // Refuses the reserved version, layer, sample rate and emphasis codes, and bitrate index 0
    // (free format) and 15. This also keeps the table lookups below within their bounds.
    if (version == 1 || layerField == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3 ||
        (h & 3) == 2) {
        return false;
    }
    // The field counts backwards: 3 is layer 1 and 1 is layer 3.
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
        // Layer 1 counts in slots of 4 bytes, so padding is added before the multiplication. At
        // 384 kbit/s and 48000 Hz there are 96 slots, or 384 bytes without padding.
        length = (bitrate * 12000 / rate + padding) * 4;
        samples = 384;
    } else if (layer == 3 && !mpeg1) {
        length = bitrate * 72 * 1000 / rate + padding;
        samples = 576;
    } else {
        // 144 is 1152 samples divided by 8 bits. Header 0xFFFB9064 is MPEG-1 layer 3 at 128 kbit/s
        // and 44100 Hz: 18432000 / 44100 gives 417 bytes, and its duration is 261224 units of 100
        // ns.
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

HRESULT CEMMuxerAudioSynchronizer::SetUpCutting(WAVEFORMATEX& wf) {
    m_mpeg = wf.wFormatTag == WAVE_FORMAT_MPEGLAYER3;
    m_blockAlign = wf.nBlockAlign;
    // MP3 is left out because CutMpeg takes its times from the frames and needs no byte rate.
    if (!m_mpeg && m_avgBytesPerSec == 0 && EMIsCompressedFrameAudio(wf.wFormatTag)) m_rateFromFrames = true;
    return S_OK;
}

bool CEMMuxerAudioSynchronizer::InitSizer(REFERENCE_TIME chunkDuration, DWORD bytesPerSecond) {
    return m_sizer.Init(chunkDuration, bytesPerSecond, m_blockAlign);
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
    // The call is made even when no header was found, with a rate of 0. False means that the rate
    // is still open, and the data stays buffered for the next call.
    if (!SettleRateFromFrames(rate)) return false;
    if (!m_sizer.Init(m_chunkDuration, m_avgBytesPerSec, m_blockAlign)) {
        // A learned rate that the sizer refuses is replaced by the default, so cutting can go on.
        m_avgBytesPerSec = kDefaultByteRate;
        (void)m_sizer.Init(m_chunkDuration, m_avgBytesPerSec, m_blockAlign);
    }
    return true;
}

HRESULT CEMMuxerAudioSynchronizer::CutPcm(EMMuxerSampleList& output, LONG streamId, const GUID* majorType) {
    if (m_rateFromFrames && !LearnRateFromFrames()) return S_OK;
    auto durationOf = [this](LONG n) -> REFERENCE_TIME {
        // The product is formed in 64 bits to avoid overflow. 17640 bytes at 176400 bytes per
        // second last 1000000 units, or 100 ms.
        return m_avgBytesPerSec ? LONGLONG(n) * 10000000 / m_avgBytesPerSec : -1;
    };
    return em_sync::CutChunks(m_buffer, m_sizer, m_clock, durationOf, output, streamId, majorType);
}

HRESULT CEMMuxerAudioSynchronizer::CutMpeg(EMMuxerSampleList& output, LONG streamId, const GUID* majorType) {
    const LONG used = m_buffer.GetUsed();
    const BYTE* data = m_buffer.GetData();
    const DWORD wantedRate = m_format.Format()->nSamplesPerSec;
    auto usableAt = [&](LONG at, EMMpegAudioHeader* header) {
        const DWORD word = (DWORD(data[at]) << 24) | (DWORD(data[at + 1]) << 16) |
                           (DWORD(data[at + 2]) << 8) | DWORD(data[at + 3]);
        // The minimum length makes sure that each accepted frame moves the position forward.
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
        // A 417-byte frame at position 0 thus needs 421 buffered bytes.
        if (used - end < 4) break;
        const REFERENCE_TIME start = m_clock;
        hr =
            em_sync::Emit(output, data + pos, end - pos, start, start + header.duration, streamId, majorType);
        // Neither the clock nor the position has moved yet, so the frame stays in the buffer with
        // its start time.
        if (FAILED(hr)) break;
        m_clock = start + header.duration;
        pos = end;
    }
    // Everything before the held frame is done with. The buffer thus holds at most one frame and
    // the bytes of the latest media sample.
    const HRESULT consumed = pos ? m_buffer.Consume(pos) : S_OK;
    return FAILED(hr) ? hr : (FAILED(consumed) ? consumed : S_OK);
}

HRESULT CEMMuxerAudioSynchronizer::Cut(EMMuxerSampleList& output, LONG streamId, const GUID* majorType) {
    // A type that was not WAVEFORMATEX audio at Init has no format: its bytes are cut as PCM.
    if (m_mpeg && m_format.Format()) return CutMpeg(output, streamId, majorType);
    return CutPcm(output, streamId, majorType);
}

HRESULT CEMMuxerAudioSynchronizer::Finish(EMMuxerSampleList&, LONG, const GUID*) {
    // Bytes still in the buffer, such as a last frame without four bytes behind it, are not
    // emitted here.
    return S_OK;
}

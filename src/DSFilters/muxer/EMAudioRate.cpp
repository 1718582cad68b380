/*
 * Works out the byte rate of an audio format, from its WAVEFORMATEX where possible and otherwise
 * from an AC-3 frame header in the data. A return of 0 means the format alone does not tell the
 * rate, and EMAudioRateKnowable then accepts only compressed frame audio.
 */
#include <muxer/EMAudioRate.h>

namespace {
// kbit/s by frmsizecod / 2.
constexpr DWORD kAc3Bitrates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                    192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr DWORD kAc3Rates[3] = {48000, 44100, 32000};
}  // namespace

DWORD EMDeclaredByteRate(const WAVEFORMATEX& wf) {
    if (wf.nAvgBytesPerSec) return wf.nAvgBytesPerSec;
    switch (wf.wFormatTag) {
        case WAVE_FORMAT_PCM:
        case WAVE_FORMAT_IEEE_FLOAT:
        case WAVE_FORMAT_ALAW:
        case WAVE_FORMAT_MULAW:
        case WAVE_FORMAT_EXTENSIBLE: {
            // Multiplied in 64 bits: 48000 frames of 4 bytes give 192000, while a product beyond a
            // DWORD counts as unknown instead of wrapping.
            const ULONGLONG rate = ULONGLONG(wf.nSamplesPerSec) * wf.nBlockAlign;
            return rate <= 0xFFFFFFFFull ? DWORD(rate) : 0;
        }
        default:
            return 0;
    }
}

bool EMAudioRateKnowable(const WAVEFORMATEX& wf) {
    return EMDeclaredByteRate(wf) != 0 || EMIsCompressedFrameAudio(wf.wFormatTag);
}

bool EMParseAc3Header(const BYTE* data, EMAc3Header* out) {
    if (!data || data[0] != 0x0B || data[1] != 0x77) return false;
    const DWORD fscod = DWORD(data[4]) >> 6;
    const DWORD frmsizecod = data[4] & 0x3Fu;
    const DWORD bsid = DWORD(data[5]) >> 3;
    // These limits also keep both table lookups in range: code 37 reads the last bitrate, index
    // 18.
    if (fscod == 3 || frmsizecod >= 38 || bsid > 10) return false;
    if (out) {
        const DWORD kbps = kAc3Bitrates[frmsizecod / 2];
        out->rate = kAc3Rates[fscod];
        out->bytesPerSecond = kbps * 125;
        // 1536 samples of 16-bit words: kbps × 96000 / rate words. At 44.1 kHz that is no whole
        // number, and the low bit of frmsizecod adds the one word that keeps the average.
        const DWORD words = kbps * 96000 / out->rate + (fscod == 1 ? (frmsizecod & 1u) : 0);
        // 128 kbit/s at 44.1 kHz gives 278 words, or 279 with the odd code: 556 or 558 bytes.
        out->frameLength = 2 * words;
    }
    return true;
}

bool EMFindAc3Header(const BYTE* data, LONG length, EMAc3Header* out) {
    // The parser takes no length, so the bound here keeps its reads inside the data.
    for (LONG at = 0; data && at + kAc3HeaderBytes <= length; ++at)
        if (EMParseAc3Header(data + at, out)) return true;
    return false;
}

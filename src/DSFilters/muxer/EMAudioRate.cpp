#include <muxer/EMAudioRate.h>

namespace {
constexpr WORD kWaveFormatPcm = 1;
constexpr WORD kWaveFormatIeeeFloat = 3;
constexpr WORD kWaveFormatALaw = 6;
constexpr WORD kWaveFormatMuLaw = 7;
constexpr WORD kWaveFormatExtensible = 0xFFFE;

// kbit/s by frmsizecod / 2.
constexpr DWORD kAc3Bitrates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                    192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr DWORD kAc3Rates[3] = {48000, 44100, 32000};
}  // namespace

DWORD EMDeclaredByteRate(const WAVEFORMATEX& wf) {
    if (wf.nAvgBytesPerSec) return wf.nAvgBytesPerSec;
    switch (wf.wFormatTag) {
        case kWaveFormatPcm:
        case kWaveFormatIeeeFloat:
        case kWaveFormatALaw:
        case kWaveFormatMuLaw:
        case kWaveFormatExtensible: {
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

bool EMFindAc3Header(const BYTE* data, LONG length, EMAc3Header* out) {
    for (LONG at = 0; data && at + 6 <= length; ++at) {
        if (data[at] != 0x0B || data[at + 1] != 0x77) continue;
        const DWORD fscod = data[at + 4] >> 6;
        const DWORD frmsizecod = data[at + 4] & 0x3F;
        const DWORD bsid = data[at + 5] >> 3;
        if (fscod == 3 || frmsizecod >= 38 || bsid > 10) continue;
        if (out) {
            out->rate = kAc3Rates[fscod];
            out->bytesPerSecond = kAc3Bitrates[frmsizecod / 2] * 125;
        }
        return true;
    }
    return false;
}

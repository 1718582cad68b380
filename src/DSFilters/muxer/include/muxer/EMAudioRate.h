// How fast an audio format's bytes play: from its type, from PCM's sampling rate and blocks, or
// from the compressed frames themselves.
#pragma once

#include <platform/dshow.h>

// AC-3 in a WAVEFORMATEX is registered as WAVE_FORMAT_DVM.
inline constexpr WORD kWaveFormatAc3 = WAVE_FORMAT_DVM;

inline bool EMIsMpegAudio(WORD tag) {
    return tag == WAVE_FORMAT_MPEG || tag == WAVE_FORMAT_MPEGLAYER3;
}
// Compressed audio that is cut at any byte (or at its frames), never at nBlockAlign.
inline bool EMIsCompressedFrameAudio(WORD tag) {
    return EMIsMpegAudio(tag) || tag == kWaveFormatAc3;
}

// MPEG audio whose type announces no byte rate is taken as variable-rate: one frame per chunk.
inline bool EMIsVariableRateMpeg(const WAVEFORMATEX& wf) {
    return EMIsMpegAudio(wf.wFormatTag) && wf.nAvgBytesPerSec == 0;
}

// nAvgBytesPerSec, or for PCM-like formats without it nSamplesPerSec × nBlockAlign; 0 when the type
// does not tell.
DWORD EMDeclaredByteRate(const WAVEFORMATEX& wf);

// False for a format whose byte rate neither its type nor its frames can tell.
bool EMAudioRateKnowable(const WAVEFORMATEX& wf);

// One AC-3 synchronisation frame header.
struct EMAc3Header {
    DWORD rate = 0;  // samples per second
    DWORD bytesPerSecond = 0;
    DWORD frameLength = 0;  // bytes, the header included
};
inline constexpr LONG kAc3HeaderBytes = 6;
// The AC-3 header that begins at data (kAc3HeaderBytes of it are read); false when none does.
bool EMParseAc3Header(const BYTE* data, EMAc3Header* out);
// The first AC-3 header in data; false when there is none.
bool EMFindAc3Header(const BYTE* data, LONG length, EMAc3Header* out);

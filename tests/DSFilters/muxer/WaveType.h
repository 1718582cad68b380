// An audio media type with its format block, for the synchronizers.
#pragma once

#include <platform/dshow.h>

namespace muxer_test {

// An audio media type with a WAVEFORMATEX block that the test owns.
struct WaveType {
    WAVEFORMATEX wf{};
    AM_MEDIA_TYPE mt{};

    WaveType(WORD tag, WORD channels, DWORD rate, WORD bits, DWORD avgBytes = 0, WORD blockAlign = 0) {
        wf.wFormatTag = tag;
        wf.nChannels = channels;
        wf.nSamplesPerSec = rate;
        wf.wBitsPerSample = bits;
        wf.nBlockAlign = blockAlign ? blockAlign : static_cast<WORD>(channels * bits / 8);
        wf.nAvgBytesPerSec = avgBytes ? avgBytes : rate * wf.nBlockAlign;
        wf.cbSize = 0;
        mt.majortype = MEDIATYPE_Audio;
        mt.subtype = MEDIASUBTYPE_PCM;
        mt.formattype = FORMAT_WaveFormatEx;
        mt.bFixedSizeSamples = TRUE;
        mt.lSampleSize = wf.nBlockAlign;
        mt.cbFormat = sizeof(WAVEFORMATEX);
        mt.pbFormat = reinterpret_cast<BYTE*>(&wf);
    }
    WaveType(const WaveType&) = delete;
};

}  // namespace muxer_test

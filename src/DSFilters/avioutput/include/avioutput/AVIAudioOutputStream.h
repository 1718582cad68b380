// An audio stream (streams 1, 2, ...): chunks 'NNwb', length counted in bytes, or for variable-rate
// audio written one frame per chunk, in chunks.
#pragma once

#include <avioutput/AVIOutputStream.h>
#include <platform/wintypes.h>

class AVIAudioOutputStream : public AVIOutputStream {
public:
    explicit AVIAudioOutputStream(AVIOutput* owner) noexcept;

    // Writes a chunk 'NNwb' with NN = streamNumber (0..99; identifier 0 beyond) and counts its bytes.
    bool write(DWORD flags, const void* data, DWORD size, DWORD samples, int streamNumber) override;
    // From the WAVEFORMATEX format: dwScale = nBlockAlign (1 when 0), dwRate = nAvgBytesPerSec,
    // dwLength = bytes / dwScale, or 1 when nothing was written.
    bool finalize() override;
    // One compressed frame per chunk (variable-rate audio): the length is the number of chunks, each
    // nBlockAlign samples long at nSamplesPerSec; dwSampleSize is 0.
    void setFramePerChunk(bool on) noexcept { framePerChunk_ = on; }
    bool framePerChunk() const noexcept { return framePerChunk_; }
    // Nothing to flush: every chunk goes to the file when it is written.
    virtual bool flush();

    ULONGLONG byteCount() const noexcept { return byteCount_; }

    // The chunk identifier of audio stream `streamNumber`, or 0 outside 0..99.
    static DWORD chunkIdFor(int streamNumber) noexcept;

private:
    ULONGLONG byteCount_ = 0;
    ULONGLONG chunkCount_ = 0;
    bool framePerChunk_ = false;
};

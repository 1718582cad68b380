// The video stream (stream 0): one chunk per frame, '00dc' or '00db'.
#pragma once

#include <avioutput/AVIOutputStream.h>

class AVIVideoOutputStream : public AVIOutputStream {
public:
    explicit AVIVideoOutputStream(AVIOutput* owner) noexcept;

    // Writes a chunk with this stream's identifier and counts `samples` frames; streamNumber is unused.
    bool write(DWORD flags, const void* data, DWORD size, DWORD samples, int streamNumber) override;
    // dwLength = frames written, or 1 when none was.
    bool finalize() override;

    DWORD chunkId() const noexcept { return chunkId_; }
    void setChunkId(DWORD chunkId) noexcept { chunkId_ = chunkId; }
    DWORD frameCount() const noexcept { return frameCount_; }

private:
    DWORD frameCount_ = 0;
    DWORD chunkId_ = avi::fourcc("00dc");
};

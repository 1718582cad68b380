/*
 * Passes frames to the owning file as chunks and keeps the count that becomes the header's length.
 */
#include <avioutput/AVIOutput.h>
#include <avioutput/AVIVideoOutputStream.h>

AVIVideoOutputStream::AVIVideoOutputStream(AVIOutput* owner) noexcept : AVIOutputStream(owner) {}

bool AVIVideoOutputStream::write(DWORD flags, const void* data, DWORD size, DWORD samples, int) {
    // If the owner throws, frameCount_ stays as it was.
    owner()->writeIndexedChunk(chunkId_, flags, data, size);
    frameCount_ += samples;
    return true;
}

bool AVIVideoOutputStream::finalize() {
    header().dwLength = frameCount_ ? frameCount_ : 1;
    return true;
}

#include <avioutput/AVIAudioOutputStream.h>
#include <avioutput/AVIOutput.h>

namespace {
DWORD readLE32(const BYTE* p) {
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}
WORD readLE16(const BYTE* p) {
    return WORD(p[0] | p[1] << 8);
}

// WAVEFORMATEX: wFormatTag, nChannels, nSamplesPerSec, nAvgBytesPerSec at 8, nBlockAlign at 12.
constexpr DWORD kAvgBytesPerSecOffset = 8;
constexpr DWORD kBlockAlignOffset = 12;
}  // namespace

AVIAudioOutputStream::AVIAudioOutputStream(AVIOutput* owner) noexcept : AVIOutputStream(owner) {}

DWORD AVIAudioOutputStream::chunkIdFor(int streamNumber) noexcept {
    if (streamNumber < 0 || streamNumber > 99) return 0;
    return DWORD('0' + streamNumber / 10) | DWORD('0' + streamNumber % 10) << 8 | DWORD('w') << 16 |
           DWORD('b') << 24;
}

bool AVIAudioOutputStream::write(DWORD flags, const void* data, DWORD size, DWORD, int streamNumber) {
    owner()->writeIndexedChunk(chunkIdFor(streamNumber), flags, data, size);
    byteCount_ += size;
    return true;
}

bool AVIAudioOutputStream::finalize() {
    DWORD avgBytesPerSec = 0;
    DWORD blockAlign = 0;
    // The format is checked for size before it is read: a short block counts as zeros.
    if (format() && formatSize() >= kAvgBytesPerSecOffset + 4)
        avgBytesPerSec = readLE32(format() + kAvgBytesPerSecOffset);
    if (format() && formatSize() >= kBlockAlignOffset + 2)
        blockAlign = readLE16(format() + kBlockAlignOffset);
    const DWORD scale = blockAlign ? blockAlign : 1;
    header().dwLength = byteCount_ ? DWORD(byteCount_ / scale) : 1;
    header().dwRate = avgBytesPerSec;
    header().dwScale = scale;
    return true;
}

bool AVIAudioOutputStream::flush() {
    return true;
}

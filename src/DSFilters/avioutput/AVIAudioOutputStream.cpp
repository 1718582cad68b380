/*
 * Writes audio chunks through the owning AVIOutput and, at the end, derives the stream header's
 * length, rate and scale from what was written. write only counts bytes and chunks; finalize turns
 * those counts and the format block into header fields, so it has to run after the last write.
 */
#include <avioutput/AVIAudioOutputStream.h>
#include <avioutput/AVIOutput.h>

namespace {
DWORD readLE32(const BYTE* p) {
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}
WORD readLE16(const BYTE* p) {
    return WORD(p[0] | p[1] << 8);
}

void writeLE32(BYTE* p, DWORD v) {
    p[0] = BYTE(v), p[1] = BYTE(v >> 8), p[2] = BYTE(v >> 16), p[3] = BYTE(v >> 24);
}

// WAVEFORMATEX: wFormatTag, nChannels, nSamplesPerSec at 4, nAvgBytesPerSec at 8, nBlockAlign at 12.
constexpr DWORD kSamplesPerSecOffset = 4;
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
    // A stream number outside 0 to 99 gives id 0. The counters move only once the owner has
    // returned, so a chunk that threw is not counted.
    owner()->writeIndexedChunk(chunkIdFor(streamNumber), flags, data, size);
    byteCount_ += size;
    ++chunkCount_;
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
    if (framePerChunk_ && format() && formatSize() >= kAvgBytesPerSecOffset + 4) {
        // One chunk is one header unit, taken as blockAlign samples long. With blockAlign 1152,
        // rate 48000, 100 chunks and 38400 bytes, samples is 115200 and the stored byte rate is
        // 38400 * 48000 / 115200 = 16000.
        const DWORD rate = readLE32(format() + kSamplesPerSecOffset);
        header().dwLength = chunkCount_ ? DWORD(chunkCount_) : 1;
        header().dwRate = rate;
        header().dwScale = scale;
        header().dwSampleSize = 0;
        // The average byte rate over the whole stream, for readers that show a bitrate.
        const ULONGLONG samples = chunkCount_ * scale;
        if (samples) writeLE32(format() + kAvgBytesPerSecOffset, DWORD(byteCount_ * rate / samples));
        return true;
    }
    // Here the unit is one block: 176400 bytes with blockAlign 4 give a length of 44100. An empty
    // stream gets length 1.
    header().dwLength = byteCount_ ? DWORD(byteCount_ / scale) : 1;
    header().dwRate = avgBytesPerSec;
    header().dwScale = scale;
    return true;
}

bool AVIAudioOutputStream::flush() {
    return true;
}

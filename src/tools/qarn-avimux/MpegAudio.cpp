/*
 * Reads MPEG audio frame headers and derives from them the timing of a stream and frames of
 * silence to match it. ParseMpegHeader is the base of the rest: ScanMpegAudio steps from frame to
 * frame by the lengths it computes, and SilentMpegFrame uses it to size a frame from an altered
 * header. The functions keep no state between calls.
 */
#include "MpegAudio.h"

#include <cmath>
#include <cstring>

namespace avimux {
namespace {

// In kbit/s, by the header's 4-bit index. The zeros at both ends stand for free format and the
// invalid index, which ParseMpegHeader refuses before the lookup.
constexpr int kBitrates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // MPEG-1 Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // MPEG-1 Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // MPEG-1 Layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},     // MPEG-2 Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // MPEG-2 Layers II, III
};
constexpr int kRates[3] = {44100, 48000, 32000};

bool TagAt(const uint8_t* p, size_t size, size_t offset, const char* tag) {
    return offset + 4 <= size && std::memcmp(p + offset, tag, 4) == 0;
}

}  // namespace

// Leaves `out` untouched on failure. For example, FF FB 90 00 is MPEG-1 Layer III with bitrate
// index 9, so 128 kbit/s at 44100 Hz, and its length is 144000 * 128 / 44100 = 417 bytes, or 418
// with padding.
bool ParseMpegHeader(const uint8_t* p, size_t size, MpegFrameHeader& out) {
    if (size < 4) return false;
    const uint32_t w = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    if ((w & 0xFFE00000u) != 0xFFE00000u) return false;
    const int version = (w >> 19) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: the low-rate extension
    const int layer_bits = (w >> 17) & 3;
    const int bitrate_index = (w >> 12) & 15;
    const int rate_index = (w >> 10) & 3;
    // Reserved values are refused as well, since the search for the next frame relies on this test
    // to pass over bytes that merely resemble a sync word.
    if (version == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3 ||
        (w & 3) == 2)
        return false;
    MpegFrameHeader h;
    h.word = w;
    h.layer = 4 - layer_bits;
    h.mpeg1 = version == 3;
    h.bitrate_kbps = kBitrates[h.mpeg1 ? h.layer - 1 : (h.layer == 1 ? 3 : 4)][bitrate_index];
    // MPEG-2 halves the table's rates and the extension quarters them: 44100 becomes 22050 or
    // 11025.
    h.sample_rate = kRates[rate_index] / (version == 3 ? 1 : version == 2 ? 2 : 4);
    h.channels = ((w >> 6) & 3) == 3 ? 1 : 2;
    h.padding = (w >> 9) & 1;
    const int pad = h.padding ? 1 : 0;
    if (h.layer == 1) {
        h.samples = 384;
        h.length = (12000 * h.bitrate_kbps / h.sample_rate + pad) * 4;
    } else if (h.layer == 3 && !h.mpeg1) {
        h.samples = 576;
        h.length = 72000 * h.bitrate_kbps / h.sample_rate + pad;
    } else {
        h.samples = 1152;
        h.length = 144000 * h.bitrate_kbps / h.sample_rate + pad;
    }
    if (h.layer == 3) h.side_info = h.mpeg1 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
    out = h;
    return true;
}

bool IsMpegTagFrame(const uint8_t* p, size_t size, const MpegFrameHeader& h) {
    if (h.layer != 3) return false;
    const size_t crc = (h.word & 0x10000u) ? 0 : 2;
    const size_t xing = 4 + crc + static_cast<size_t>(h.side_info);
    // Cut to this frame, so that a tag's letters in the data behind it do not count.
    if (size > static_cast<size_t>(h.length)) size = static_cast<size_t>(h.length);
    return TagAt(p, size, xing, "Xing") || TagAt(p, size, xing, "Info") || TagAt(p, size, 36, "VBRI");
}

MpegAudioTiming ScanMpegAudio(const std::vector<std::vector<uint8_t>>& packets, int64_t container_bit_rate) {
    MpegAudioTiming t;
    std::vector<uint8_t> bytes;
    // Joined into one run, because a frame may begin in one packet and end in the next.
    for (const auto& packet : packets) bytes.insert(bytes.end(), packet.begin(), packet.end());
    size_t pos = 0;
    bool first_frame = true;
    int64_t audio_bytes = 0, audio_samples = 0;
    while (pos + 4 <= bytes.size()) {
        MpegFrameHeader h;
        // Once the first audio frame is known, a header with another sample rate or layer is taken
        // for a chance match.
        if (!ParseMpegHeader(bytes.data() + pos, bytes.size() - pos, h) ||
            (t.found && (h.sample_rate != t.first.sample_rate || h.layer != t.first.layer))) {
            ++pos;  // not a frame of this stream: resynchronise
            continue;
        }
        if (first_frame) {
            first_frame = false;
            if (IsMpegTagFrame(bytes.data() + pos, bytes.size() - pos, h)) {
                t.tag_frame = true;
                // LAME writes "Info" for constant-rate streams; the others say the rate varies.
                const size_t crc = (h.word & 0x10000u) ? 0 : 2;
                t.variable = !TagAt(bytes.data() + pos, bytes.size() - pos, 4 + crc + h.side_info, "Info");
                pos += static_cast<size_t>(h.length);
                continue;
            }
        }
        if (!t.found) {
            t.found = true;
            t.first = h;
        } else if (h.bitrate_kbps != t.first.bitrate_kbps) {
            t.variable = true;
        }
        audio_bytes += h.length;
        audio_samples += h.samples;
        pos += static_cast<size_t>(h.length);
    }
    if (!t.found) return t;
    t.average_bytes_per_second =
        static_cast<double>(audio_bytes) * t.first.sample_rate / static_cast<double>(audio_samples);
    // The container's average is an estimate, good to a few per mille for constant-rate audio.
    const double header_rate = t.first.bitrate_kbps * 1000.0;
    // At 128 kbit/s the container may differ by up to 3840 bit/s before the stream counts as
    // variable.
    if (container_bit_rate > 0 &&
        std::fabs(static_cast<double>(container_bit_rate) - header_rate) > header_rate * 0.03)
        t.variable = true;
    return t;
}

// `like` must be a header that ParseMpegHeader accepted, as its word is parsed again here.
std::vector<uint8_t> SilentMpegFrame(const MpegFrameHeader& like, bool padding) {
    MpegFrameHeader h = like;
    // No CRC; the padding bit as asked; the rest of the header as the stream's own.
    uint32_t w = (like.word | 0x10000u) & ~0x200u;
    if (padding) w |= 0x200u;
    uint8_t word[4] = {static_cast<uint8_t>(w >> 24), static_cast<uint8_t>(w >> 16),
                       static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)};
    // The length has to follow the new padding bit: a padded frame of 418 bytes gives 417 without
    // it.
    ParseMpegHeader(word, 4, h);
    // All-zero side information and allocation: no coded values, which every decoder plays as silence.
    std::vector<uint8_t> frame(static_cast<size_t>(h.length), 0);
    std::memcpy(frame.data(), word, 4);
    return frame;
}

}  // namespace avimux

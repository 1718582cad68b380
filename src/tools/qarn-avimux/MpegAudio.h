// MPEG audio frame headers: what AVI needs to know of an MP3 or MP2 stream, read from its own frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace avimux {

struct MpegFrameHeader {
    int layer = 0;       // 1, 2 or 3
    bool mpeg1 = false;  // MPEG-1; otherwise MPEG-2 or its low-rate extension
    int bitrate_kbps = 0;
    int sample_rate = 0;
    int channels = 0;
    bool padding = false;
    int length = 0;     // bytes of the whole frame
    int samples = 0;    // per frame
    int side_info = 0;  // Layer III side information bytes after the header (and its CRC)
    uint32_t word = 0;  // the header as read, big-endian
};

// Parses the four bytes at `p`; false when they are not a usable frame header (free format included).
bool ParseMpegHeader(const uint8_t* p, size_t size, MpegFrameHeader& out);

// What the first frames of a stream say about its rate.
struct MpegAudioTiming {
    bool found = false;                   // at least one frame of audio was read
    bool variable = false;                // frames differ in bit rate, or a VBR tag says so
    bool tag_frame = false;               // the first frame is a Xing, Info or VBRI tag, not audio
    MpegFrameHeader first;                // the first frame of audio (after a tag frame)
    double average_bytes_per_second = 0;  // over the frames read, the tag frame left out
};

// Reads the frames of the packets given, in order; `container_bit_rate` (0 when unknown) catches VBR
// whose first seconds happen to keep one rate.
MpegAudioTiming ScanMpegAudio(const std::vector<std::vector<uint8_t>>& packets, int64_t container_bit_rate);

// True when the frame at `p` carries a Xing, Info or VBRI tag instead of audio.
bool IsMpegTagFrame(const uint8_t* p, size_t size, const MpegFrameHeader& h);

// A frame that decodes to silence with the header of `like`; `padding` sets its padding bit.
std::vector<uint8_t> SilentMpegFrame(const MpegFrameHeader& like, bool padding);

}  // namespace avimux

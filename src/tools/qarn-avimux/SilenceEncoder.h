// Whole frames of silence in a codec AVI stores without a frame layout of our own (AC-3), made by
// libavcodec's encoder for the stream's own rate, channels and bit rate.
#pragma once

#include <cstdint>
#include <vector>

namespace avimux {

// About `seconds` of silence as encoded frames; empty when the encoder cannot be opened.
// `samples_per_frame` receives the frame length in samples.
std::vector<std::vector<uint8_t>> EncodeSilence(int codec_id, int sample_rate, int channels, int64_t bit_rate,
                                                double seconds, int& samples_per_frame);

}  // namespace avimux

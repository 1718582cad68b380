/*
 * Generates an uncompressed video stream and a PCM tone without an input file. The constructor
 * fixes the stream formats and the number of frames and samples; each Read then emits one packet
 * from whichever stream is earlier in time, until both are used up. Two counters, the next frame
 * and the next sample, are the only state that moves, and times, pictures and tone are all
 * computed from them, so rounding errors do not add up.
 */
#include "TestPattern.h"

#include <cmath>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "StreamFormats.h"

namespace avimux {
namespace {

constexpr REFERENCE_TIME kSecond = 10000000;
constexpr int kAudioPortion = 1024;  // samples per packet; deliberately not a frame's worth

// 3x5 digits, one row of bits per entry, most significant bit on the left.
constexpr unsigned char kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

// Throws on failure, so callers can write to the data without a null test.
PacketPtr NewPacket(int size) {
    PacketPtr packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), size) < 0) throw std::bad_alloc();
    return packet;
}

}  // namespace

// The totals are computed from `duration_`, not from the argument, so that the 10 second default
// applies to them. This relies on `duration_` being declared before them in the class. Ten seconds
// give 250 frames and 480000 samples.
TestPattern::TestPattern(REFERENCE_TIME duration)
    : duration_(duration > 0 ? duration : 10 * kSecond),
      frames_total_(static_cast<long>(duration_ * kFramesPerSecond / kSecond)),
      samples_total_(duration_ * kSampleRate / kSecond) {
    StreamFormat video = RawVideoFormat(kWidth, kHeight, kSecond / kFramesPerSecond);
    video.description = "test pattern video (320x240 RGB, 25 fps)";
    StreamFormat audio = WaveFormat(kSampleRate, kChannels, 16, false);
    audio.description = "test pattern audio (48 kHz stereo PCM tone)";
    // The positions matter: Read uses 0 for video and 1 for audio.
    formats_.push_back(std::move(video));
    formats_.push_back(std::move(audio));
}

void TestPattern::DrawFrame(BYTE* pixels, long frame) const {
    const int stride = kWidth * 3;
    // Colour bars moving one column per frame, bottom-up rows as RGB AVI stores them.
    for (int y = 0; y < kHeight; ++y) {
        BYTE* row = pixels + static_cast<size_t>(kHeight - 1 - y) * stride;
        for (int x = 0; x < kWidth; ++x) {
            // Eight bars of 40 columns fill the 320 pixels. In frame 0, column 45 is in bar 1
            // (blue); in frame 1, column 39 joins that bar, so the pattern moves left.
            const int bar = ((x + frame) / 40) % 8;
            row[x * 3 + 0] = (bar & 1) ? 0xC0 : 0x10;  // blue
            row[x * 3 + 1] = (bar & 2) ? 0xC0 : 0x10;  // green
            row[x * 3 + 2] = (bar & 4) ? 0xC0 : 0x10;  // red
        }
    }
    // The frame number in white digits, 6x scale, at the top left.
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%ld", frame);
    constexpr int kScale = 6;
    for (int d = 0; d < n; ++d) {
        // `frame` must not be negative: a minus sign would index outside the digit table.
        const unsigned char* glyph = kDigits[text[d] - '0'];
        for (int gy = 0; gy < 5; ++gy)
            for (int gx = 0; gx < 3; ++gx) {
                if (!(glyph[gy] & (4 >> gx))) continue;
                for (int sy = 0; sy < kScale; ++sy)
                    for (int sx = 0; sx < kScale; ++sx) {
                        // Each digit advances 24 pixels, three columns plus a blank one, so the
                        // second starts at x = 32.
                        const int x = 8 + d * 4 * kScale + gx * kScale + sx;
                        const int y = 8 + gy * kScale + sy;
                        if (x >= kWidth || y >= kHeight) continue;
                        BYTE* p = pixels + static_cast<size_t>(kHeight - 1 - y) * stride + x * 3;
                        p[0] = p[1] = p[2] = 0xFF;
                    }
            }
    }
}

void TestPattern::FillTone(BYTE* samples, long long first_sample, int count) const {
    auto* out = reinterpret_cast<int16_t*>(samples);
    for (int i = 0; i < count; ++i) {
        // The time comes from the absolute sample number, so the wave runs on across packets
        // without a jump. At 1000 Hz a period has 48 samples, and sample 12 is the peak, 8000.
        const double t = static_cast<double>(first_sample + i) / kSampleRate;
        const auto value = static_cast<int16_t>(std::lround(8000.0 * std::sin(2.0 * M_PI * 1000.0 * t)));
        for (int c = 0; c < kChannels; ++c) out[i * kChannels + c] = value;
    }
}

bool TestPattern::Read(MediaPacket& out) {
    const REFERENCE_TIME video_time = next_frame_ * kSecond / kFramesPerSecond;
    const REFERENCE_TIME audio_time = next_sample_ * kSecond / kSampleRate;
    const bool video_left = next_frame_ < frames_total_;
    const bool audio_left = next_sample_ < samples_total_;
    if (!video_left && !audio_left) return false;
    // On a tie video goes first. Frame 0 is followed by audio at 0 and 213333, then frame 1 at
    // 400000, ahead of audio at 426666.
    if (video_left && (!audio_left || video_time <= audio_time)) {
        const int size = static_cast<int>(formats_[0].sample_size);
        out.packet = NewPacket(size);
        DrawFrame(out.packet->data, next_frame_);
        out.stream = 0;
        out.start = video_time;
        out.stop = (next_frame_ + 1) * kSecond / kFramesPerSecond;
        out.key = true;
        ++next_frame_;
        return true;
    }
    // The last packet may be shorter: 480000 samples make 468 full packets and one of 768.
    const int count = static_cast<int>(std::min<long long>(kAudioPortion, samples_total_ - next_sample_));
    out.packet = NewPacket(count * kChannels * 2);
    FillTone(out.packet->data, next_sample_, count);
    out.stream = 1;
    out.start = audio_time;
    // Advanced after the tone and start time have used the old value, and before the stop time,
    // which thus equals the next packet's start.
    next_sample_ += count;
    out.stop = next_sample_ * kSecond / kSampleRate;
    out.key = true;
    return true;
}

}  // namespace avimux

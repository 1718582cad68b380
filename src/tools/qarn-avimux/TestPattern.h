// A generated input: uncompressed video with a moving pattern and a frame counter, and a PCM tone.
#pragma once

#include "PacketSource.h"

namespace avimux {

class TestPattern final : public PacketSource {
public:
    static constexpr LONG kWidth = 320;
    static constexpr LONG kHeight = 240;
    static constexpr int kFramesPerSecond = 25;
    static constexpr DWORD kSampleRate = 48000;
    static constexpr WORD kChannels = 2;

    explicit TestPattern(REFERENCE_TIME duration);

    const std::vector<StreamFormat>& streams() const override { return formats_; }
    bool Read(MediaPacket& out) override;
    REFERENCE_TIME Duration() const override { return duration_; }

private:
    void DrawFrame(BYTE* pixels, long frame) const;
    void FillTone(BYTE* samples, long long first_sample, int count) const;

    std::vector<StreamFormat> formats_;
    REFERENCE_TIME duration_;
    long frames_total_;
    long long samples_total_;
    long next_frame_ = 0;
    long long next_sample_ = 0;
};

}  // namespace avimux

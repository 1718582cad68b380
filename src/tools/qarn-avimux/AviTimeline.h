// AVI has no time stamps: a reader places each chunk by its stream's rate and its position. This
// source sits between the demuxer and the writer and turns the input's times into positions: it
// holds the first seconds of the input to learn each stream's timing, then hands out the packets
// with what keeps the streams' offsets and a variable frame rate in step: empty video frames,
// silence before audio that starts late.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "PacketSource.h"

namespace avimux {

class AviTimeline final : public PacketSource {
public:
    // Reads ahead from `inner` at once; its read errors reach the caller as std::runtime_error.
    AviTimeline(std::unique_ptr<PacketSource> inner, std::vector<std::string>& warnings);
    ~AviTimeline() override;

    const std::vector<StreamFormat>& streams() const override { return formats_; }
    bool Read(MediaPacket& out) override;
    REFERENCE_TIME Duration() const override { return inner_->Duration(); }

private:
    struct Track;

    bool Pull(MediaPacket& out);
    void PlanVideo(Track& track, std::vector<std::string>& warnings);
    void PlanAudio(Track& track);
    void Begin(Track& track, const MediaPacket& first);
    void Place(Track& track, MediaPacket packet);

    std::unique_ptr<PacketSource> inner_;
    std::vector<StreamFormat> formats_;
    std::vector<Track*> tracks_;
    std::deque<MediaPacket> held_;   // read while learning, not yet handed out
    std::deque<MediaPacket> ready_;  // placed, in the order to hand out
    REFERENCE_TIME origin_ = 0;      // the input time that becomes the start of the file
};

}  // namespace avimux

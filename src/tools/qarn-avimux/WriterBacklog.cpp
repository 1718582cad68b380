#include "WriterBacklog.h"

#include <algorithm>

namespace avimux {
namespace {
// The writer cuts audio by frame only for frames longer than this.
constexpr REFERENCE_TIME kShortestChunk = 100;
}  // namespace

WriterBacklog::WriterBacklog(const std::vector<StreamFormat>& streams)
    : chunk_(!streams.empty() && streams[0].frame_duration >= kShortestChunk ? streams[0].frame_duration : 0),
      audio_(streams.size()) {}

void WriterBacklog::Pushed(size_t stream, REFERENCE_TIME start, REFERENCE_TIME stop) {
    if (stream == 0) {
        REFERENCE_TIME end = stop != kNoTime ? stop : start;
        // A frame without times is written when the frames around it are.
        if (end == kNoTime) end = frames_.empty() ? 0 : frames_.back();
        frames_.push_back(end);
        return;
    }
    if (stream >= audio_.size()) return;
    Audio& a = audio_[stream];
    ++a.packets;
    const REFERENCE_TIME end = stop != kNoTime ? stop : start;
    if (end == kNoTime) {
        ++a.untimed;
    } else {
        a.until = std::max(a.until, end);
    }
}

void WriterBacklog::Written(REFERENCE_TIME position) {
    while (!frames_.empty() && frames_.front() <= position) {
        frames_.pop_front();
        ++rounds_;
    }
}

long long WriterBacklog::Samples(size_t stream) const {
    if (stream == 0) return static_cast<long long>(frames_.size());
    if (stream >= audio_.size()) return 0;
    const Audio& a = audio_[stream];
    // Chunks from the start of the media (silence put in front counts), two for the rounding.
    const long long made = chunk_ ? (a.until + chunk_ - 1) / chunk_ + 2 + a.untimed : a.packets;
    return std::max(0LL, made - rounds_);
}

}  // namespace avimux

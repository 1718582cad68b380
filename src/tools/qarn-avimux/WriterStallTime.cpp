#include "WriterStallTime.h"

#include <algorithm>

namespace avimux {

void WriterStallTime::Moved(Duration gap, bool ended_stall) {
    if (ended_stall) return;
    // A slow round counts at once; quicker ones wear it down over some tens of rounds, so that a
    // disk that was busy for a moment does not slow the detection of a real stall for long.
    slowest_ = std::max(gap, slowest_ - slowest_ / 32);
}

WriterStallTime::Duration WriterStallTime::Current() const {
    return std::clamp(kRounds * slowest_, kShortest, kLongest);
}

}  // namespace avimux

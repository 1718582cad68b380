// How long the writer may stand still before the demuxer takes it to be waiting for input and reads
// on for it. A writer on a slow or throttled disk stands still between its positions for as long as
// a round's writes take: the time follows the slowest recent round, so that such a writer is not
// handed one read-ahead step after another while it writes, and memory stays bounded. A writer that
// was quick until it began to wait is read on for after the shortest time.
#pragma once

#include <chrono>

namespace avimux {

class WriterStallTime {
public:
    using Duration = std::chrono::steady_clock::duration;
    static constexpr Duration kShortest = std::chrono::milliseconds(300);
    static constexpr Duration kLongest = std::chrono::seconds(5);
    // How many of its slowest rounds a writer may take before it counts as stalled.
    static constexpr int kRounds = 3;

    // The writer's position moved after standing still for `gap`. A gap that ended a stall was the
    // writer waiting for input, not the length of a round: it does not count.
    void Moved(Duration gap, bool ended_stall);
    Duration Current() const;

private:
    Duration slowest_{};  // the longest recent round; forgets slowly as quicker rounds follow
};

}  // namespace avimux

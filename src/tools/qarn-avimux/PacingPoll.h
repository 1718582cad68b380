// How often a demuxer that waits for the writer looks at the written position. The writer cannot
// call back, so its progress is polled: on a fast disk the writer takes half a read-ahead in a
// millisecond or less, and a fixed poll of milliseconds would leave every thread idle for most of
// each wait; on a slow one, polling that often only costs wake-ups. The interval follows the length
// of the last wait: a quarter of it, within bounds.
#pragma once

#include <chrono>

namespace avimux {

class PacingPoll {
public:
    using Duration = std::chrono::steady_clock::duration;
    static constexpr Duration kShortest = std::chrono::microseconds(100);
    static constexpr Duration kLongest = std::chrono::milliseconds(2);

    // A wait for the writer ended after `length`.
    void Waited(Duration length) { last_wait_ = length; }
    Duration Interval() const;

private:
    Duration last_wait_{};
};

}  // namespace avimux

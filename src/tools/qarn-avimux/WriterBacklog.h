// How many samples each input of the writer may hold of what the demuxer handed to it: an upper
// bound, from the packets' times and the position the writer reports. The writer blocks a Receive
// once an input holds 2048 samples. The demuxer hands packets over on its own thread only while the
// bound stays at half that, so it never waits in one input while the writer waits for a stream that
// comes later in the file; beyond it, the pin's own thread hands them over and may wait instead.
//
// The writer works in rounds, one per video frame (stream 0): a round takes the frame and one sample
// of every audio input, which it has cut into chunks of one frame's duration (passed through as
// they come when the video has no frame rate).
#pragma once

#include <platform/dshow.h>

#include <deque>
#include <vector>

#include "PacketSource.h"

namespace avimux {

class WriterBacklog {
public:
    explicit WriterBacklog(const std::vector<StreamFormat>& streams);

    void Pushed(size_t stream, REFERENCE_TIME start, REFERENCE_TIME stop);
    // The writer has written the video up to `position`.
    void Written(REFERENCE_TIME position);
    long long Samples(size_t stream) const;
    bool MayHandOver(size_t stream) const { return Samples(stream) <= kHandOverLimit; }

    static constexpr long long kHandOverLimit = 1024;

private:
    struct Audio {
        long long packets = 0;
        long long untimed = 0;
        REFERENCE_TIME until = 0;
    };
    REFERENCE_TIME chunk_;  // 0: audio passed through packet by packet
    std::deque<REFERENCE_TIME> frames_;  // stop times of the video not yet written
    long long rounds_ = 0;
    std::vector<Audio> audio_;
};

}  // namespace avimux

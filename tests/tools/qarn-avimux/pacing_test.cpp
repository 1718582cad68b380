// How the remuxer's demuxer paces itself by the writer. When it takes its writer for stalled
// (waiting for input) rather than busy writing: a writer on a slow disk must not be handed
// read-ahead step after step, and a writer that waits for input must still be read on for soon.
// How often it looks at the writer while it waits: soon enough that a fast writer does not run dry,
// never so often that it spins.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "PacingPoll.h"
#include "WriterBacklog.h"
#include "WriterStallTime.h"

namespace {

using namespace std::chrono_literals;
using avimux::PacingPoll;
using avimux::StreamFormat;
using avimux::WriterBacklog;
using avimux::WriterStallTime;

struct Case {
    const char* name;
    std::vector<std::pair<WriterStallTime::Duration, bool>> moves;  // gap, ended a stall
    WriterStallTime::Duration expected;
};

std::vector<std::pair<WriterStallTime::Duration, bool>> Repeat(WriterStallTime::Duration gap, int times) {
    return std::vector<std::pair<WriterStallTime::Duration, bool>>(static_cast<size_t>(times), {gap, false});
}

TEST(WriterStallTime, FollowsTheSlowestRecentRound) {
    std::vector<Case> cases = {
        {"a writer not seen moving yet", {}, 300ms},
        {"quick rounds", Repeat(5ms, 1000), 300ms},
        {"rounds of a throttled disk", Repeat(250ms, 20), 750ms},
        {"one slow round among quick ones", {{10ms, false}, {400ms, false}, {10ms, false}}, 1200ms - 3 * 12500us},
        {"a round longer than any stall time", {{10s, false}}, 5s},
        {"the wait that ended a stall", {{10ms, false}, {2s, true}}, 300ms},
    };
    auto forgotten = Repeat(1s, 1);
    const auto quick = Repeat(5ms, 200);
    forgotten.insert(forgotten.end(), quick.begin(), quick.end());
    cases.push_back({"a slow round forgotten after many quick ones", forgotten, 300ms});

    for (const Case& c : cases) {
        WriterStallTime stall;
        for (const auto& [gap, ended_stall] : c.moves) stall.Moved(gap, ended_stall);
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(c.expected),
                  std::chrono::duration_cast<std::chrono::microseconds>(stall.Current()))
            << c.name;
    }
}

TEST(PacingPoll, FollowsTheLastWaitWithinBounds) {
    const struct {
        const char* name;
        std::vector<PacingPoll::Duration> waits;
        PacingPoll::Duration expected;
    } cases[] = {
        {"no wait yet", {}, 100us},
        {"a fast disk: waits of half a millisecond", {500us, 600us}, 150us},
        {"a wait that ended at once", {0us}, 100us},
        {"a slow disk", {400us, 250ms}, 2ms},
        {"a slow wait, then quick ones again", {250ms, 800us}, 200us},
    };
    for (const auto& c : cases) {
        PacingPoll poll;
        for (const auto wait : c.waits) poll.Waited(wait);
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(c.expected),
                  std::chrono::duration_cast<std::chrono::microseconds>(poll.Interval()))
            << c.name;
    }
}

// What the writer's inputs may hold: never less than they do, or the demuxer could wait in one of
// them while the writer waits for another.
TEST(WriterBacklog, BoundsWhatEachInputHolds) {
    constexpr REFERENCE_TIME kFrame = 400000;  // 25 fps
    constexpr REFERENCE_TIME kSecond = 10000000;
    const auto streams = [](REFERENCE_TIME frame) {
        std::vector<StreamFormat> s(2);
        s[0].is_video = true;
        s[0].frame_duration = frame;
        return s;
    };
    // 10 s of video and of audio in packets of 0.1 s, interleaved.
    const auto ten_seconds = [&](WriterBacklog& b) {
        int frame = 0;
        for (int k = 0; k < 100; ++k) {
            b.Pushed(1, k * kSecond / 10, (k + 1) * kSecond / 10);
            for (; frame * kFrame < (k + 1) * kSecond / 10; ++frame) b.Pushed(0, frame * kFrame, (frame + 1) * kFrame);
        }
    };
    {
        WriterBacklog b(streams(kFrame));
        ten_seconds(b);
        EXPECT_EQ(b.Samples(0), 250) << "nothing written yet";
        EXPECT_EQ(b.Samples(1), 252) << "a chunk per frame of audio, and two for the rounding";
        b.Written(4 * kSecond);
        EXPECT_EQ(b.Samples(0), 150);
        EXPECT_EQ(b.Samples(1), 152) << "one chunk taken per frame written";
        EXPECT_TRUE(b.MayHandOver(0));
        b.Written(10 * kSecond);
        EXPECT_EQ(b.Samples(0), 0);
        EXPECT_EQ(b.Samples(1), 2);
    }
    {
        // Without a frame rate the writer passes audio through as it comes: a sample per packet.
        WriterBacklog b(streams(0));
        ten_seconds(b);
        EXPECT_EQ(b.Samples(1), 100);
    }
    {
        // The writer waits for audio that comes after all the video.
        WriterBacklog b(streams(kFrame));
        for (int i = 0; i < 3000; ++i) b.Pushed(0, i * kFrame, (i + 1) * kFrame);
        b.Written(kFrame);
        EXPECT_EQ(b.Samples(0), 2999);
        EXPECT_FALSE(b.MayHandOver(0));
        EXPECT_TRUE(b.MayHandOver(1));
    }
    {
        // Audio far ahead of the video in the file.
        WriterBacklog b(streams(kFrame));
        for (int i = 0; i < 600; ++i) b.Pushed(1, i * kSecond / 10, (i + 1) * kSecond / 10);
        EXPECT_FALSE(b.MayHandOver(1)) << b.Samples(1);
    }
}

}  // namespace

// How the remuxer's demuxer paces itself by the writer. When it takes its writer for stalled
// (waiting for input) rather than busy writing: a writer on a slow disk must not be handed
// read-ahead step after step, and a writer that waits for input must still be read on for soon.
// How often it looks at the writer while it waits: soon enough that a fast writer does not run dry,
// never so often that it spins.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "PacingPoll.h"
#include "WriterStallTime.h"

namespace {

using namespace std::chrono_literals;
using avimux::PacingPoll;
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

}  // namespace

// When the remuxer takes its writer for stalled (waiting for input) rather than busy writing: a
// writer on a slow disk must not be handed read-ahead step after step, and a writer that waits for
// input must still be read on for soon.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "WriterStallTime.h"

namespace {

using namespace std::chrono_literals;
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

}  // namespace

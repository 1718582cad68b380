// Matchers for recorded chunks and samples, so that a sequence reads as one
// EXPECT_THAT(chunks, ElementsAre(IsChunk(6404, 7000, 340667), IsChunk(...))).
// They match any record with the fields they name, so each test keeps its own record type. Every
// argument is a value or a matcher (`_` for a field the case does not pin down).
#pragma once

#include <gmock/gmock.h>

#include <cstdint>
#include <vector>

namespace testmatchers {

// A record with `bytes`, `start` and `stop`: `size` is matched against the number of bytes.
MATCHER_P3(IsChunk, size, start, stop,
           "is a chunk of (" + ::testing::DescribeMatcher<size_t>(size) + ") bytes from (" +
               ::testing::DescribeMatcher<int64_t>(start) + ") to (" +
               ::testing::DescribeMatcher<int64_t>(stop) + ")") {
    *result_listener << "a chunk of " << arg.bytes.size() << " bytes from " << arg.start << " to "
                     << arg.stop;
    return ::testing::Matches(size)(arg.bytes.size()) && ::testing::Matches(start)(arg.start) &&
           ::testing::Matches(stop)(arg.stop);
}

// A received sample (`bytes`, `time_result`, `start`, `stop`) as the receiver saw it.
MATCHER_P4(IsSample, bytes, timeResult, start, stop,
           "is a sample whose bytes " + ::testing::DescribeMatcher<std::vector<uint8_t>>(bytes) +
               ", whose GetTime result " + ::testing::DescribeMatcher<int32_t>(timeResult) + ", times (" +
               ::testing::DescribeMatcher<int64_t>(start) + ") to (" +
               ::testing::DescribeMatcher<int64_t>(stop) + ")") {
    *result_listener << "a sample of " << ::testing::PrintToString(arg.bytes) << ", times 0x" << std::hex
                     << static_cast<unsigned long>(arg.time_result) << std::dec << " " << arg.start << " to "
                     << arg.stop;
    return ::testing::Matches(bytes)(arg.bytes) && ::testing::Matches(timeResult)(arg.time_result) &&
           ::testing::Matches(start)(arg.start) && ::testing::Matches(stop)(arg.stop);
}

// The flags of a received sample (`sync_point`, `discontinuity`, `preroll`).
MATCHER_P3(HasSampleFlags, sync, discontinuity, preroll,
           "has sync point (" + ::testing::DescribeMatcher<bool>(sync) + "), discontinuity (" +
               ::testing::DescribeMatcher<bool>(discontinuity) + "), preroll (" +
               ::testing::DescribeMatcher<bool>(preroll) + ")") {
    *result_listener << "sync point " << arg.sync_point << ", discontinuity " << arg.discontinuity
                     << ", preroll " << arg.preroll;
    return ::testing::Matches(sync)(arg.sync_point) && ::testing::Matches(discontinuity)(arg.discontinuity) &&
           ::testing::Matches(preroll)(arg.preroll);
}

}  // namespace testmatchers

// Helpers shared by the graph tests: a clean folder per test and queries over the writer's calls.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "MuxGraph.h"

namespace muxercore {

namespace fs = std::filesystem;

// In the build tree: the system's temporary folder is shared by every build tree on the machine.
inline fs::path TestDirPath(const char* name) {
    return fs::path(QARN_TEST_BINARY_DIR) / "muxercore-scratch" / name;
}

inline fs::path TestDir(const char* name) {
    fs::path dir = TestDirPath(name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

inline std::vector<CallRecord> Only(const std::vector<CallRecord>& records, Call call) {
    std::vector<CallRecord> out;
    for (const auto& r : records)
        if (r.call == call) out.push_back(r);
    return out;
}

// The streams of each round, between BeginWrite and EndWrite (or the end of the run).
inline std::vector<std::vector<LONG>> Rounds(const std::vector<CallRecord>& records) {
    std::vector<std::vector<LONG>> rounds;
    bool open = false;
    for (const auto& r : records) {
        if (r.call == Call::BeginWrite) {
            rounds.emplace_back();
            open = true;
        } else if (r.call == Call::EndWrite) {
            open = false;
        } else if (r.call == Call::WriteSample) {
            EXPECT_TRUE(open) << "sample outside a round";
            if (!rounds.empty()) rounds.back().push_back(r.stream);
        }
    }
    return rounds;
}

}  // namespace muxercore

// Runs one remux: the source filter and the AVI writer filter in a graph, with progress and a summary.
#pragma once

#include <atomic>
#include <string>

#include "Options.h"

namespace avimux {

// Set from a signal handler; the run stops the graph, which finalises the file.
extern std::atomic<bool> g_interrupted;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

int Remux(const Options& options);

}  // namespace avimux

#include <csignal>
#include <cstdio>
#include <stdexcept>

#if defined(__GLIBC__) && !defined(QARN_AVIMUX_JEMALLOC)
#include <malloc.h>
#endif

#include "Options.h"
#include "Remuxer.h"

#if defined(QARN_AVIMUX_JEMALLOC)
// Read by jemalloc as it starts. The demuxing thread makes nearly every packet and sample and the
// writer's thread frees them: with an arena per thread, what one frees is kept for the other to
// reuse and the peak resident size grows by half (many streams); one arena serves both as fast.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "narenas:1";
}
#endif

namespace {
extern "C" void OnInterrupt(int) { avimux::g_interrupted = true; }
}  // namespace

int main(int argc, char** argv) {
    avimux::Options options;
    try {
        options = avimux::ParseOptions(argc, argv);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "qarn-avimux: %s\n\n%s", e.what(), avimux::kUsage);
        return avimux::kExitUsage;
    }
    if (options.help) {
        std::fputs(avimux::kUsage, stdout);
        return avimux::kExitOk;
    }
#if defined(__GLIBC__) && !defined(QARN_AVIMUX_JEMALLOC)
    // Packets and their copies (megabytes each on raw video) are made and freed all the time: kept
    // in the heap instead of being handed back to the system and faulted in again, up to a bound
    // that keeps the peak resident size near what the read-ahead holds.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
#endif
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    return avimux::Remux(options);
}

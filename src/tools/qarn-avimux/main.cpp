#include <csignal>
#include <cstdio>
#include <stdexcept>

#include "Options.h"
#include "Remuxer.h"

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
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    return avimux::Remux(options);
}

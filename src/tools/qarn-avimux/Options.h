// The remuxer's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "LavInput.h"

namespace avimux {

struct Options {
    std::vector<std::string> inputs;
    std::string output;
    std::vector<StreamChoice> streams;  // empty: the first video stream and every audio stream
    bool test_pattern = false;
    double test_pattern_seconds = 10.0;
    long long split_size = 0;
    bool overwrite = false;    // existing output files may be replaced
    bool decode_audio = true;  // audio AVI cannot carry is decoded to PCM rather than refused
    enum class Progress { Auto, On, Off } progress = Progress::Auto;
    std::string module;  // the filter module to load when it is not registered
    bool help = false;
};

// Throws std::invalid_argument with a message for the user.
Options ParseOptions(int argc, char** argv);

// "700M", "4G", "1500K", "123456" (binary multiples). Throws std::invalid_argument.
long long ParseSize(const std::string& text);

extern const char* const kUsage;

// The smallest split size the writer splits at; a smaller one is refused.
constexpr long long kMinSplitSize = 131731;

}  // namespace avimux

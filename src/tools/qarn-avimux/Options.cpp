/*
 * Turns the command line into an Options value and holds the usage text. ParseOptions walks the
 * arguments once, passing sizes to ParseSize and stream choices to ParseChoice, and checks how the
 * options fit together after the last one has been read. Bad input of any kind ends in
 * std::invalid_argument with a message that names it.
 */
#include "Options.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace avimux {

// The minimum split size is written out here, while ParseOptions tests kMinSplitSize, so the two
// have to change together.
const char* const kUsage =
    "usage: qarn-avimux [options] [INPUT...] -o OUTPUT.avi\n"
    "\n"
    "Writes the first video stream and every audio stream of the inputs into an OpenDML AVI file.\n"
    "\n"
    "  -o, --output FILE         the AVI file to write (split parts are named FILE[00001].avi, ...)\n"
    "  -m, --map [I:]S           take stream S of input I (ffprobe numbering; I defaults to 0);\n"
    "                            repeat for more streams; the video stream must come first\n"
    "  -s, --split-size SIZE     start a new file at the first key frame after SIZE bytes\n"
    "                            (K, M, G suffixes; at least 131731 bytes)\n"
    "  -y, --overwrite           replace the output file and its split parts if they exist\n"
    "      --no-decode           refuse audio that AVI cannot carry instead of decoding it to PCM\n"
    "  -t, --test-pattern [SECONDS]  write a generated pattern and tone instead of an input (10 s)\n"
    "  -q, --quiet               no progress line\n"
    "  -p, --progress            a progress line even when stderr is not a terminal\n"
    "      --module PATH         the filter module to load when it is not registered\n"
    "  -h, --help                this text\n";

// Reads a decimal number with an optional binary suffix: "2G" gives 2 * 2^30 = 2147483648.
// Whatever follows the digits must be exactly one suffix letter, so "1.5G" and "10KB" are refused.
long long ParseSize(const std::string& text) {
    if (text.empty()) throw std::invalid_argument("empty size");
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno || end == text.c_str() || value < 0) throw std::invalid_argument("not a size: '" + text + "'");
    long long multiple = 1;
    const std::string suffix(end);
    if (suffix == "K" || suffix == "k") multiple = 1LL << 10;
    else if (suffix == "M" || suffix == "m") multiple = 1LL << 20;
    else if (suffix == "G" || suffix == "g") multiple = 1LL << 30;
    else if (!suffix.empty()) throw std::invalid_argument("not a size: '" + text + "' (use K, M or G)");
    // Dividing the limit keeps the test itself from overflowing. With G the largest number
    // accepted is 2^62 / 2^30 = 4294967296.
    if (value > (1LL << 62) / multiple) throw std::invalid_argument("size too large: '" + text + "'");
    return value * multiple;
}

namespace {

// "1:2" is stream 2 of input 1, and "2" is stream 2 of input 0. Whether they exist is found out
// when LavInput has opened the files.
StreamChoice ParseChoice(const std::string& text) {
    StreamChoice choice;
    const size_t colon = text.find(':');
    auto number = [&](const std::string& part) {
        char* end = nullptr;
        const long n = std::strtol(part.c_str(), &end, 10);
        // The test for an empty part is needed because strtol reads it as 0 with nothing left
        // over; without it ":1" and "1:" would pass.
        if (part.empty() || *end || n < 0) throw std::invalid_argument("not a stream: '" + text + "' (use I:S or S)");
        return static_cast<int>(n);
    };
    if (colon == std::string::npos) {
        choice.stream = number(text);
    } else {
        choice.input = number(text.substr(0, colon));
        choice.stream = number(text.substr(colon + 1));
    }
    return choice;
}

}  // namespace

Options ParseOptions(int argc, char** argv) {
    Options o;
    // Steps `i` past the value, so the loop does not see it again. The next argument is taken
    // whatever it looks like, even with a leading dash.
    auto value = [&](int& i, const std::string& name) -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument(name + " needs a value");
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-o" || arg == "--output") {
            o.output = value(i, arg);
        } else if (arg == "-m" || arg == "--map") {
            o.streams.push_back(ParseChoice(value(i, arg)));
        } else if (arg == "-s" || arg == "--split-size") {
            o.split_size = ParseSize(value(i, arg));
        } else if (arg == "-y" || arg == "--overwrite") {
            o.overwrite = true;
        } else if (arg == "--no-decode") {
            o.decode_audio = false;
        } else if (arg == "-t" || arg == "--test-pattern") {
            o.test_pattern = true;
            // The number of seconds is optional, so the next argument is used up only when the
            // whole of it is a positive number. In "-t 5" the 5 is taken; in "-t clip.mov" the
            // name stays, becomes an input and is refused by the last check below.
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                char* end = nullptr;
                const double seconds = std::strtod(argv[i + 1], &end);
                if (*end == 0 && seconds > 0) {
                    o.test_pattern_seconds = seconds;
                    ++i;
                }
            }
        } else if (arg == "-q" || arg == "--quiet") {
            // Shares one field with --progress, so the later of the two wins.
            o.progress = Options::Progress::Off;
        } else if (arg == "-p" || arg == "--progress") {
            o.progress = Options::Progress::On;
        } else if (arg == "--module") {
            o.module = value(i, arg);
        } else if (arg == "-h" || arg == "--help") {
            // A dash on its own is not an option and goes to the inputs.
            o.help = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw std::invalid_argument("unknown option '" + arg + "'");
        } else {
            o.inputs.push_back(arg);
        }
    }
    // Help needs neither output nor input, so it leaves before those checks. An unknown option or
    // a malformed value has already thrown by now, with or without -h.
    if (o.help) return o;
    // Zero skips the minimum. By the figure in the usage text, 128K (131072) is refused and 129K
    // (132096) passes.
    if (o.split_size && o.split_size < kMinSplitSize)
        throw std::invalid_argument("split size " + std::to_string(o.split_size) +
                                    " is below the minimum of " + std::to_string(kMinSplitSize) + " bytes");
    if (o.output.empty()) throw std::invalid_argument("no output file (-o OUTPUT.avi)");
    if (o.inputs.empty() && !o.test_pattern) throw std::invalid_argument("no input (give a file or --test-pattern)");
    if (!o.inputs.empty() && o.test_pattern) throw std::invalid_argument("--test-pattern takes no input file");
    return o;
}

}  // namespace avimux

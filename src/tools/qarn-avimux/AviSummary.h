// What a finished AVI file holds, read back from its headers for the remuxer's closing list.
#pragma once

#include <string>

namespace avimux {

struct AviSummary {
    bool readable = false;
    unsigned long long bytes = 0;
    unsigned long frames = 0;  // video frames of the whole file
    double seconds = 0;        // frames at the video rate
};

AviSummary SummarizeAvi(const std::string& path);

}  // namespace avimux

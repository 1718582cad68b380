#pragma once
// libav's text for one of its error codes, for messages that name what failed.
#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace avimux {
inline std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}
}  // namespace avimux

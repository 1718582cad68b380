// What independent readers make of a file: ffprobe, GStreamer (discoverer and avidemux), mediainfo,
// mkvmerge. For end-to-end tests that must not take one demuxer's word for a file.
#pragma once

#include <string>
#include <vector>

namespace mediacheck {

// The packets (buffers) of one stream as a reader delivers them; times in seconds.
struct Span {
    int count = 0;
    double start = 0;  // first time stamp
    double end = 0;    // last time stamp plus its duration
};

// ffprobe's packets of one stream ("v:0", "a:0").
Span FfprobeSpan(const std::string& file, const std::string& stream);
// The buffers GStreamer's avidemux puts out on its first video and audio pads, both linked (an
// unlinked pad may end the demuxing early). Counts are -1 and `error` says why when the pipeline failed.
struct GstSpans {
    Span video, audio;
    std::string error;
};
GstSpans GstAvidemux(const std::string& file);

struct Discovered {
    std::vector<std::string> kinds;  // "video", "audio", in order
    double duration = -1;            // seconds
    std::string problems;            // missing plugins, errors
};
Discovered GstDiscover(const std::string& file);

struct MediaInfoView {
    long video_frames = -1;
    double video_duration = -1;  // seconds
    std::vector<double> audio_durations;
};
MediaInfoView MediaInfo(const std::string& file);

struct MkvmergeView {
    bool supported = false;          // recognized and supported
    std::vector<std::string> kinds;  // track types in order
    std::string errors;              // the "errors" list as written, "[]" when none
};
MkvmergeView Mkvmerge(const std::string& file);

}  // namespace mediacheck

/*
 * Runs command-line media tools on a file and boils their printed output down to counts, times in
 * seconds and track kinds that a test can compare. FfprobeSpan builds on ReadPackets; the other
 * readers build a shell command with the path quoted by Q(), run it through Sh() and scan the
 * text. No state is kept between calls, so the readers can be used in any order.
 */
#include <mediacheck/MediaCheck.h>
#include <mediacheck/Readers.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace mediacheck {
namespace {

// All three fields must parse, otherwise the result is -1. "0:01:02.5" gives 0 + 60 + 2.5 = 62.5.
double Clock(const std::string& hms) {  // "0:00:01.960000000"
    int h = 0, m = 0;
    double s = 0;
    return std::sscanf(hms.c_str(), "%d:%d:%lf", &h, &m, &s) == 3 ? h * 3600.0 + m * 60.0 + s : -1;
}

}  // namespace

Span FfprobeSpan(const std::string& file, const std::string& stream) {
    // Decoding times: AVI video has no presentation times in libavformat's reading.
    Span span;
    for (const Packet& p : ReadPackets(file, PacketHashing::kNone, stream).items) {
        // A packet without a decoding time falls back to its presentation time, and to 0 when it
        // has neither.
        const double t = p.dtsTime ? *p.dtsTime : p.ptsTime.value_or(0);
        if (span.count++ == 0) span.start = t;
        // The maximum keeps the end from moving back when a later packet ends earlier than one
        // before it.
        span.end = std::max(span.end, t + p.durationTime.value_or(0));
    }
    return span;
}

GstSpans GstAvidemux(const std::string& file) {
    // The sinks' debug lines give every buffer's times; fakesink's -v messages are not one per buffer.
    const Result r =
        Sh("GST_DEBUG=basesink:6 GST_DEBUG_NO_COLOR=1 gst-launch-1.0 filesrc location=" + Q(file) +
           " ! avidemux name=d d.video_0 ! queue ! fakesink name=v sync=false"
           " d.audio_0 ! queue ! fakesink name=a sync=false");
    GstSpans spans;
    if (r.rc != 0) {
        spans.video.count = spans.audio.count = -1;
        // Only the tail of the long debug log is kept: of 5000 characters, those from 3000 on.
        spans.error = r.out + r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
        return spans;
    }
    // "...:<v> got times start: 0:00:00.000000000, stop: 0:00:00.040000000, do_sync 1"
    const std::string marker = "> got times start: ";
    std::istringstream in(r.err);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(marker);
        // The match starts at '>', so the sink's one-letter name is just before it and '<' before
        // that. The test at < 2 must come first to keep both indexes inside the line.
        if (at == std::string::npos || at < 2 || line[at - 2] != '<' ||
            (line[at - 1] != 'v' && line[at - 1] != 'a'))
            continue;
        char start_text[32] = {}, stop_text[32] = {};
        // The width 31 leaves room for the terminating zero in the 32-character buffers.
        if (std::sscanf(line.c_str() + at + marker.size(), "%31[^,], stop: %31[^,]", start_text, stop_text) !=
            2)
            continue;
        Span& span = line[at - 1] == 'v' ? spans.video : spans.audio;
        // "99:99:99" comes out as 356400 + 5940 + 99 = 362439, above the limit of 360000 (100
        // hours) used below, so such a buffer ends where it starts.
        const double start = Clock(start_text), stop = Clock(stop_text);
        if (span.count++ == 0) span.start = start;
        // A buffer without a duration has no stop ("99:99:99...").
        span.end = std::max(span.end, stop >= start && stop < 360000 ? stop : start);
    }
    return spans;
}

Discovered GstDiscover(const std::string& file) {
    const Result r = Sh("gst-discoverer-1.0 " + Q(file));
    Discovered d;
    std::istringstream in(r.out + r.err);
    for (std::string line; std::getline(in, line);) {
        // "    video #1: MPEG-4 Video", "  Duration: 0:00:04.000000000"
        const size_t text = line.find_first_not_of(' ');
        if (text == std::string::npos) continue;
        // Stream lines are indented, hence text > 0. The length 7 fits both "video #" and "audio
        // #".
        for (const std::string kind : {"video", "audio"})
            if (text > 0 && line.compare(text, 7, kind + " #") == 0 &&
                line.find(':', text) != std::string::npos)
                d.kinds.push_back(kind);
        if (line.compare(text, 10, "Duration: ") == 0) d.duration = Clock(line.substr(text + 10));
        // "rror" matches both "Error" and "error".
        if (line.find("Missing plugins") != std::string::npos || line.find("rror") != std::string::npos)
            d.problems += line + "\n";
    }
    if (r.rc != 0) d.problems += "exit status " + std::to_string(r.rc) + "\n";
    return d;
}

MediaInfoView MediaInfo(const std::string& file) {
    MediaInfoView v;
    // The single quotes keep the shell from taking '|' as a pipe; the doubled backslash leaves \n
    // for mediainfo to expand.
    const Result video = Sh("mediainfo '--Inform=Video;%FrameCount%|%Duration%\\n' " + Q(file));
    const auto lines = Lines(video.out);
    if (!lines.empty()) {
        long frames = -1;
        double ms = -1;
        // One parsed field is enough: "100|" sets 100 frames, while ms stays -1 and the duration
        // keeps its default.
        if (std::sscanf(lines[0].c_str(), "%ld|%lf", &frames, &ms) >= 1) v.video_frames = frames;
        if (ms >= 0) v.video_duration = ms / 1000;
    }
    const Result audio = Sh("mediainfo '--Inform=Audio;%Duration%\\n' " + Q(file));
    for (const std::string& line : Lines(audio.out))
        v.audio_durations.push_back(std::atof(line.c_str()) / 1000);
    return v;
}

MkvmergeView Mkvmerge(const std::string& file) {
    const Result r = Sh("mkvmerge -J " + Q(file));
    MkvmergeView v;
    // The JSON is searched as plain text, so these patterns depend on mkvmerge's spacing, with one
    // space after each colon.
    v.supported = r.out.find("\"recognized\": true") != std::string::npos &&
                  r.out.find("\"supported\": true") != std::string::npos;
    const std::string type = "\"type\": \"";
    for (size_t at = r.out.find(type); at != std::string::npos; at = r.out.find(type, at + 1)) {
        const size_t begin = at + type.size(), end = r.out.find('"', begin);
        const std::string kind = end == std::string::npos ? "" : r.out.substr(begin, end - begin);
        // Other objects in the JSON may have a "type" too; values other than these three track
        // types are passed over.
        if (kind == "video" || kind == "audio" || kind == "subtitles") v.kinds.push_back(kind);
    }
    const size_t errors = r.out.find("\"errors\": [");
    const size_t close = errors == std::string::npos ? errors : r.out.find(']', errors);
    // The offset 10 lands on '[' and the length takes in ']'. With the key at 100 and an empty
    // list, '[' is at 110 and ']' at 111, so substr(110, 2) gives "[]". Without a list the whole
    // output is returned, which a test for "[]" then shows.
    v.errors = close == std::string::npos ? r.out + r.err : r.out.substr(errors + 10, close - errors - 9);
    return v;
}

}  // namespace mediacheck

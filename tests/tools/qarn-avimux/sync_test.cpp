// Audio and video in step, judged as a viewer would: inputs with a white flash and a beep at the same
// moments are remuxed, and every reader must find each flash within one video frame of its beep, from
// the first to the last, in every part of a split run. Each case is its own ctest entry with its own
// deadline (tests/tools/qarn-avimux/CMakeLists.txt); every reader runs under `timeout` as a watchdog.
#include <gtest/gtest.h>
#include <mediacheck/MediaCheck.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace mediacheck;

namespace {

const std::string kBuild = QARN_TEST_BINARY_DIR;
const std::string kTool = kBuild + "/src/tools/qarn-avimux/qarn-avimux";
const std::string kTagFrame = kBuild + "/tests/tools/qarn-avimux/make_tag_frame";
// A command that takes longer than this on one of these files has hung; the case deadlines in
// CMakeLists.txt leave room for a few of them.
const std::string kWatchdog = "timeout 120 ";

fs::path Scratch() {
    return mediacheck::Scratch("qarn-avimux-sync");
}

// How an input is made: a flash on every `frames_per_mark`-th frame counted from time 0 of the input,
// and a beep of 30 ms at the same moments, each stream starting at its own time.
struct Marks {
    std::string rate = "25";   // video frame rate, as ffmpeg takes it
    double frame = 0.04;       // its frame duration in seconds
    int frames_per_mark = 50;  // a flash every this many frames
    double seconds = 10;       // length of the video
    double video_at = 0;       // input time of the first video frame: a whole number of frames
    double audio_at = 0;       // input time of the first audio sample
    double audio_seconds = 0;  // 0: as long as the video
    int sample_rate = 48000;
    std::string size = "64x48";
    std::string video_codec = "-c:v mpeg4 -q:v 4 -g 50";
    std::string audio_codec = "-c:a pcm_s16le";
    std::string video_filter;  // after the flash, e.g. noise for bytes
    std::string retime;        // a setpts expression for variable frame rates; flashes then follow t
    std::string output = "";   // more output options (-f, -muxdelay)
};

std::string Num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

std::string MarkArgs(const Marks& m) {
    const double period = m.frame * m.frames_per_mark;
    const long skip = std::lround(m.video_at / m.frame);
    // Marks only once both streams have begun, so that each has its partner.
    const long first = std::lround(std::ceil(std::max(m.video_at, m.audio_at) / m.frame - 0.001));
    std::string video = "color=c=black:s=" + m.size + ":r=" + m.rate + ":d=" + Num(m.seconds);
    if (m.retime.empty()) {
        video += ",drawbox=c=white:t=fill:enable='eq(mod(n+" + std::to_string(skip) + "," +
                 std::to_string(m.frames_per_mark) + "),0)*gte(n+" + std::to_string(skip) + "," +
                 std::to_string(first) + ")'";
    } else {
        video += ",settb=1/1000,setpts='" + m.retime + "',drawbox=c=white:t=fill:enable='lt(mod(t+0.005," +
                 Num(period) + "),0.01)'";
    }
    if (!m.video_filter.empty()) video += "," + m.video_filter;
    const double audio_seconds = m.audio_seconds > 0 ? m.audio_seconds : m.seconds + m.video_at - m.audio_at;
    const std::string audio = "aevalsrc='0.5*sin(2*PI*1000*t)*lt(mod(t+" + Num(m.audio_at) + "+0.00001," +
                              Num(period) + "),0.03)*gte(t+" + Num(m.audio_at) + "," +
                              Num(first * m.frame - 0.001) + ")':s=" + std::to_string(m.sample_rate) +
                              ":d=" + Num(audio_seconds);
    return (m.video_at > 0 ? "-itsoffset " + Num(m.video_at) + " " : "") + "-f lavfi -i \"" + video + "\" " +
           (m.audio_at > 0 ? "-itsoffset " + Num(m.audio_at) + " " : "") + "-f lavfi -i \"" + audio +
           "\" -map 0:v -map 1:a " + m.video_codec + " " + m.audio_codec +
           (m.retime.empty() ? "" : " -enc_time_base:v 1/1000 -fps_mode passthrough") + " " + m.output;
}

// What a reader found: flash and beep times in seconds from the start of the file.
struct Found {
    std::vector<double> flashes, beeps;
    double last_frame = 0;     // time of the last decoded frame
    double audio_seconds = 0;  // decoded audio length
    std::string error;         // the reader failed
};

// Beeps in mono 16-bit samples at `rate`, the first of them at `start`: a loud sample after a quiet 0.1 s.
void FindBeeps(const std::string& pcm, double start, int rate, std::vector<double>& beeps, long& quiet) {
    const size_t n = pcm.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        int16_t s;
        std::memcpy(&s, pcm.data() + 2 * i, 2);
        if (std::abs(s) > 4000) {
            if (quiet >= rate / 10) beeps.push_back(start + static_cast<double>(i) / rate);
            quiet = 0;
        } else if (std::abs(s) < 1000) {
            ++quiet;
        }
    }
}

constexpr int kJudgeRate = 8000;

Found ReadWithFfmpeg(const std::string& file) {
    Found f;
    const Result v = Sh(kWatchdog + "ffmpeg -nostdin -hide_banner -i " + Q(file) +
                        " -map 0:v:0 -vf scale=8:8,format=gray,showinfo -f null -");
    if (v.rc != 0) f.error = "ffmpeg (video): " + v.err.substr(0, 400);
    for (const std::string& line : Lines(v.err)) {
        const size_t t = line.find(" pts_time:"), mean = line.find(" mean:[");
        if (t == std::string::npos || mean == std::string::npos) continue;
        const double time = std::atof(line.c_str() + t + 10);
        f.last_frame = time;
        if (std::atoi(line.c_str() + mean + 7) > 128) f.flashes.push_back(time);
    }
    const std::string start = Probe(file, "stream=start_time", "-select_streams a:0");
    const Result a = Sh(kWatchdog + "ffmpeg -nostdin -v error -i " + Q(file) + " -map 0:a:0 -ac 1 -ar " +
                        std::to_string(kJudgeRate) + " -f s16le -");
    if (a.rc != 0) f.error += "ffmpeg (audio): " + a.err.substr(0, 400);
    long quiet = kJudgeRate;
    FindBeeps(a.out, std::atof(start.c_str()), kJudgeRate, f.beeps, quiet);
    f.audio_seconds = static_cast<double>(a.out.size() / 2) / kJudgeRate;
    return f;
}

// GStreamer's times, kept by its own rate elements: the pictures at a fixed 250 per second and the
// samples at 8 kHz from the start of the segment, gaps filled, so that a position is a time. The
// picture rate element repeats the picture nearest in time, so a flash of `frame` seconds shows
// from half a frame before its time.
constexpr int kGstPictureRate = 250;

Found ReadWithGstreamer(const std::string& file, double frame) {
    Found f;
    const std::string raw_video = file + ".gst-video", raw_audio = file + ".gst-audio";
    // One pipeline per stream: with both branches in one, a long file stalls before its first buffer.
    const std::string demux =
        kWatchdog + "gst-launch-1.0 -q filesrc location=" + Q(file) + " ! avidemux name=d d.";
    const Result v = Sh(demux +
                        "video_0 ! queue ! decodebin ! videoconvert ! videoscale ! videorate ! "
                        "video/x-raw,format=GRAY8,width=8,height=8,framerate=" +
                        std::to_string(kGstPictureRate) + "/1 ! filesink location=" + Q(raw_video));
    const Result a = Sh(demux +
                        "audio_0 ! queue ! decodebin ! audioconvert ! audioresample ! audiorate ! "
                        "audio/x-raw,format=S16LE,channels=1,rate=" +
                        std::to_string(kJudgeRate) + " ! filesink location=" + Q(raw_audio));
    if (v.rc != 0 || a.rc != 0) {
        f.error = "gst-launch-1.0: " + v.err.substr(0, 400) + a.err.substr(0, 400);
        return f;
    }
    const std::string video = Slurp(raw_video), audio = Slurp(raw_audio);
    fs::remove(raw_video);
    fs::remove(raw_audio);
    constexpr size_t kPicture = 64;
    bool lit = false;
    for (size_t i = 0; i + kPicture <= video.size(); i += kPicture) {
        long sum = 0;
        for (size_t b = 0; b < kPicture; ++b) sum += static_cast<unsigned char>(video[i + b]);
        const bool bright = sum / static_cast<long>(kPicture) > 128;
        if (bright && !lit)
            f.flashes.push_back(static_cast<double>(i / kPicture) / kGstPictureRate + frame / 2 -
                                0.5 / kGstPictureRate);
        lit = bright;
    }
    f.last_frame = static_cast<double>(video.size() / kPicture) / kGstPictureRate;
    long quiet = kJudgeRate;
    FindBeeps(audio, 0, kJudgeRate, f.beeps, quiet);
    f.audio_seconds = static_cast<double>(audio.size() / 2) / kJudgeRate;
    return f;
}

struct SyncCase {
    const char* name;
    const char* file;  // the input's name; its extension picks the container
    Marks marks;
    int flashes;                       // expected in the output, all parts together
    const char* remux = "";            // more remuxer options
    const char* tag = "";              // "Xing" or "Info": the first MP3 frame becomes that tag frame
    const char* bitrate_mode = "CBR";  // what mediainfo must say of the audio, "" for PCM
    // GStreamer (1.22) cannot time B-frames in AVI: it gives ffmpeg's own AVI of such input flashes
    // a frame or three off, unevenly. Such cases are judged by ffmpeg, which reorders as the
    // codec says.
    bool gstreamer = true;
    // The frame rate the output must have, 0 when it is the input's own.
    double fps = 0;
};

std::ostream& operator<<(std::ostream& os, const SyncCase& c) {
    return os << c.name;
}

class FlashAndBeep : public ::testing::TestWithParam<SyncCase> {};

std::string List(const std::vector<double>& times) {
    std::string text;
    for (double t : times) text += " " + Num(t).substr(0, Num(t).size() - 3);
    return text;
}

void JudgeReader(const std::string& reader, const Found& f, double frame, std::vector<double>& flash_times) {
    SCOPED_TRACE(reader + ": flashes" + List(f.flashes) + "; beeps" + List(f.beeps));
    ASSERT_TRUE(f.error.empty()) << f.error;
    // A split part may fall between two marks; the count over all parts is checked by the caller.
    // Each flash has its beep within one frame; beeps after the last frame have no picture to match.
    size_t matched = 0;
    for (double flash : f.flashes) {
        double best = 1e9;
        for (double beep : f.beeps) best = std::min(best, std::fabs(beep - flash));
        if (best <= frame + 0.001) ++matched;
        EXPECT_LE(best, frame + 0.001) << "the flash at " << flash << " s has no beep within one frame ("
                                       << frame << " s); nearest " << best << " s away";
    }
    for (double beep : f.beeps) {
        if (beep > f.last_frame + frame) continue;
        double best = 1e9;
        for (double flash : f.flashes) best = std::min(best, std::fabs(beep - flash));
        EXPECT_LE(best, frame + 0.001) << "the beep at " << beep << " s has no flash within one frame";
    }
    flash_times = f.flashes;
}

// mediainfo's audio: its bit rate mode and its duration.
void JudgeMediainfo(const std::string& file, const SyncCase& c, double decoded_seconds, double frame) {
    const Result r = Sh(kWatchdog + "mediainfo --Inform='Audio;%BitRate_Mode%|%Duration%' " + Q(file));
    ASSERT_EQ(r.rc, 0) << r.err;
    const std::string out = Lines(r.out).empty() ? "" : Lines(r.out).front();
    const size_t bar = out.find('|');
    ASSERT_NE(bar, std::string::npos) << out;
    const std::string mode = out.substr(0, bar);
    if (*c.bitrate_mode) {
        EXPECT_EQ(mode, c.bitrate_mode) << "mediainfo's audio bit rate mode";
    }
    const double seconds = std::atof(out.c_str() + bar + 1) / 1000.0;
    EXPECT_NEAR(seconds, decoded_seconds, frame + 0.03) << "mediainfo's audio duration";
}

TEST_P(FlashAndBeep, EveryFlashIsWithinOneFrameOfItsBeepInEveryReader) {
    const SyncCase& c = GetParam();
    std::string input = MakeInput(Scratch() / c.file, MarkArgs(c.marks));
    ASSERT_FALSE(input.empty()) << "ffmpeg could not make " << c.file << " from: " << MarkArgs(c.marks);
    if (*c.tag) {
        const fs::path tagged = Scratch() / (std::string(c.tag) + "-" + c.file);
        if (!fs::exists(tagged)) {
            const Result t = Sh(Q(kTagFrame) + " " + Q(input) + " " + Q(tagged.string()) + " " + c.tag);
            ASSERT_EQ(t.rc, 0) << t.err;
        }
        input = tagged.string();
    }
    const fs::path dir = Scratch() / c.name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string output = (dir / "out.avi").string();
    const Result r =
        Sh(kWatchdog + Q(kTool) + " --quiet -y " + c.remux + " " + Q(input) + " -o " + Q(output));
    ASSERT_EQ(r.rc, 0) << r.err;

    std::vector<std::string> parts;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".avi") parts.push_back(e.path().string());
    std::sort(parts.begin(), parts.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    ASSERT_FALSE(parts.empty());
    if (*c.remux) {
        EXPECT_GT(parts.size(), 1u) << "the run was to be split";
    }

    size_t ffmpeg_flashes = 0, gst_flashes = 0;
    for (const std::string& part : parts) {
        SCOPED_TRACE(part);
        // The header's rate: ffprobe's r_frame_rate is guessed from the frames that are not empty
        // (25 for a file at 50 frames per second whose first half has every other frame empty, as
        // for ffmpeg's own AVI of that input).
        const std::string rate = Probe(part, "stream=avg_frame_rate", "-select_streams v:0");
        int num = 0, den = 1;
        ASSERT_EQ(std::sscanf(rate.c_str(), "%d/%d", &num, &den), 2) << rate;
        const double frame = static_cast<double>(den) / num;
        if (c.fps > 0) {
            // A variable rate goes in at its shortest frame duration, not at a step the rounding of
            // the input's times made shorter.
            EXPECT_NEAR(1 / frame, c.fps, 0.01) << "the output's frame rate";
        }

        const Found by_ffmpeg = ReadWithFfmpeg(part);
        std::vector<double> times;
        JudgeReader("ffmpeg", by_ffmpeg, frame, times);
        ffmpeg_flashes += times.size();
        if (c.gstreamer) {
            const Found by_gst = ReadWithGstreamer(part, frame);
            JudgeReader("GStreamer", by_gst, frame, times);
            gst_flashes += times.size();
        }
        // Decoded in the file's own time base: in the one taken from that guess ffmpeg complains of
        // frames that fall on one tick (it does for its own AVI of such input).
        const Result decoded =
            Sh(kWatchdog + "ffmpeg -nostdin -v error -i " + Q(part) + " -enc_time_base -1 -f null -");
        EXPECT_EQ(decoded.err, "") << "ffmpeg's complaints";

        // The headers agree with the data.
        // ffprobe gives PCM in AVI no duration ("N/A", for ffmpeg's own files too): nothing to contradict.
        const std::string probed = Probe(part, "stream=duration", "-select_streams a:0");
        if (probed.find("N/A") == std::string::npos) {
            EXPECT_NEAR(std::atof(probed.c_str()), by_ffmpeg.audio_seconds, frame)
                << "ffprobe's audio duration against the decoded one";
        }
        JudgeMediainfo(part, c, by_ffmpeg.audio_seconds, frame);
    }
    EXPECT_EQ(ffmpeg_flashes, static_cast<size_t>(c.flashes)) << "flashes found by ffmpeg";
    if (c.gstreamer) {
        EXPECT_EQ(gst_flashes, static_cast<size_t>(c.flashes)) << "flashes found by GStreamer";
    }
}

Marks WithAudio(Marks m, const char* codec, int rate = 44100) {
    m.audio_codec = codec;
    m.sample_rate = rate;
    return m;
}

Marks LateAudio() {
    Marks m;
    m.audio_at = 1.0;
    return m;
}
// Raw video at megabytes a frame: the audio starts after more than the remuxer holds to learn
// high-rate input, and still gets its silence in front.
Marks RawVideoLateAudio() {
    Marks m;
    m.size = "1280x720";
    m.video_codec = "-c:v rawvideo -pix_fmt bgr24";
    m.seconds = 3;
    m.audio_at = 0.6;
    return m;
}
Marks LateVideo() {
    Marks m = WithAudio(Marks{}, "-c:a libmp3lame -b:a 128k");
    m.video_at = 0.52;
    m.video_codec = "-c:v mpeg4 -q:v 4 -g 50";
    return m;
}
Marks LateVideoReordered() {
    Marks m = LateVideo();
    // B-frames: readers show each picture as many frames after its decoding as the codec reorders.
    m.video_codec = "-c:v mpeg4 -q:v 4 -g 50 -bf 2";
    return m;
}
Marks VariableRate(const char* audio, int rate) {
    Marks m = WithAudio(Marks{}, audio, rate);
    // 75 frames at 25 frames per second, then 75 at 50; a flash every second.
    m.seconds = 6;
    m.audio_seconds = 4.5;
    m.retime = "if(lt(N,75),N*0.04,3+(N-75)*0.02)/TB";
    m.frames_per_mark = 25;
    return m;
}
Marks Ntsc(const char* rate, double frame, int per_mark) {
    Marks m = WithAudio(Marks{}, "-c:a libmp3lame -b:a 128k");
    m.rate = rate;
    m.frame = frame;
    m.frames_per_mark = per_mark;
    m.seconds = 20;
    return m;
}
Marks Vbr() {
    Marks m = WithAudio(Marks{}, "-c:a libmp3lame -q:a 6");
    m.seconds = 30;
    return m;
}
Marks Hour() {
    Marks m = WithAudio(Marks{}, "-c:a libmp3lame -b:a 128k");
    m.rate = "10";
    m.frame = 0.1;
    m.frames_per_mark = 600;  // every minute
    m.seconds = 3600;
    m.size = "32x32";
    m.video_codec = "-c:v mpeg4 -q:v 10 -g 600";
    return m;
}
Marks TransportStream() {
    // ffmpeg's MPEG-TS starts its clock at 1.4 s.
    Marks m = WithAudio(Marks{}, "-c:a mp2 -b:a 192k", 48000);
    m.video_codec = "-c:v mpeg2video -q:v 4 -g 25";
    return m;
}
Marks Split() {
    Marks m = WithAudio(Marks{}, "-c:a libmp3lame -b:a 128k");
    m.seconds = 20;
    m.size = "160x120";
    m.video_filter = "noise=alls=40:allf=t";
    m.video_codec = "-c:v mpeg4 -q:v 2 -g 25";
    return m;
}

// Cases that need the writer to store varying-rate MPEG audio one frame per chunk are named "Vbr".
INSTANTIATE_TEST_SUITE_P(
    Inputs, FlashAndBeep,
    ::testing::Values(SyncCase{"AudioLateBy1s", "late-audio.mkv", LateAudio(), 4, "", "", ""},
                      // Whole AC-3 frames of silence, from libavcodec's encoder.
                      SyncCase{"Ac3LateBy1s", "late-ac3.mkv",
                               WithAudio(LateAudio(), "-c:a ac3 -b:a 192k", 48000), 4},
                      SyncCase{"RawVideoAudioLateBy06s", "raw-late-audio.nut",
                               RawVideoLateAudio(), 1, "", "", ""},
                      SyncCase{"VideoLateBy052s", "late-video.mp4", LateVideo(), 5},
                      SyncCase{"VideoLateBy052sReordered", "late-video-bframes.mp4", LateVideoReordered(), 5,
                               "", "", "CBR", false},
                      SyncCase{"TransportStreamFrom1400ms", "from-1400ms.ts", TransportStream(), 5},
                      // MP2 rather than MP3: at 50 frames per second one frame (20 ms) is less than
                      // what an MP3 encoder and decoder delay the sound (25 + 12 ms), which AVI
                      // cannot signal; GStreamer then hears the beeps 22 ms after the flashes.
                      SyncCase{"VariableRateMp4", "vfr.mp4", VariableRate("-c:a mp2 -b:a 192k", 48000), 5, "",
                               "", "CBR", true, 50},
                      SyncCase{"VariableRateMatroska", "vfr.mkv", VariableRate("-c:a pcm_s16le", 44100), 5,
                               "", "", "", true, 50},
                      SyncCase{"Ntsc", "ntsc.mp4", Ntsc("30000/1001", 1001.0 / 30000, 30), 20},
                      SyncCase{"Film23976", "film.mkv", Ntsc("24000/1001", 1001.0 / 24000, 24), 20},
                      SyncCase{"VbrInfoFrameMp4", "vbr.mp4", Vbr(), 15, "", "Info", "VBR"},
                      SyncCase{"VbrXingFrameMatroska", "vbr.mkv", Vbr(), 15, "", "Xing", "VBR"},
                      SyncCase{"SplitParts", "split.mp4", Split(), 10, "-s 1M"},
                      // 44.1 kHz AC-3: frames of two sizes; every part must start on one.
                      SyncCase{"SplitPartsAc3", "split-ac3.mkv", WithAudio(Split(), "-c:a ac3 -b:a 192k"),
                               10, "-s 1M"},
                      SyncCase{"CbrHourLong", "hour.mp4", Hour(), 60}),
    [](const ::testing::TestParamInfo<SyncCase>& param) { return std::string(param.param.name); });

}  // namespace

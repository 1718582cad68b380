// qarn-avimux on the files people have, each output judged by every reader on the machine: ffprobe,
// GStreamer (discoverer, and avidemux in a pipeline), mediainfo and mkvmerge.
#include <gtest/gtest.h>
#include <mediacheck/MediaCheck.h>
#include <mediacheck/Readers.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace mediacheck;

namespace {

const std::string kTool = std::string(QARN_TEST_BINARY_DIR) + "/src/tools/qarn-avimux/qarn-avimux";

fs::path Scratch() {
    return mediacheck::Scratch("qarn-avimux-corpus");
}

// A hang fails the case instead of the whole run: the remuxer is killed after this long.
constexpr int kDeadlineSeconds = 120;

Result Remux(const std::string& args) {
    return Sh("timeout -s KILL " + std::to_string(kDeadlineSeconds) + " " + Q(kTool) + " --quiet -y " + args);
}

// Our own recording, killed with SIGKILL once the file has grown past a size drawn from a fixed
// seed: an unfinished file with no index and headers that still hold their first values.
std::string InterruptedRecording() {
    const fs::path path = Scratch() / "interrupted.avi";
    if (fs::exists(path)) return path.string();
    const fs::path part = Scratch() / "interrupted.part.avi";
    fs::remove(part);
    std::mt19937 random(15);
    // The file is reserved 16 MiB ahead of its data: every moment drawn comes after some frames.
    const auto moment = std::uniform_int_distribution<uintmax_t>(20'000'000, 120'000'000)(random);
    const pid_t child = fork();
    if (child < 0) return "";
    if (child == 0) {
        execl(kTool.c_str(), kTool.c_str(), "--quiet", "-y", "--test-pattern", "600", "-o", part.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto size = [&] {
        std::error_code ec;
        const auto bytes = fs::file_size(part, ec);
        return ec ? 0 : bytes;
    };
    while (size() < moment && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (size() < moment) return "";
    fs::rename(part, path);
    return path.string();
}

std::string Make(const std::string& name, const std::string& ffmpeg_args) {
    return MakeInput(Scratch() / name, ffmpeg_args);
}

const std::string kVideo = "-f lavfi -i testsrc=size=320x240:rate=25 ";
const std::string kTone = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";

// MP3 with its Xing/Info frame first, as the MP3 muxer writes it, for copying into other containers.
std::string Mp3WithInfoFrame(const std::string& quality) {
    return Make("tone" + quality + ".mp3", kTone + "-t 6 -c:a libmp3lame " + quality);
}

// What each reader must say of a multichannel or wide stream's format and speakers.
struct AudioLayout {
    const char* ffprobe;    // codec_name,channels,channel_layout
    const char* mediainfo;  // Format|Channels|ChannelLayout|BitDepth
    const char* gst_caps;   // found in gst-discoverer's caps of the audio stream
};
const AudioLayout kPcm24Surround51 = {"pcm_s24le,6,5.1", "PCM|6|L R C LFE Lb Rb|24",
                                      "format=(string)S24LE, layout=(string)interleaved, channels=(int)6, "
                                      "rate=(int)48000, channel-mask=(bitmask)0x000000000000003f"};

struct Case {
    const char* name;
    // Makes the input; "" when it cannot be made.
    std::string (*make)();
    int audio_streams;
    const AudioLayout* layout = nullptr;
};

const Case kCases[] = {
    {"vbr_mp3_info_mp4",
     [] {
         const std::string mp3 = Mp3WithInfoFrame("-q:a 0");
         return mp3.empty() ? mp3
                            : Make("vbr_mp3.mp4",
                                   kVideo + "-i " + Q(mp3) + " -t 6 -map 0:v -map 1:a -c:v mpeg4 -c:a copy");
     },
     1},
    {"vbr_mp3_info_mkv",
     [] {
         const std::string mp3 = Mp3WithInfoFrame("-q:a 0");
         return mp3.empty() ? mp3
                            : Make("vbr_mp3.mkv",
                                   kVideo + "-i " + Q(mp3) + " -t 6 -map 0:v -map 1:a -c:v mpeg4 -c:a copy");
     },
     1},
    // An hour at 1 frame/s: long enough that a rate off by a little shows at the end.
    {"cbr_mp3_hour_mp4",
     [] {
         return Make("cbr_mp3_hour.mp4",
                     "-f lavfi -i testsrc=size=32x32:rate=1 "
                     "-f lavfi -i sine=sample_rate=22050 -t 3600 -c:v mpeg4 -g 10 "
                     "-c:a libmp3lame -b:a 32k -ac 1");
     },
     1},
    // HEVC under 'H265', the code all four readers map back to HEVC.
    {"hevc_mp4",
     [] {
         return Make("hevc.mp4", kVideo + kTone + "-t 4 -c:v libx265 -x265-params log-level=none -c:a aac");
     },
     1},
    {"aac_mp4", [] { return Make("aac.mp4", kVideo + kTone + "-t 4 -c:v libx264 -c:a aac -ac 2"); }, 1},
    {"opus_mkv", [] { return Make("opus.mkv", kVideo + kTone + "-t 4 -c:v mpeg4 -c:a libopus"); }, 1},
    {"flac_51_24bit_mkv",
     [] {
         return Make("flac51.mkv", kVideo + kTone +
                                       "-t 4 -c:v mpeg4 -af 'pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0' "
                                       "-c:a flac -sample_fmt s32");
     },
     1, &kPcm24Surround51},
    // The audio goes on for 1.5 s after the last frame.
    {"audio_outlasts_video_mkv",
     [] {
         return Make("audio_outlasts_video.mkv",
                     "-f lavfi -i testsrc=size=320x240:rate=25:duration=2.5 "
                     "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 -c:v mpeg4 -c:a pcm_s16le");
     },
     1},
    {"audio_late_mkv",
     [] {
         return Make("audio_late.mkv", kVideo + "-itsoffset 1 " + kTone +
                                           "-t 5 -map 0:v -map 1:a -c:v mpeg4 -c:a libmp3lame -b:a 128k");
     },
     1},
    // WAVE_FORMAT_EXTENSIBLE PCM starts with silence as plain PCM does.
    {"pcm24_late_mkv",
     [] {
         return Make("pcm24_late.mkv", kVideo + "-itsoffset 1 " + kTone +
                                           "-t 5 -map 0:v -map 1:a -c:v mpeg4 -c:a pcm_s24le -ac 2");
     },
     1},
    {"video_late_mkv",
     [] {
         return Make("video_late.mkv",
                     "-itsoffset 1 " + kVideo + kTone + "-t 5 -map 0:v -map 1:a -c:v mpeg4 -c:a pcm_s16le");
     },
     1},
    {"mpegts_h264_mp2",
     [] { return Make("h264_mp2.ts", kVideo + kTone + "-t 4 -c:v libx264 -bf 2 -c:a mp2 -b:a 192k"); }, 1},
    {"vfr_mp4",
     [] {
         return Make(
             "vfr.mp4",
             kVideo + kTone + "-t 4 -vf select='lt(mod(n\\,5)\\,3)' -fps_mode vfr -c:v libx264 -c:a aac");
     },
     1},
    {"vfr_mkv",
     [] {
         return Make(
             "vfr.mkv",
             kVideo + kTone + "-t 4 -vf select='lt(mod(n\\,5)\\,3)' -fps_mode vfr -c:v mpeg4 -c:a libopus");
     },
     1},
    // B-frames and AAC priming give both tracks of a MOV an edit list.
    {"mov_edit_list",
     [] { return Make("edit_list.mov", kVideo + kTone + "-t 4 -c:v libx264 -bf 2 -c:a aac"); }, 1},
    {"interrupted_recording", InterruptedRecording, 1},
    {"ffmpeg_avi",
     [] { return Make("ffmpeg.avi", kVideo + kTone + "-t 4 -c:v mpeg4 -c:a libmp3lame -b:a 128k"); }, 1},
};

double FrameDuration(const std::string& file) {
    int num = 0, den = 0;
    const std::string rate = Probe(file, "stream=avg_frame_rate", "-select_streams v:0");
    return std::sscanf(rate.c_str(), "%d/%d", &num, &den) == 2 && num > 0 ? static_cast<double>(den) / num
                                                                          : 0;
}

class Corpus : public ::testing::TestWithParam<Case> {};

TEST_P(Corpus, RemuxesInTimeAndEveryReaderAgrees) {
    const Case& c = GetParam();
    const std::string input = c.make();
    ASSERT_FALSE(input.empty()) << "the input could not be made";
    const std::string output = (Scratch() / (std::string(c.name) + ".avi")).string();
    const Result r = Remux(Q(input) + " -o " + Q(output));
    ASSERT_NE(r.rc, 137) << "qarn-avimux did not end within " << kDeadlineSeconds << " s";
    ASSERT_EQ(r.rc, 0) << r.err;

    const Span in_video = FfprobeSpan(input, "v:0");
    ASSERT_GT(in_video.count, 0);
    // A picture that starts after the audio starts as late in the output (empty frames before it);
    // audio that starts late is preceded by silence, so its stream starts with the file.
    const Span in_audio = FfprobeSpan(input, "a:0");
    const double in_offset = std::max(0.0, in_video.start - in_audio.start);
    const double frame = FrameDuration(output);
    ASSERT_GT(frame, 0);
    // One frame, and the rounding of the readers' printed times. Where the readers differ within it:
    // the writer ends MP3/MP2 audio at the video's last byte's worth, inside a frame; ffprobe gives
    // that cut frame a whole frame's duration (4.008 s for 4 s of video), GStreamer and mediainfo
    // count the bytes at the byte rate (4.000 s). The bytes are what the file holds, so the latter
    // are right; a decoder drops the cut frame. mkvmerge names uncompressed RGB "Bitfields", as it
    // does for ffmpeg's own raw AVI files.
    const double slack = frame + 0.002;
    std::vector<std::string> kinds = {"video"};
    for (int a = 0; a < c.audio_streams; ++a) kinds.push_back("audio");

    SCOPED_TRACE(std::string("ffprobe, ") + c.name);
    const Span video = FfprobeSpan(output, "v:0");
    EXPECT_EQ(video.count, in_video.count) << "every frame of the input";
    EXPECT_NEAR(video.end - video.start, in_video.end - in_video.start, slack);
    EXPECT_EQ(Lines(Probe(output, "stream=codec_type")), kinds);
    const std::string complaints = DecodeErrors(output);
    EXPECT_EQ(complaints.substr(0, complaints.find('\n')), "") << "ffmpeg decodes the output cleanly";
    const Span audio = FfprobeSpan(output, "a:0");
    EXPECT_GT(audio.count, 0);
    EXPECT_NEAR(video.start - audio.start, in_offset, slack);
    // Every audio sample of the input, also those after the last frame, on the timeline that starts
    // with the earlier stream.
    const double audio_end = in_audio.end - std::min(in_audio.start, in_video.start);
    EXPECT_NEAR(audio.end, audio_end, slack);
    if (c.layout) {
        EXPECT_EQ(Lines(Probe(output, "stream=codec_name,channels,channel_layout", "-select_streams a:0")),
                  std::vector<std::string>{c.layout->ffprobe});
    }

    {
        SCOPED_TRACE("GStreamer avidemux");
        const GstSpans gst = GstAvidemux(output);
        EXPECT_EQ(gst.video.count, video.count) << gst.error;
        EXPECT_GT(gst.audio.count, 0) << gst.error;
        EXPECT_NEAR(gst.video.end, video.end, slack);
        EXPECT_NEAR(gst.video.start - gst.audio.start, in_offset, slack);
        EXPECT_NEAR(gst.audio.end, audio_end, slack);
    }
    {
        SCOPED_TRACE("gst-discoverer");
        const Discovered d = GstDiscover(output);
        EXPECT_EQ(d.kinds, kinds);
        EXPECT_EQ(d.problems, "");
        EXPECT_NEAR(d.duration, std::max(video.end, audio_end), slack);
        if (c.layout) {
            const Result caps = Sh("gst-discoverer-1.0 -v " + Q(output));
            EXPECT_NE(caps.out.find(c.layout->gst_caps), std::string::npos) << caps.out;
        }
    }
    {
        SCOPED_TRACE("mediainfo");
        const MediaInfoView m = MediaInfo(output);
        // mediainfo counts the empty frames that keep a late start or a variable rate in step.
        EXPECT_EQ(m.video_frames, std::lround(video.end / frame));
        EXPECT_NEAR(m.video_duration, video.end, slack);
        ASSERT_EQ(m.audio_durations.size(), static_cast<size_t>(c.audio_streams));
        EXPECT_NEAR(m.audio_durations[0], audio_end, slack);
        if (c.layout) {
            const Result info =
                Sh("mediainfo --Inform='Audio;%Format%|%Channels%|%ChannelLayout%|%BitDepth%' " + Q(output));
            EXPECT_EQ(Lines(info.out), std::vector<std::string>{c.layout->mediainfo});
        }
    }
    {
        SCOPED_TRACE("mkvmerge");
        const MkvmergeView k = Mkvmerge(output);
        EXPECT_TRUE(k.supported);
        EXPECT_EQ(k.kinds, kinds);
        EXPECT_EQ(k.errors, "[]");
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, Corpus, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace

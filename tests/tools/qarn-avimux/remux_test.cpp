// qarn-avimux end to end: inputs made by ffmpeg, outputs judged by ffmpeg and ffprobe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mediacheck/MediaCheck.h>
#include <mediacheck/Tmpfs.h>
#include <riffwalker/riff.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kBuild = QARN_TEST_BINARY_DIR;
const std::string kTool = kBuild + "/src/tools/qarn-avimux/qarn-avimux";
const std::string kVideoFirst = kBuild + "/tests/tools/qarn-avimux/make_video_first";
const std::string kModule = kBuild + "/src/DSFilters/QARNAviWriterMS/libQARNAviWriterMS.so";
const std::string kRegsvr = kBuild + "/src/tools/regsvr/regsvr";

using namespace mediacheck;

// Makes an input once per build tree.
std::string Input(const std::string& name, const std::string& ffmpeg_args) {
    const std::string path = MakeInput(Scratch("qarn-avimux") / name, ffmpeg_args);
    if (path.empty()) ADD_FAILURE() << "ffmpeg could not make " << name;
    return path;
}

fs::path Scratch() { return mediacheck::Scratch("qarn-avimux"); }

const char* kSources =
    "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
    "-f lavfi -i sine=frequency=880:sample_rate=44100 ";

Result Remux(const std::string& args) {
    return Sh(Q(kTool) + " --quiet -y " + args);
}

struct Case {
    const char* name;
    const char* file;
    const char* args;
    const char* video_bsf;  // applied to the input's video packets before comparing
    int audio_streams;
    int pcm_bytes_per_frame;  // first audio stream, 0 when not PCM
    // ffmpeg's MP3 decoder reports one "invalid new backstep" at the start of MP3 that AVI stores by
    // byte rate, although the packets are the input's to the byte; such audio is judged by its
    // packets alone.
    bool decode_audio = true;
    // Silence before the first audio byte of the input: the input's audio starts this late.
    size_t lead_bytes = 0;
};

class RemuxFidelity : public ::testing::TestWithParam<Case> {};

TEST_P(RemuxFidelity, PacketsAndParametersSurvive) {
    const Case& c = GetParam();
    const std::string input = Input(c.file, std::string(kSources) + c.args);
    const std::string output = (Scratch() / (std::string(c.name) + ".avi")).string();
    const Result r = Remux(Q(input) + " -o " + Q(output));
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find(output), std::string::npos) << "the summary names the file: " << r.out;

    // Video: every packet, byte for byte, with its key flag.
    const auto in_video = PacketHashes(input, "v:0", c.video_bsf);
    const auto out_video = PacketHashes(output, "v:0");
    ASSERT_FALSE(in_video.empty());
    EXPECT_EQ(out_video, in_video);
    EXPECT_EQ(Probe(output, "packet=flags", "-select_streams v:0"), Probe(input, "packet=flags", "-select_streams v:0"));

    // Audio: the bytes written are the input's, from the start, for as long as the video lasts,
    // after the silence that keeps a later start (here the B-frames' reordering delay) in step.
    for (int a = 0; a < c.audio_streams; ++a) {
        const std::string stream = "a:" + std::to_string(a);
        const std::string in_audio = StreamBytes(input, stream);
        const std::string written = StreamBytes(output, stream);
        ASSERT_FALSE(written.empty()) << stream;
        const size_t lead = written.find(in_audio.substr(0, 256));
        ASSERT_NE(lead, std::string::npos) << stream << " does not hold the input's first bytes";
        EXPECT_LE(lead, c.lead_bytes) << stream << " starts after more silence than its start needs";
        const std::string out_audio = written.substr(lead);
        EXPECT_LE(out_audio.size(), in_audio.size());
        EXPECT_EQ(in_audio.compare(0, out_audio.size(), out_audio), 0) << stream << " is not a prefix of the input";
        EXPECT_GT(out_audio.size(), in_audio.size() * 8 / 10) << stream;
    }
    // The pictures, decoded: the same bytes could still be shown upside down.
    const std::string first_picture = " -map 0:v:0 -frames:v 3 -pix_fmt rgb24 -f md5 -";
    EXPECT_EQ(Sh("ffmpeg -nostdin -v error -i " + Q(output) + first_picture).out,
              Sh("ffmpeg -nostdin -v error -i " + Q(input) + first_picture).out);
    const std::string params = "stream=codec_name,width,height,sample_rate,channels";
    EXPECT_EQ(Probe(output, params), Probe(input, params));

    // Interleave, read from the chunks themselves (ffmpeg splits PCM chunks into smaller packets):
    // every video frame is followed by one chunk per audio stream, and each PCM chunk lasts one frame.
    if (c.pcm_bytes_per_frame) {
        riff::File file(output);
        const auto top = file.walk();
        const riff::Chunk* movi = riff::find(top, "RIFF:AVI /LIST:movi");
        ASSERT_NE(movi, nullptr) << riff::outline(top);
        std::vector<std::string> order;
        long audio_bytes = 0, frames = 0;
        for (const riff::Chunk& chunk : movi->children) {
            const std::string id = riff::fourccText(chunk.id);
            order.push_back(id);
            if (id == "01wb") {
                audio_bytes += chunk.size;
                if (&chunk != &movi->children.back() && chunk.size != static_cast<uint32_t>(c.pcm_bytes_per_frame))
                    ADD_FAILURE() << "audio chunk of " << chunk.size << " bytes at " << chunk.offset;
            }
            if (id == "00db" || id == "00dc") ++frames;
        }
        ASSERT_GT(order.size(), static_cast<size_t>(c.audio_streams + 1));
        const size_t group = static_cast<size_t>(c.audio_streams) + 1;
        for (size_t i = 0; i + group <= order.size() && i < 20 * group; i += group) {
            EXPECT_EQ(order[i].substr(0, 2), "00") << "chunk " << i;
            for (int a = 1; a <= c.audio_streams; ++a)
                EXPECT_EQ(order[i + a], "0" + std::to_string(a) + "wb") << "chunk " << i + a;
        }
        EXPECT_LE(std::labs(audio_bytes - frames * c.pcm_bytes_per_frame), c.pcm_bytes_per_frame)
            << "after " << frames << " frames the audio written is " << audio_bytes << " bytes";
    }

    if (c.decode_audio) {
        EXPECT_EQ(DecodeErrors(output), "") << "decoding the output complains";
    } else {
        const Result video = Sh("ffmpeg -nostdin -v error -i " + Q(output) + " -map 0:v -f null -");
        EXPECT_EQ(video.rc, 0);
        EXPECT_EQ(video.err, "") << "decoding the output's video complains";
        for (int a = 0; a < c.audio_streams; ++a) {
            auto out_frames = PacketHashes(output, "a:" + std::to_string(a));
            const auto in_frames = PacketHashes(input, "a:" + std::to_string(a));
            ASSERT_FALSE(in_frames.empty());
            const auto first = std::find(out_frames.begin(), out_frames.end(), in_frames.front());
            ASSERT_NE(first, out_frames.end()) << "the input's first audio packet is not written";
            out_frames.erase(out_frames.begin(), first);
            ASSERT_LE(out_frames.size(), in_frames.size());
            ASSERT_FALSE(out_frames.empty());
            // Byte-rate audio is cut at any byte, so the last frame may end early.
            EXPECT_TRUE(std::equal(out_frames.begin(), out_frames.end() - 1, in_frames.begin()));
            EXPECT_GT(out_frames.size(), in_frames.size() * 8 / 10);
        }
    }
}

const Case kCases[] = {
    {"mpeg4_pcm_mkv", "mpeg4_pcm.mkv", "-t 4 -map 0:v -map 1:a -c:v mpeg4 -g 25 -c:a pcm_s16le -ac 2", "", 1, 7680},
    {"h264_mp3_mp4", "h264_mp3.mp4", "-t 4 -map 0:v -map 1:a -c:v libx264 -g 25 -bf 2 -c:a libmp3lame -b:a 128k",
     "-bsf:v h264_mp4toannexb",
     // Two B-frames show each picture 80 ms after its decoding; the MP3 starts 23 ms early: two
     // silent frames of 384 bytes.
     1, 0, false, 2 * 384},
    {"mjpeg_two_pcm_avi", "mjpeg_2pcm.avi",
     "-t 4 -map 0:v -map 1:a -map 2:a -c:v mjpeg -q:v 5 -c:a pcm_s16le", "", 2, 3840},
    {"raw_pcm_avi", "raw_pcm.avi", "-t 2 -map 0:v -map 1:a -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -ac 2", "", 1,
     7680},
};

INSTANTIATE_TEST_SUITE_P(Inputs, RemuxFidelity, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

// All the video before any audio: the writer waits for the audio while the video piles up in its
// input, beyond what the input holds (2048 samples) for the longer one. The demuxer must go on to
// the audio meanwhile, not wait in the video's input itself.
TEST(Remux, BadlyInterleavedInputDoesNotDeadlock) {
    const struct {
        const char* name;
        const char* sources;
    } cases[] = {
        {"mpeg4_pcm.mkv", "-t 4 -map 0:v -map 1:a -c:v mpeg4 -g 25 -c:a pcm_s16le -ac 2"},
        {"long_mpeg4_pcm.mkv",
         "-t 120 -map 0:v -map 1:a -c:v mpeg4 -g 250 -s 64x48 -c:a pcm_s16le -ac 1 -ar 8000"},
    };
    for (const auto& c : cases) {
        const std::string good = Input(c.name, std::string(kSources) + c.sources);
        const std::string bad = (Scratch() / (std::string("video_first_") + c.name)).string();
        ASSERT_EQ(Sh(Q(kVideoFirst) + " " + Q(good) + " " + Q(bad)).rc, 0);
        const std::string output = bad + ".avi";
        const Result r = Sh("timeout 60 " + Q(kTool) + " --quiet -y " + Q(bad) + " -o " + Q(output));
        ASSERT_EQ(r.rc, 0) << c.name << ": " << r.err;
        EXPECT_EQ(PacketHashes(output, "v:0"), PacketHashes(good, "v:0")) << c.name;
        EXPECT_GT(StreamBytes(output, "a:0").size(), 0u) << c.name;
    }
}

TEST(Remux, SplitsIntoCompletePartsWithTheSamePackets) {
    const std::string input = Input("split_source.mkv", std::string(kSources) +
                                                            "-t 12 -map 0:v -map 1:a -c:v mpeg4 -q:v 2 -g 50 "
                                                            "-c:a pcm_s16le -ac 2");
    const fs::path dir = Scratch() / "split";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string whole = (dir / "whole.avi").string();
    ASSERT_EQ(Remux(Q(input) + " -o " + Q(whole)).rc, 0);
    const long long split = 1 << 20;
    const Result r = Remux(Q(input) + " --split-size 1M -o " + Q((dir / "part.avi").string()));
    ASSERT_EQ(r.rc, 0) << r.err;

    std::vector<std::string> parts;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind("part", 0) == 0) parts.push_back(entry.path().string());
    std::sort(parts.begin(), parts.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    ASSERT_GE(parts.size(), 2u) << r.out;
    EXPECT_EQ(fs::path(parts[0]).filename(), "part.avi");
    EXPECT_EQ(fs::path(parts[1]).filename(), "part[00001].avi");

    std::vector<std::string> joined;
    std::string joined_audio;
    const long long gop_slack = 3 * split;  // a GOP of this input is well below this
    for (const std::string& part : parts) {
        EXPECT_LE(static_cast<long long>(fs::file_size(part)), split + gop_slack) << part;
        EXPECT_EQ(DecodeErrors(part), "") << part;
        const auto hashes = PacketHashes(part, "v:0");
        joined.insert(joined.end(), hashes.begin(), hashes.end());
        joined_audio += StreamBytes(part, "a:0");
        EXPECT_EQ(Probe(part, "packet=flags", "-select_streams v:0 -read_intervals %+#1").substr(0, 1), "K")
            << part << " starts with a key frame";
    }
    EXPECT_EQ(joined, PacketHashes(whole, "v:0"));
    EXPECT_EQ(joined_audio, StreamBytes(whole, "a:0"));
}

TEST(Remux, FailuresAreReportedWithAReason) {
    const std::string aac =
        Input("mpeg4_aac.mp4", std::string(kSources) + "-t 2 -map 0:v -map 1:a -c:v mpeg4 -c:a aac");
    const std::string vp9 =
        Input("vp9.webm", "-f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v libvpx-vp9");
    struct Failure {
        std::string args;
        int rc;
        std::string says;
    };
    const Failure failures[] = {
        {"/no/such/input.mkv -o " + (Scratch() / "x.avi").string(), 1, "No such file or directory"},
        {"--no-decode " + Q(aac) + " -o " + Q((Scratch() / "no_decode.avi").string()), 1,
         "stream #0:1 (aac) refused"},
        {Q(vp9) + " -o " + Q((Scratch() / "vp9.avi").string()), 1, "(vp9) refused"},
        {"--split-size 1 --test-pattern 1 -o x.avi", 2, "below the minimum of 131731 bytes"},
        {"--split-size 131730 --test-pattern 1 -o x.avi", 2, "131731"},
        {"--test-pattern 1 -o /no/such/dir/out.avi", 1, "/no/such/dir/out.avi"},
        {"--test-pattern 1 -o /no/such/dir/out.avi", 1, "failed after 0.0 MB"},
        {"--test-pattern 1", 2, "no output"},
        {"--split-size 12Q --test-pattern 1 -o x.avi", 2, "not a size"},
    };
    for (const Failure& f : failures) {
        const Result r = Remux(f.args);
        EXPECT_EQ(r.rc, f.rc) << f.args << "\n" << r.err;
        EXPECT_NE(r.err.find(f.says), std::string::npos) << f.args << " said: " << r.err;
    }
    EXPECT_FALSE(fs::exists(Scratch() / "no_decode.avi")) << "a refused stream writes no file";
}

// An output that is one of the inputs is refused before anything is opened for writing, however
// it is named; an existing output or split part needs -y.
TEST(Remux, NeverWritesOverItsInputOrAnExistingFileUnasked) {
    const fs::path dir = Scratch() / "safety";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string source =
        Input("mpeg4_pcm.mkv",
              std::string(kSources) + "-t 4 -map 0:v -map 1:a -c:v mpeg4 -g 25 -c:a pcm_s16le -ac 2");
    const std::string input = (dir / "in.mkv").string();
    fs::copy_file(source, input);
    fs::create_hard_link(input, dir / "hard.avi");
    fs::create_symlink(input, dir / "link.avi");
    const std::string before = Slurp(input);
    for (const char* name : {"in.mkv", "hard.avi", "link.avi"}) {
        const std::string output = (dir / name).string();
        const Result r = Remux(Q(input) + " -o " + Q(output));  // -y is given, and changes nothing
        EXPECT_EQ(r.rc, 2) << name << ": " << r.err;
        EXPECT_NE(r.err.find("is the input"), std::string::npos) << r.err;
        EXPECT_TRUE(Slurp(input) == before) << "the input was changed through " << name;
    }
    // Through a relative path and a different spelling of the same folder.
    EXPECT_EQ(Sh("cd " + Q(dir.string()) + " && " + Q(kTool) + " -q -y in.mkv -o ./../safety/in.mkv").rc, 2);
    EXPECT_TRUE(Slurp(input) == before);

    const std::string existing = (dir / "out.avi").string();
    ASSERT_EQ(Remux(Q(input) + " -o " + Q(existing)).rc, 0);
    const auto written = fs::last_write_time(existing);
    const Result refused = Sh(Q(kTool) + " -q " + Q(input) + " -o " + Q(existing));
    EXPECT_EQ(refused.rc, 1);
    EXPECT_NE(refused.err.find("already exists"), std::string::npos) << refused.err;
    EXPECT_EQ(fs::last_write_time(existing), written) << "the existing output was touched";
    // A split part left by an earlier run counts as well.
    { std::ofstream(dir / "fresh[00002].avi") << "part"; }
    const Result part = Sh(Q(kTool) + " -q " + Q(input) + " -o " + Q((dir / "fresh.avi").string()));
    EXPECT_EQ(part.rc, 1);
    EXPECT_NE(part.err.find("fresh[00002].avi"), std::string::npos) << part.err;
    EXPECT_FALSE(fs::exists(dir / "fresh.avi"));
    EXPECT_EQ(Remux(Q(input) + " -o " + Q((dir / "fresh.avi").string())).rc, 0) << "-y replaces them";
}

// -y replaces an existing output as the name stands for it: a symbolic link is written through, a
// file with another link keeps sharing the new content, a file's own mode stays. Only a file that a
// new one would match in every respect may be replaced by a new one (which is quicker).
TEST(Remux, OverwritingKeepsWhatTheOldOutputWas) {
    const fs::path dir = Scratch() / "overwrite";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string input =
        Input("mpeg4_pcm.mkv",
              std::string(kSources) + "-t 4 -map 0:v -map 1:a -c:v mpeg4 -g 25 -c:a pcm_s16le -ac 2");
    const auto old_file = [&](const char* name) {
        const fs::path path = dir / name;
        std::ofstream(path) << std::string(1 << 20, 'x');
        return path;
    };
    const auto remuxed = [&](const fs::path& output) {
        const Result r = Remux(Q(input) + " -o " + Q(output.string()));
        EXPECT_EQ(r.rc, 0) << output << ": " << r.err;
        EXPECT_EQ(PacketCount(output.string(), "v:0"), 100) << output;
    };
    const auto inode = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
        return st.st_ino;
    };

    const fs::path plain = old_file("plain.avi");
    {
        // Held open, the old file keeps its inode number from being used again.
        const int held = open(plain.c_str(), O_RDONLY);
        ASSERT_GE(held, 0);
        struct stat before {};
        ASSERT_EQ(fstat(held, &before), 0);
        remuxed(plain);
        EXPECT_NE(inode(plain), before.st_ino) << "a plain file of ours is replaced by a new one";
        close(held);
    }

    const fs::path target = old_file("target.avi");
    fs::create_symlink(target.filename(), dir / "link.avi");
    remuxed(dir / "link.avi");
    EXPECT_TRUE(fs::is_symlink(dir / "link.avi")) << "the link was replaced by a file";
    EXPECT_EQ(PacketCount(target.string(), "v:0"), 100) << "not written through the link";

    const fs::path linked = old_file("linked.avi");
    fs::create_hard_link(linked, dir / "other_name.avi");
    remuxed(linked);
    EXPECT_EQ(fs::file_size(dir / "other_name.avi"), fs::file_size(linked));
    EXPECT_EQ(inode(dir / "other_name.avi"), inode(linked)) << "the other link lost the new content";

    const fs::path own_mode = old_file("own_mode.avi");
    fs::permissions(own_mode, fs::perms::owner_read | fs::perms::owner_write);
    remuxed(own_mode);
    EXPECT_EQ(fs::status(own_mode).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// What AVI cannot carry as it is: decoded (audio), byte-swapped (big-endian PCM), or named for what
// the payload is ('H264'/'H265' for Annex B, which 'avc1'/'hvc1' are not).
TEST(Remux, ConvertedStreamsAreNamedForWhatIsWritten) {
    struct Conversion {
        const char* file;
        std::string make;
        std::string stream;      // of the output, for ffprobe
        std::string codec, tag;  // what ffprobe reads back
        std::string says;        // in the summary, "" when nothing is said
    };
    const std::string video = "-f lavfi -i testsrc=size=160x120:rate=25 ";
    const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
    const Conversion conversions[] = {
        {"h264.mp4", video + "-t 2 -c:v libx264", "v:0", "h264", "H264", ""},
        {"hevc.mp4", video + "-t 2 -c:v libx265 -x265-params log-level=none", "v:0", "hevc", "H265", ""},
        {"aac.mp4", video + tone + "-t 2 -c:v mpeg4 -c:a aac -ac 2", "a:0", "pcm_f32le", "[3][0][0][0]",
         "decoded to 32-bit float PCM, 2 channels"},
        {"flac16.mkv", video + tone + "-t 2 -c:v mpeg4 -c:a flac", "a:0", "pcm_s16le", "[1][0][0][0]",
         "decoded to 16-bit PCM, 1 channel"},
        {"flac24_51.mkv",
         video + tone +
             "-t 2 -c:v mpeg4 -af 'pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0' -c:a flac -sample_fmt s32",
         "a:0", "pcm_s24le", "[1][0][0][0]", "decoded to 24-bit PCM, 6 channels"},
        {"s16be.mov", video + tone + "-t 2 -c:v mpeg4 -c:a pcm_s16be", "a:0", "pcm_s16le", "[1][0][0][0]",
         "byte-swapped to little-endian"},
        {"s24be.mov", video + tone + "-t 2 -c:v mpeg4 -c:a pcm_s24be", "a:0", "pcm_s24le", "[1][0][0][0]",
         "byte-swapped to little-endian"},
    };
    for (const Conversion& c : conversions) {
        SCOPED_TRACE(c.file);
        const std::string input = Input(c.file, c.make);
        const std::string output = (Scratch() / (std::string(c.file) + ".avi")).string();
        const Result r = Remux(Q(input) + " -o " + Q(output));
        ASSERT_EQ(r.rc, 0) << r.err;
        EXPECT_EQ(Probe(output, "stream=codec_name,codec_tag_string", "-select_streams " + c.stream),
                  c.codec + "," + c.tag + "\n");
        if (c.says.empty()) continue;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << "the summary says so: " << r.out;
        if (c.stream[0] != 'a') continue;
        // The samples are the input's, compared at 32 bits; the writer ends the audio with the video.
        const std::string pcm = " -map 0:a:0 -f s32le -";
        const std::string out = Sh("ffmpeg -nostdin -v error -i " + Q(output) + pcm).out;
        const std::string in = Sh("ffmpeg -nostdin -v error -i " + Q(input) + pcm).out;
        EXPECT_GT(out.size(), in.size() * 95 / 100);
        EXPECT_TRUE(out.size() <= in.size() && in.compare(0, out.size(), out) == 0) << "the samples differ";
    }
    // Said once on stderr too.
    const Result r = Remux(Q(Input("aac.mp4", "")) + " -o " + Q((Scratch() / "aac_again.avi").string()));
    size_t said = 0;
    for (size_t at = r.err.find("decoded to"); at != std::string::npos; at = r.err.find("decoded to", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << r.err;
}

TEST(Remux, FullDiskNamesThePathAndKeepsWhatWasWritten) {
    const Tmpfs disk(Scratch() / "fulldisk", 6 << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
    const std::string output = (disk.dir() / "full.avi").string();
    const Result r = Remux("--test-pattern 10 -o " + Q(output));
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find(output), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("disk"), std::string::npos) << r.err;
    const int packets = PacketCount(output, "v:0");
    EXPECT_GT(packets, 0) << "the frames written before the disk filled are readable";
}

TEST(Remux, InterruptFinalisesTheFile) {
    const std::string output = (Scratch() / "interrupted.avi").string();
    fs::remove(output);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(kTool.c_str(), kTool.c_str(), "--quiet", "-y", "--test-pattern", "600", "-o", output.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // Wait until frames are being written, then interrupt. The file is reserved up to 16 MiB ahead
    // of its data, so 40 MB on disk means at least 100 frames written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((!fs::exists(output) || fs::file_size(output) < 40'000'000) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(DecodeErrors(output), "");
    EXPECT_GT(PacketCount(output, "v:0"), 20);
    EXPECT_EQ(Probe(output, "format=format_name"), "avi\n");
}

// Raw 720p runs at about 70 MB/s: two seconds ahead would hold some 140 MB; the read-ahead is
// bounded by bytes as well, by what the writer needs (about 85 MiB peak here on a quiet machine;
// a writer slowed by a busy disk looks stalled and is read ahead for in steps; 205 MiB when only
// time bounds it).
TEST(Remux, HighRateInputKeepsMemoryBounded) {
    const std::string input = Input("raw720p.avi", "-f lavfi -i testsrc=size=1280x720:rate=25 -t 8 "
                                                   "-c:v rawvideo -pix_fmt bgr24");
    const std::string output = (Scratch() / "raw720p_out.avi").string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(kTool.c_str(), kTool.c_str(), "--quiet", "-y", input.c_str(), "-o", output.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(PacketCount(output, "v:0"), 200);
    fs::remove(output);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitized build's memory says nothing of the program's";
#endif
    EXPECT_LT(usage.ru_maxrss, 170 * 1024) << "peak resident size in KiB (about 205 MiB when only time bounds it)";
}

TEST(Remux, MainCommandRegistersTheModuleAndWritesATestPattern) {
    // What `./dev demo` does after building.
    const std::string registry = (Scratch() / "demo.reg").string();
    fs::remove(registry);
    const std::string env = "QARN_REGISTRY_FILE=" + Q(registry) + " ";
    const Result reg = Sh(env + Q(kRegsvr) + " " + Q(kModule));
    ASSERT_EQ(reg.rc, 0) << reg.out << reg.err;
    const std::string output = (Scratch() / "demo.avi").string();
    const Result r = Sh(env + Q(kTool) + " --quiet -y --test-pattern 3 -o " + Q(output));
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(PacketCount(output, "v:0"), 75);
    EXPECT_EQ(Probe(output, "stream=codec_type"), "video\naudio\n");
}

}  // namespace

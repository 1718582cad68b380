// What is left after the process dies or the disk fills: every chunk written stays readable,
// bit-identical to the input.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <mediacheck/MediaCheck.h>

namespace fs = std::filesystem;
using namespace mediacheck;

namespace {

const std::string kTool = std::string(QARN_TEST_BINARY_DIR) + "/src/tools/qarn-avimux/qarn-avimux";
constexpr int kPatternSeconds = 20;  // 500 frames of 230 kB and 20 s of PCM

fs::path Dir() { return Scratch("reliability"); }

// The generated pattern, written in full once: its packets are the input's packets.
const std::string& Reference() {
    static const std::string path = [] {
        const std::string p = (Dir() / "reference.avi").string();
        const Result r = Sh(Q(kTool) + " --quiet -y --test-pattern " + std::to_string(kPatternSeconds) + " -o " + Q(p));
        if (r.rc != 0) ADD_FAILURE() << "the reference could not be written: " << r.err;
        return p;
    }();
    return path;
}

bool IsPrefix(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// Checks a damaged or interrupted output against the reference; returns the video frames it holds.
size_t ExpectPrefixOfReference(const std::string& file) {
    const auto video = PacketHashes(file, "v:0");
    const auto reference_video = PacketHashes(Reference(), "v:0");
    EXPECT_TRUE(IsPrefix(video, reference_video)) << file << ": video packets differ from the input's";
    const std::string audio = StreamBytes(file, "a:0");
    const std::string reference_audio = StreamBytes(Reference(), "a:0");
    EXPECT_EQ(reference_audio.compare(0, audio.size(), audio), 0) << file << ": audio bytes differ from the input's";
    return video.size();
}

pid_t Start(const std::vector<std::string>& args) {
    const pid_t child = fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

TEST(KillNine, EveryCompleteChunkSurvivesAndCopyOrRemuxRepairsTheFile) {
    ASSERT_FALSE(Reference().empty());
    std::mt19937 random(20261222);  // the moments are random but the same in every run
    // The file is reserved up to 16 MiB ahead of its data, so moments start past that.
    std::uniform_int_distribution<long> moment_bytes(20'000'000, 100'000'000);
    for (int round = 0; round < 4; ++round) {
        const long kill_after = moment_bytes(random);
        const std::string output = (Dir() / ("killed" + std::to_string(round) + ".avi")).string();
        fs::remove(output);
        const pid_t child = Start({kTool, "--quiet", "--test-pattern", std::to_string(kPatternSeconds), "-o", output});
        ASSERT_GT(child, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::error_code ec;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto size = fs::file_size(output, ec);
            if (!ec && static_cast<long>(size) >= kill_after) break;
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);

        SCOPED_TRACE("killed after " + std::to_string(kill_after) + " bytes");
        // The chunk being written when the process died is not complete (a write is cut short by
        // SIGKILL); every chunk before it must be the input's to the byte.
        auto video = PacketHashes(output, "v:0");
        ASSERT_FALSE(video.empty());
        video.pop_back();
        EXPECT_TRUE(IsPrefix(video, PacketHashes(Reference(), "v:0"))) << output;
        std::string audio = StreamBytes(output, "a:0");
        const std::string reference_audio = StreamBytes(Reference(), "a:0");
        audio.resize(audio.size() > 8192 ? audio.size() - 8192 : 0);  // the last chunk, as above
        EXPECT_EQ(reference_audio.compare(0, audio.size(), audio), 0) << output;
        const std::string fixed = (Dir() / ("fixed" + std::to_string(round) + ".avi")).string();
        const Result copy = Sh("ffmpeg -nostdin -v error -y -i " + Q(output) + " -map 0 -c copy " + Q(fixed));
        EXPECT_EQ(copy.rc, 0) << copy.err;
        EXPECT_EQ(PacketHashes(fixed, "v:0"), PacketHashes(output, "v:0"));
        EXPECT_EQ(DecodeErrors(fixed), "");
        // Remuxing repairs it as well, in bounded time, with every frame and audio byte a reader finds.
        const std::string repaired = (Dir() / ("repaired" + std::to_string(round) + ".avi")).string();
        const Result remux =
            Sh("timeout -s KILL 120 " + Q(kTool) + " --quiet -y " + Q(output) + " -o " + Q(repaired));
        EXPECT_EQ(remux.rc, 0) << remux.err;
        EXPECT_EQ(PacketHashes(repaired, "v:0"), PacketHashes(output, "v:0"));
        EXPECT_EQ(StreamBytes(repaired, "a:0"), StreamBytes(output, "a:0"));
        EXPECT_EQ(DecodeErrors(repaired), "");
    }
}

// A filesystem of the test's own with exactly `free_bytes` left, mounted as root.
class SmallDisk {
public:
    SmallDisk(const std::string& kind, long long size_bytes) : dir_(Dir() / ("disk_" + kind)) {
        fs::create_directories(dir_);
        umount2(dir_.c_str(), MNT_DETACH);
        if (kind == "tmpfs") {
            mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", 0, ("size=" + std::to_string(size_bytes)).c_str()) == 0;
        } else {
            image_ = (Dir() / "disk.img").string();
            fs::remove(image_);
            const Result r = Sh("truncate -s " + std::to_string(size_bytes) + " " + Q(image_) +
                                " && mkfs.ext4 -q -F -m 0 " + Q(image_) + " && mount -o loop " + Q(image_) + " " +
                                Q(dir_.string()));
            mounted_ = r.rc == 0;
            why_ = r.err;
        }
    }
    ~SmallDisk() {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
        if (!image_.empty()) fs::remove(image_);
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    fs::path path(const std::string& name) const { return dir_ / name; }
    // Fills the disk until `leave` bytes are free.
    void LeaveFree(long long leave) {
        struct statvfs vfs {};
        statvfs(dir_.c_str(), &vfs);
        const long long free_now = static_cast<long long>(vfs.f_bavail * vfs.f_frsize);
        if (free_now > leave)
            Sh("fallocate -l " + std::to_string(free_now - leave) + " " + Q(path("filler").string()));
    }

private:
    fs::path dir_;
    std::string image_;
    bool mounted_ = false;
    std::string why_;
};

struct DiskCase {
    const char* kind;
    const char* moment;
    long long disk_bytes;
    int seconds;       // test pattern length
    double fill_at;    // fraction of the reference file's size left free
};

class FullDisk : public ::testing::TestWithParam<DiskCase> {};

TEST_P(FullDisk, IsReportedAndKeepsWhatWasWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a filesystem needs root";
    const DiskCase& c = GetParam();
    ASSERT_FALSE(Reference().empty());
    SmallDisk disk(c.kind, c.disk_bytes);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a " << c.kind << ": " << disk.why();
    const long long full_size = static_cast<long long>(fs::file_size(Reference())) * c.seconds / kPatternSeconds;
    disk.LeaveFree(static_cast<long long>(static_cast<double>(full_size) * c.fill_at));
    const std::string output = disk.path("out.avi").string();
    const Result r = Sh(Q(kTool) + " --quiet --test-pattern " + std::to_string(c.seconds) + " -o " + Q(output));
    EXPECT_EQ(r.rc, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(output), std::string::npos) << "the message names the file: " << r.err;
    EXPECT_NE(r.err.find("disk"), std::string::npos) << "the message says why: " << r.err;
    if (c.seconds == kPatternSeconds) {
        const size_t frames = ExpectPrefixOfReference(output);
        EXPECT_GT(frames, static_cast<size_t>(kPatternSeconds * 25 * c.fill_at * 0.8)) << r.err;
    } else {
        EXPECT_GT(PacketCount(output, "v:0"), 0);
    }
}

const DiskCase kDiskCases[] = {
    {"tmpfs", "first_segment", 64LL << 20, kPatternSeconds, 0.4},
    {"ext4", "first_segment", 96LL << 20, kPatternSeconds, 0.4},
    {"tmpfs", "finalisation", 256LL << 20, kPatternSeconds, 0.99995},
    {"ext4", "finalisation", 256LL << 20, kPatternSeconds, 0.99995},
    // A 2 GiB segment fills just past its rollover: 400 s of the pattern are about 2.3 GB.
    {"tmpfs", "segment_rollover", 2300LL << 20, 400, 0.93},
};

INSTANTIATE_TEST_SUITE_P(Points, FullDisk, ::testing::ValuesIn(kDiskCases), [](const auto& test) {
    return std::string(test.param.kind) + "_" + test.param.moment;
});

}  // namespace

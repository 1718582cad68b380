// A long run through a real graph: one video and four audio inputs, a million small samples in
// all, written into a file of two RIFF segments. Memory stays flat apart from the index entries
// the writer must keep, every audio input stays within one block of its ideal byte count at every
// chunk, and every packet is found again through the legacy and the OpenDML indexes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "GraphHarness.h"

namespace qarn::graphtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFrames = 200000;                // per input: a million samples in all
constexpr REFERENCE_TIME kNtscFrame = 333667;  // 29.97 frames per second: no audio format divides it

struct AudioInput {
    DWORD rate;
    WORD channels;
    WORD bits;
    std::vector<LONG> sizes;  // the upstream's sample sizes, repeated; never a whole frame
    BYTE fill;

    double BytesPerSecond() const { return double(rate) * channels * bits / 8; }
    DWORD Block() const { return DWORD(channels) * bits / 8; }
    double IdealPerFrame() const { return BytesPerSecond() * double(kNtscFrame) / 10000000.0; }
};

const std::vector<AudioInput>& Inputs() {
    static const std::vector<AudioInput> inputs = {
        {8000, 1, 16, {534}, 0x51},        // 533.87 bytes a frame, block 2
        {22050, 2, 16, {2944}, 0x52},      // 2942.94, block 4
        {11025, 1, 8, {368}, 0x53},        // 367.87, block 1
        {48000, 2, 16, {4, 12812}, 0x54},  // 6406.41, block 4: a tiny and a double sample in turn
    };
    return inputs;
}

uint64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * uint64_t(sysconf(_SC_PAGESIZE));
}

struct MemorySample {
    double frames;  // frames written when it was taken
    uint64_t resident;
};

// Takes the resident size every 100 ms with the writer's progress until stopped.
class MemorySampler {
public:
    explicit MemorySampler(WriterGraph& graph) : graph_(graph), thread_([this] { Run(); }) {}
    ~MemorySampler() { Stop(); }
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(lock_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    std::vector<MemorySample> samples() const { return samples_; }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(lock_);
        do {
            samples_.push_back({double(graph_.Position()) / double(kNtscFrame), ResidentBytes()});
        } while (!cv_.wait_for(lock, 100ms, [&] { return stop_; }));
    }
    WriterGraph& graph_;
    std::mutex lock_;
    std::condition_variable cv_;
    bool stop_ = false;                  // guarded by lock_
    std::vector<MemorySample> samples_;  // written by the sampler thread until joined
    std::thread thread_;
};

TEST(Soak, AMillionSamplesStayFlatInStepAndIndexed) {
    PushSourceConfig config;
    {
        OutputPinScript video;
        video.name = WSTR("Video");
        video.types = {MediaType::Video(32, 24, kNtscFrame, MEDIASUBTYPE_RGB32)};
        video.samples.resize(kFrames);
        for (int i = 0; i < kFrames; ++i) {
            ScriptedSample& s = video.samples[size_t(i)];
            s.size = 100 + i % 1000;
            s.fill = BYTE(i);
            s.start = i * kNtscFrame;
            s.stop = (i + 1) * kNtscFrame;
            s.sync_point = i % 30 == 0;
        }
        config.pins.push_back(std::move(video));
    }
    for (const AudioInput& in : Inputs()) {
        OutputPinScript audio;
        audio.name = WSTR("Audio");
        audio.types = {MediaType::AudioPcm(in.rate, in.channels, in.bits)};
        audio.samples.resize(kFrames);
        REFERENCE_TIME at = 0;
        for (int i = 0; i < kFrames; ++i) {
            ScriptedSample& s = audio.samples[size_t(i)];
            s.size = in.sizes[size_t(i) % in.sizes.size()];
            s.fill = in.fill;
            s.start = at;
            at += REFERENCE_TIME(double(s.size) / in.BytesPerSecond() * 1e7);
            s.stop = at;
        }
        config.pins.push_back(std::move(audio));
    }
    config.duration = config.stop_position = kFrames * kNtscFrame;

    const fs::path file = TestDir() / "soak.avi";
    WriterGraph graph;
    ASSERT_NO_FATAL_FAILURE(graph.Build(std::move(config), file));
    const auto started = std::chrono::steady_clock::now();
    std::vector<MemorySample> memory;
    {
        MemorySampler sampler(graph);
        ASSERT_TRUE(SUCCEEDED(graph.Run()));
        const GraphEvent end = graph.WaitForEnd(600000ms);
        sampler.Stop();
        memory = sampler.samples();
        ASSERT_EQ(EC_COMPLETE, end.code);
        EXPECT_EQ(S_OK, HRESULT(end.param1));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(S_OK, graph.Stop());

    // Memory: from a tenth of the run to its end only the index entries may grow: 16 bytes per
    // chunk in its stream's index and, within the first segment, 16 in the legacy index.
    const MemorySample* warm = nullptr;
    const MemorySample* last = nullptr;
    for (const MemorySample& m : memory) {
        if (!warm && m.frames >= kFrames / 10) warm = &m;
        if (m.frames <= kFrames) last = &m;
    }
    ASSERT_TRUE(warm && last && last->frames > warm->frames) << memory.size() << " memory samples";
    const double chunks = (last->frames - warm->frames) * 5;
    const double growth = double(last->resident) - double(warm->resident);
    const double allowed = 32 * chunks + 16.0 * (1 << 20);
    EXPECT_LE(growth, allowed) << "resident size grew by " << growth / (1 << 20) << " MiB over " << chunks
                               << " chunks";

    const FileVerdict v = Judge(file, 5, {.read_payloads = false, .probe = true});
    EXPECT_TRUE(v.finished) << Describe(v);
    EXPECT_EQ(2, v.segments) << Describe(v);
    ASSERT_EQ(5u, v.streams.size());
    EXPECT_EQ(size_t(kFrames), v.streams[0].sizes.size());
    EXPECT_EQ(kFrames, v.streams[0].readable) << Describe(v);
    uint64_t all_chunks = 0;
    for (const StreamVerdict& s : v.streams) {
        all_chunks += s.sizes.size();
        EXPECT_EQ(s.written_bytes(), s.readable_bytes) << s.chunk_id << ": " << Describe(v);
    }
    EXPECT_EQ(all_chunks, v.odml_entries) << "every chunk is reached through the OpenDML indexes";

    // Audio: one chunk a frame, each a whole number of blocks, the running total within one block
    // (plus the 0.3-byte tolerance) of the ideal at every chunk. The upstream gives a little more
    // than the video lasts, and all of it is written but what falls short of a last whole chunk.
    for (size_t a = 0; a < Inputs().size(); ++a) {
        const AudioInput& in = Inputs()[a];
        const StreamVerdict& s = v.streams[a + 1];
        uint64_t given = 0;
        for (int i = 0; i < kFrames; ++i) given += uint64_t(in.sizes[size_t(i) % in.sizes.size()]);
        EXPECT_GT(s.sizes.size(), size_t(kFrames)) << s.chunk_id;
        EXPECT_NEAR(double(s.sizes.size()), double(given) / in.IdealPerFrame(), 1.0) << s.chunk_id;
        double worst = 0;
        uint64_t total = 0;
        for (size_t k = 0; k < s.sizes.size(); ++k) {
            EXPECT_EQ(0u, s.sizes[k] % in.Block()) << s.chunk_id << " chunk " << k;
            total += s.sizes[k];
            worst = std::max(worst, std::fabs(double(total) - double(k + 1) * in.IdealPerFrame()));
        }
        EXPECT_LE(worst, in.Block() + 0.3) << s.chunk_id;
        EXPECT_LE(total, given) << s.chunk_id;
        EXPECT_LT(double(given - total), in.IdealPerFrame() + in.Block()) << s.chunk_id;
        std::printf("%s: %zu chunks, %llu bytes, ideal %.1f, worst drift %.3f bytes (block %u)\n",
                    s.chunk_id.c_str(), s.sizes.size(), static_cast<unsigned long long>(total),
                    double(s.sizes.size()) * in.IdealPerFrame(), worst, unsigned(in.Block()));
    }
    std::printf(
        "%.1f s, %llu bytes, %d segments, %llu chunks indexed; resident %.1f MiB at %.0f frames, "
        "%.1f MiB at %.0f frames (allowed growth %.1f MiB)\n",
        seconds, static_cast<unsigned long long>(fs::file_size(file)), v.segments,
        static_cast<unsigned long long>(v.odml_entries), double(warm->resident) / (1 << 20), warm->frames,
        double(last->resident) / (1 << 20), last->frames, allowed / (1 << 20));
    if (!HasFailure()) fs::remove(file);
}

}  // namespace
}  // namespace qarn::graphtest

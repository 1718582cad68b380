// Stop from the graph at chosen moments of a run: the call returns (no deadlock), the graph hears
// EC_USERABORT instead of EC_COMPLETE, and the file is finished with every chunk written readable.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "Expectations.h"

namespace qarn::graphtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kDeadline = 20000ms;
const std::vector<BYTE> kAudioFills = {0x41, 0x42};

PushSourceConfig Streams(int frames, const std::function<LONG(int)>& size_of = Bytes) {
    PushSourceConfig config;
    config.pins.push_back(VideoPin(VideoFrames(frames, size_of)));
    for (BYTE fill : kAudioFills) config.pins.push_back(AudioPin(AudioFrames(frames, fill)));
    // The writer reports its position only up to the upstream's stop position.
    config.duration = config.stop_position = frames * kFrame;
    return config;
}

bool PositionReaches(WriterGraph& graph, int frames) {
    return WaitUntil([&] { return graph.Position() >= frames * kFrame; }, kDeadline);
}

TEST(StopFromGraph, BeforeAnyInputDeliveredCreatesNoFile) {
    PushSourceConfig config = Streams(10);
    auto gate = std::make_shared<testfilters::Gate>();
    for (auto& pin : config.pins) pin.samples[0].wait_for = gate;
    const fs::path file = TestDir() / "movie.avi";
    WriterGraph graph;
    ASSERT_NO_FATAL_FAILURE(graph.Build(std::move(config), file));
    ASSERT_TRUE(SUCCEEDED(graph.Run()));

    EXPECT_EQ(S_OK, graph.Stop());
    ExpectUserAbort(graph);
    // The first file waits for a first sample of every input.
    EXPECT_FALSE(fs::exists(file));
}

// How many chunks of this id and size the file holds, read while it is still being written.
size_t ChunksOnDisk(const fs::path& file, const char (&id)[5], LONG size) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string header(id, 4);
    for (int shift = 0; shift < 32; shift += 8) header.push_back(char((ULONG(size) >> shift) & 0xff));
    size_t count = 0;
    for (size_t at = bytes.find(header); at != std::string::npos; at = bytes.find(header, at + 8)) ++count;
    return count;
}

// The video source pauses (a capture on hold, a stalled network): while the worker waits, everything
// it took is already in the file, none of it held back in the writer's memory; Stop then finishes it.
TEST(StopFromGraph, WhileTheWorkerWaitsForTheVideo) {
    PushSourceConfig config = Streams(50);
    auto gate = std::make_shared<testfilters::Gate>();
    config.pins[0].samples[25].wait_for = gate;  // never opened: Stop wakes it
    const fs::path file = TestDir() / "movie.avi";
    WriterGraph graph;
    ASSERT_NO_FATAL_FAILURE(graph.Build(std::move(config), file));
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    ASSERT_TRUE(PositionReaches(graph, 25));
    EXPECT_TRUE(WaitUntil([&] { return ChunksOnDisk(file, "00db", Bytes(0)) == 25; }, kDeadline))
        << ChunksOnDisk(file, "00db", Bytes(0)) << " of 25 frames in the file while the worker waits";
    EXPECT_TRUE(WaitUntil([&] { return ChunksOnDisk(file, "01wb", kAudioFrameBytes) >= 24; }, kDeadline))
        << ChunksOnDisk(file, "01wb", kAudioFrameBytes) << " of at least 24 audio chunks in the file";

    EXPECT_EQ(S_OK, graph.Stop());
    ExpectUserAbort(graph);
    const FileVerdict v = Judge(file, 3);
    ExpectIntact(v, 0, Bytes, kAudioFills);
    ASSERT_EQ(3u, v.streams.size());
    EXPECT_EQ(25u, v.streams[0].sizes.size()) << Describe(v);
    // The round of frame 24 may have been cut short before its audio.
    for (size_t s = 1; s < 3; ++s) {
        EXPECT_GE(v.streams[s].sizes.size(), 24u) << Describe(v);
        EXPECT_LE(v.streams[s].sizes.size(), 25u) << Describe(v);
    }
}

// The worker waits for audio while the video input's Receive is blocked on its full queue: Stop
// must release both, and the counts are exact.
TEST(StopFromGraph, WhileTheWorkerWaitsForAudioAndTheVideoReceiveIsBlocked) {
    PushSourceConfig config = Streams(3000);
    auto gate = std::make_shared<testfilters::Gate>();
    config.pins[1].samples[10].wait_for = gate;
    const fs::path file = TestDir() / "movie.avi";
    WriterGraph graph;
    ASSERT_NO_FATAL_FAILURE(graph.Build(std::move(config), file));
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    // 11 frames taken by the worker, 2048 queued behind them, and the next Receive begun: it
    // blocks, or the stop refuses it (before that call, Stop would find no Receive to release).
    ASSERT_TRUE(WaitUntil([&] { return graph.source()->Report(0).receive_calls > 11 + 2048; }, kDeadline));
    ASSERT_TRUE(PositionReaches(graph, 11));

    EXPECT_EQ(S_OK, graph.Stop());
    ExpectUserAbort(graph);
    const testfilters::DeliveryReport video = graph.source()->Report(0);
    ASSERT_FALSE(video.receive_results.empty());
    EXPECT_EQ(S_FALSE, video.receive_results.back()) << "the blocked Receive is refused when the input stops";
    EXPECT_LT(video.receive_results.size(), 3000u);

    const FileVerdict v = Judge(file, 3);
    ExpectIntact(v, 0, Bytes, kAudioFills);
    ASSERT_EQ(3u, v.streams.size());
    EXPECT_EQ(11u, v.streams[0].sizes.size()) << Describe(v);
    EXPECT_EQ(10u, v.streams[1].sizes.size()) << Describe(v);
    EXPECT_GE(v.streams[2].sizes.size(), 10u) << Describe(v);
    EXPECT_LE(v.streams[2].sizes.size(), 11u) << Describe(v);
}

TEST(StopFromGraph, WhileSamplesFlow) {
    constexpr int kFrames = 20000;
    auto small = [](int i) { return LONG(200 + i % 300); };
    PushSourceConfig config = Streams(kFrames, small);
    // Whatever the timing, the run cannot complete before Stop.
    auto gate = std::make_shared<testfilters::Gate>();
    config.pins[0].samples.back().wait_for = gate;
    const fs::path file = TestDir() / "movie.avi";
    WriterGraph graph;
    ASSERT_NO_FATAL_FAILURE(graph.Build(std::move(config), file));
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    ASSERT_TRUE(PositionReaches(graph, 500));

    EXPECT_EQ(S_OK, graph.Stop());
    ExpectUserAbort(graph);
    const FileVerdict v = Judge(file, 3);
    ExpectIntact(v, 0, small, kAudioFills);
    ASSERT_EQ(3u, v.streams.size());
    EXPECT_GE(v.streams[0].sizes.size(), 500u) << Describe(v);
    EXPECT_LT(v.streams[0].sizes.size(), size_t(kFrames)) << Describe(v);
    std::printf("stopped while flowing: %zu of %d frames written, %d readable\n", v.streams[0].sizes.size(),
                kFrames, v.streams[0].readable);
}

// Splits every seven frames or so (about 26 kB a round). Held: the video waits at frame 12, so
// the worker sits in the second part; free: Stop follows the first numbered part it sees, while
// parts keep changing every few milliseconds.
class StopAroundASplit : public ::testing::TestWithParam<bool> {};

void StopAroundASplitOnce(bool held, const fs::path& dir) {
    constexpr int kFrames = 400;
    const fs::path file = dir / "movie.avi";
    PushSourceConfig config = Streams(kFrames);
    auto gate = std::make_shared<testfilters::Gate>();
    if (held) config.pins[0].samples[12].wait_for = gate;
    WriterGraph graph;
    ASSERT_NO_FATAL_FAILURE(graph.Build(std::move(config), file, 200000));
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    const wstring base = from_utf8(file.string());
    const wstring second = from_utf8((dir / "movie[00001].avi").string());
    ASSERT_TRUE(WaitUntil(
        [&] {
            const wstring name = graph.CurrentFileName();
            return held ? name == second && graph.Position() >= 12 * kFrame : !name.empty() && name != base;
        },
        kDeadline));

    EXPECT_EQ(S_OK, graph.Stop());
    ExpectUserAbort(graph);

    std::vector<fs::path> parts = {file};
    for (int i = 1;; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "movie[%05d].avi", i);
        if (!fs::exists(dir / name)) break;
        parts.push_back(dir / name);
    }
    std::string listing;
    for (const auto& entry : fs::directory_iterator(dir)) listing += entry.path().filename().string() + " ";
    SCOPED_TRACE("files: " + listing);
    ASSERT_GE(parts.size(), 2u);
    if (held) {
        EXPECT_EQ(2u, parts.size());
    }
    int frames = 0;
    for (const fs::path& part : parts) {
        SCOPED_TRACE(part.string());
        const FileVerdict v = Judge(part, 3);
        ExpectIntact(v, frames, Bytes, kAudioFills);
        if (v.streams.empty()) continue;
        frames += int(v.streams[0].sizes.size());
        if (held) std::printf("%s: %s\n", part.filename().c_str(), Describe(v).c_str());
    }
    if (held) {
        EXPECT_EQ(12, frames);
    }
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, kFrames);
}

// Free runs are repeated: a sample whose copy was in progress when Stop emptied the queue once
// slipped in behind the purge and was written after a gap of discarded frames.
TEST_P(StopAroundASplit, FinishesEveryPart) {
    const bool held = GetParam();
    const fs::path dir = TestDir();
    for (int run = 0; run < (held ? 1 : 20) && !HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const fs::path run_dir = dir / std::to_string(run);
        fs::create_directories(run_dir);
        StopAroundASplitOnce(held, run_dir);
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, StopAroundASplit, ::testing::Values(true, false), [](const auto& param_info) {
    return std::string(param_info.param ? "Held" : "Free");
});

// As close to finalisation as the graph lets a test get: every input has ended (or the last frame
// is written) and the worker is draining or closing the file when Stop comes. Either the run
// completed first (EC_COMPLETE, everything written) or Stop cut it (EC_USERABORT); never both,
// never neither, and the file is finished either way.
struct FinalisationCase {
    const char* name;
    int frames;
    bool after_last_frame;  // else right after the end of stream of every input
};

class StopDuringFinalisation : public ::testing::TestWithParam<FinalisationCase> {};

TEST_P(StopDuringFinalisation, EndsEitherWayWithAFinishedFile) {
    const FinalisationCase& c = GetParam();
    const fs::path file = TestDir() / "movie.avi";
    WriterGraph graph;
    auto small = [](int i) { return LONG(100 + i % 50); };
    ASSERT_NO_FATAL_FAILURE(graph.Build(Streams(c.frames, small), file));
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    if (c.after_last_frame) {
        ASSERT_TRUE(PositionReaches(graph, c.frames));
    } else {
        for (size_t pin = 0; pin < 3; ++pin) ASSERT_TRUE(graph.source()->WaitUntilDone(pin, kDeadline));
    }

    EXPECT_EQ(S_OK, graph.Stop());
    graph.TakeEvents();
    const int completes = graph.Seen(EC_COMPLETE);
    const int aborts = graph.Seen(EC_USERABORT);
    EXPECT_EQ(1, completes + aborts) << completes << " EC_COMPLETE, " << aborts << " EC_USERABORT";
    EXPECT_EQ(0, graph.Seen(EC_ERRORABORT));

    const FileVerdict v = Judge(file, 3);
    ExpectIntact(v, 0, small, kAudioFills);
    ASSERT_EQ(3u, v.streams.size());
    if (completes || c.after_last_frame) {
        EXPECT_EQ(size_t(c.frames), v.streams[0].sizes.size()) << Describe(v);
    }
    std::printf("%s: %s, %s\n", c.name, completes ? "EC_COMPLETE" : "EC_USERABORT", Describe(v).c_str());
    if (!HasFailure()) fs::remove(file);  // a few hundred MB; kept only to look at a failure
}

INSTANTIATE_TEST_SUITE_P(Moments, StopDuringFinalisation,
                         ::testing::Values(FinalisationCase{"AfterEndOfStream", 3000, false},
                                           FinalisationCase{"AfterEndOfStreamLong", 20000, false},
                                           FinalisationCase{"AfterLastFrame", 3000, true},
                                           FinalisationCase{"AfterLastFrameLong", 20000, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace qarn::graphtest

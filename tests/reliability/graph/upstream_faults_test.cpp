// Upstream faults through a real graph: samples without times, empty samples, sizes from one byte
// to megabytes, inputs that end early or never deliver, an upstream that gives up and raises
// EC_ERRORABORT, and samples the writer refuses. The run ends as documented and the file is
// finished and readable with exactly the chunks the writer wrote.
#include <gtest/gtest.h>
#include <testfakes/FakeMediaSample.h>

#include "Expectations.h"

namespace qarn::graphtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFrames = 50;
const std::vector<BYTE> kAudioFills = {0x41, 0x42};

PushSourceConfig Streams(int frames) {
    PushSourceConfig config;
    config.pins.push_back(VideoPin(VideoFrames(frames, Bytes)));
    for (BYTE fill : kAudioFills) config.pins.push_back(AudioPin(AudioFrames(frames, fill)));
    return config;
}

// The video sizes a case ends up with, read back from its script.
std::function<LONG(int)> SizesOf(const std::vector<ScriptedSample>& video) {
    std::vector<LONG> sizes;
    for (const ScriptedSample& s : video) sizes.push_back(s.size);
    return [sizes](int i) { return size_t(i) < sizes.size() ? sizes[size_t(i)] : -1; };
}

LONG AudioBytes(const OutputPinScript& pin) {
    LONG total = 0;
    for (const ScriptedSample& s : pin.samples) total += s.size;
    return total;
}

struct UpstreamCase {
    const char* name;
    std::function<void(PushSourceConfig&)> fault;
};

class UpstreamFault : public ::testing::TestWithParam<UpstreamCase> {};

// Every case completes: EC_COMPLETE with S_OK once, no failure recorded, every scripted video
// frame in the file, and each audio input written in one-frame chunks (7056 bytes at 25 frames per
// second) for as long as it lasted, also after the last video frame.
TEST_P(UpstreamFault, CompletesWithEveryFrameReadable) {
    PushSourceConfig config = Streams(kFrames);
    GetParam().fault(config);
    const auto size_of = SizesOf(config.pins[0].samples);
    const size_t video_frames = config.pins[0].samples.size();
    std::vector<size_t> audio_chunks;
    for (size_t a = 1; a < config.pins.size(); ++a)
        audio_chunks.push_back(size_t(AudioBytes(config.pins[a]) / kAudioFrameBytes));

    const fs::path file = TestDir() / "movie.avi";
    WriterGraph graph;
    ASSERT_NO_FATAL_FAILURE(graph.Build(std::move(config), file));
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    const GraphEvent end = graph.WaitForEnd(60000ms);
    EXPECT_EQ(EC_COMPLETE, end.code);
    EXPECT_EQ(S_OK, HRESULT(end.param1));
    EXPECT_EQ(S_OK, graph.Stop());
    graph.TakeEvents();
    EXPECT_EQ(1, graph.Seen(EC_COMPLETE));
    EXPECT_EQ(0, graph.Seen(EC_USERABORT));
    HRESULT code = E_FAIL;
    std::string text;
    EXPECT_EQ(S_FALSE, graph.LastRunError(&code, &text)) << text;

    const FileVerdict v = Judge(file, 3);
    ExpectIntact(v, 0, size_of, kAudioFills);
    ASSERT_EQ(3u, v.streams.size());
    EXPECT_EQ(video_frames, v.streams[0].sizes.size()) << Describe(v);
    for (size_t a = 0; a < audio_chunks.size(); ++a) {
        EXPECT_EQ(audio_chunks[a], v.streams[a + 1].sizes.size()) << "audio " << a << ": " << Describe(v);
        for (uint32_t size : v.streams[a + 1].sizes) EXPECT_EQ(uint32_t(kAudioFrameBytes), size);
    }
    std::printf("%s: %s\n", GetParam().name, Describe(v).c_str());
}

void NoTimes(PushSourceConfig& config) {
    for (auto& pin : config.pins)
        for (ScriptedSample& s : pin.samples) s.start = s.stop = std::nullopt;
}
void StartWithoutStop(PushSourceConfig& config) {
    for (auto& pin : config.pins)
        for (ScriptedSample& s : pin.samples) s.stop = std::nullopt;
}
void TimesGoingBackwards(PushSourceConfig& config) {
    for (auto& pin : config.pins)
        for (ScriptedSample& s : pin.samples) {
            s.start = -*s.start;
            s.stop = *s.start - 1;
        }
}
void EmptySamples(PushSourceConfig& config) {
    config.pins[0].samples[10].size = 0;
    config.pins[0].samples[11].size = 0;
    config.pins[1].samples[10].size = 0;
    config.pins[2].samples[0].size = 0;  // before the first data
}
void WildSizes(PushSourceConfig& config) {
    const LONG video[] = {1, 3 << 20, 7, (5 << 20) + 3, 2, 64, 12288, 1 << 20};
    for (size_t i = 0; i < config.pins[0].samples.size(); ++i) config.pins[0].samples[i].size = video[i % 8];
    const LONG audio[] = {1, 3, 4 << 20, 7056, 2, (2 << 20) + 1, 5, 17};
    for (size_t i = 0; i < config.pins[1].samples.size(); ++i) config.pins[1].samples[i].size = audio[i % 8];
    // The second input: one huge sample, then nothing but single bytes.
    config.pins[2].samples[0].size = 40 * kAudioFrameBytes;
    for (size_t i = 1; i < config.pins[2].samples.size(); ++i) config.pins[2].samples[i].size = 1;
}
void AudioEndsEarly(PushSourceConfig& config) {
    config.pins[1].samples.resize(10);
}
void VideoEndsEarly(PushSourceConfig& config) {
    config.pins[0].samples.resize(10);
}
void AudioNeverDelivers(PushSourceConfig& config) {
    config.pins[2].samples.clear();
}
void EveryInputEndsEarly(PushSourceConfig& config) {
    config.pins[0].samples.resize(30);
    config.pins[1].samples.resize(5);
    config.pins[2].samples.resize(20);
}

INSTANTIATE_TEST_SUITE_P(Scripts, UpstreamFault,
                         ::testing::Values(UpstreamCase{"NoTimes", NoTimes},
                                           UpstreamCase{"StartWithoutStop", StartWithoutStop},
                                           UpstreamCase{"TimesGoingBackwards", TimesGoingBackwards},
                                           UpstreamCase{"EmptySamples", EmptySamples},
                                           UpstreamCase{"WildSizes", WildSizes},
                                           UpstreamCase{"AudioEndsEarly", AudioEndsEarly},
                                           UpstreamCase{"VideoEndsEarly", VideoEndsEarly},
                                           UpstreamCase{"AudioNeverDelivers", AudioNeverDelivers},
                                           UpstreamCase{"EveryInputEndsEarly", EveryInputEndsEarly}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The upstream gives up part-way: its video stops without end of stream and it raises
// EC_ERRORABORT through the graph. The application stops the graph; the writer, waiting for the
// video, ends with EC_USERABORT and a finished file of everything delivered.
TEST(UpstreamGivesUp, ErrorAbortThenStopFinishesTheFile) {
    PushSourceConfig config = Streams(kFrames);
    config.pins[0].samples.resize(20);
    config.pins[0].end_of_stream = false;
    config.duration = config.stop_position = kFrames * kFrame;
    const fs::path file = TestDir() / "movie.avi";
    WriterGraph graph;
    ASSERT_NO_FATAL_FAILURE(graph.Build(std::move(config), file));
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    ASSERT_TRUE(graph.source()->WaitUntilDone(0, 20000ms));
    // It gives up once the writer is waiting for more (Stop drops what is still queued).
    ASSERT_TRUE(WaitUntil([&] { return graph.Position() >= 20 * kFrame; }, 20000ms));

    com_ptr<IMediaEventSink> sink;
    ASSERT_EQ(S_OK, com_ptr<IGraphBuilder>(graph.graph()).query(IID_IMediaEventSink, sink));
    ASSERT_EQ(S_OK, sink->Notify(EC_ERRORABORT, LONG_PTR(VFW_E_TIMEOUT), 0));
    const GraphEvent end = graph.WaitForEnd(20000ms);
    ASSERT_EQ(EC_ERRORABORT, end.code);
    EXPECT_EQ(VFW_E_TIMEOUT, HRESULT(end.param1));

    EXPECT_EQ(S_OK, graph.Stop());
    graph.TakeEvents();
    EXPECT_EQ(1, graph.Seen(EC_USERABORT));
    EXPECT_EQ(0, graph.Seen(EC_COMPLETE));
    HRESULT code = E_FAIL;
    std::string text;
    EXPECT_EQ(S_FALSE, graph.LastRunError(&code, &text)) << "the writer itself did not fail: " << text;

    const FileVerdict v = Judge(file, 3);
    ExpectIntact(v, 0, Bytes, kAudioFills);
    ASSERT_EQ(3u, v.streams.size());
    EXPECT_EQ(20u, v.streams[0].sizes.size()) << Describe(v);
    // The position moves when a round's video is written; that round's audio may still be queued
    // when Stop comes, and Stop drops what is queued.
    for (size_t a = 1; a <= 2; ++a) {
        EXPECT_GE(v.streams[a].sizes.size(), 19u) << Describe(v);
        EXPECT_LE(v.streams[a].sizes.size(), 20u) << Describe(v);
    }
}

// Downstream of the queues the file cannot be created: the worker ends with the failure, which
// the graph hears through EC_COMPLETE and the filter keeps with its text. The upstream, no longer
// drained, blocks on a full queue until Stop releases it.
TEST(WriterFails, FileThatCannotBeCreatedEndsTheRunAndStopStillReturns) {
    PushSourceConfig config = Streams(3000);
    const fs::path file = TestDir() / "no such folder" / "movie.avi";
    WriterGraph graph;
    ASSERT_NO_FATAL_FAILURE(graph.Build(std::move(config), file));
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    const GraphEvent end = graph.WaitForEnd(20000ms);
    EXPECT_EQ(EC_COMPLETE, end.code);
    EXPECT_TRUE(FAILED(HRESULT(end.param1))) << std::hex << end.param1;
    HRESULT code = S_OK;
    std::string text;
    EXPECT_EQ(S_OK, graph.LastRunError(&code, &text));
    EXPECT_EQ(HRESULT(end.param1), code);
    EXPECT_FALSE(text.empty());
    std::printf("the user sees 0x%08X: %s\n", static_cast<unsigned>(code), text.c_str());
    ASSERT_TRUE(WaitUntil([&] { return graph.source()->Report(0).receive_results.size() > 2048; }, 20000ms));

    EXPECT_EQ(S_OK, graph.Stop());
    EXPECT_EQ(0, graph.Seen(EC_USERABORT));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(S_FALSE, graph.source()->Report(0).receive_results.back());
}

enum class Fault { PointerFails, NullPointer, NegativeLength, LengthPastBuffer };

// A media sample as a faulty upstream might hand it over.
IMediaSample* FaultySample(Fault fault) {
    testfakes::FakeMediaSample* sample = testfakes::FakeMediaSample::New(std::vector<BYTE>(64));
    sample->SetTimes(0, kFrame);
    sample->sync = true;
    switch (fault) {
        case Fault::PointerFails:
            sample->pointerResult = E_UNEXPECTED;
            break;
        case Fault::NullPointer:
            sample->nullPointer = true;
            break;
        case Fault::NegativeLength:
            sample->actualLength = -100;
            break;
        case Fault::LengthPastBuffer:
            sample->actualLength = 256 << 20;
            break;  // far more than it holds
    }
    return sample;
}

struct RefusedCase {
    const char* name;
    size_t pin;  // 0 video, 1 audio
    Fault fault;
    HRESULT receive;  // what the writer's Receive answers
};

class RefusedSample : public ::testing::TestWithParam<RefusedCase> {};

// The faulty sample arrives between the scripted ones; the writer refuses what it cannot copy
// (or drops an audio sample that carries no data), the run goes on and completes, and nothing of
// the faulty sample reaches the file.
TEST_P(RefusedSample, IsLeftOutAndTheRunCompletes) {
    const RefusedCase& c = GetParam();
    PushSourceConfig config = Streams(kFrames);
    auto gate = std::make_shared<testfilters::Gate>();
    for (auto& pin : config.pins) pin.samples[20].wait_for = gate;
    const fs::path file = TestDir() / "movie.avi";
    WriterGraph graph;
    ASSERT_NO_FATAL_FAILURE(graph.Build(std::move(config), file));
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    for (size_t pin = 0; pin < 3; ++pin)
        ASSERT_TRUE(
            WaitUntil([&] { return graph.source()->Report(pin).receive_results.size() == 20; }, 20000ms));

    com_ptr<IMemInputPin> input;
    ASSERT_EQ(S_OK, com_ptr<IPin>(graph.WriterPin(c.pin)).query(IID_IMemInputPin, input));
    IMediaSample* faulty = FaultySample(c.fault);
    EXPECT_EQ(c.receive, input->Receive(faulty));
    faulty->Release();
    gate->Open();

    const GraphEvent end = graph.WaitForEnd(60000ms);
    EXPECT_EQ(EC_COMPLETE, end.code);
    EXPECT_EQ(S_OK, HRESULT(end.param1));
    EXPECT_EQ(S_OK, graph.Stop());

    const FileVerdict v = Judge(file, 3);
    ExpectIntact(v, 0, Bytes, kAudioFills);
    ASSERT_EQ(3u, v.streams.size());
    EXPECT_EQ(size_t(kFrames), v.streams[0].sizes.size()) << Describe(v);
    EXPECT_EQ(size_t(kFrames), v.streams[1].sizes.size()) << Describe(v);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedSample,
    ::testing::Values(RefusedCase{"VideoPointerFails", 0, Fault::PointerFails, E_FAIL},
                      RefusedCase{"VideoNullPointer", 0, Fault::NullPointer, E_FAIL},
                      RefusedCase{"VideoNegativeLength", 0, Fault::NegativeLength, E_FAIL},
                      RefusedCase{"AudioPointerFails", 1, Fault::PointerFails, E_FAIL},
                      RefusedCase{"AudioNullPointer", 1, Fault::NullPointer, E_FAIL},
                      RefusedCase{"AudioNegativeLength", 1, Fault::NegativeLength, S_OK},
                      RefusedCase{"VideoLengthPastBuffer", 0, Fault::LengthPastBuffer, E_FAIL},
                      RefusedCase{"AudioLengthPastBuffer", 1, Fault::LengthPastBuffer, E_FAIL}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace qarn::graphtest

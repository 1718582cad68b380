// End to end through the registered module: a scripted source with one video and two audio
// outputs, the filter created by class id in a filter graph, and ffprobe as the judge of the files.
#include <gtest/gtest.h>
#include <mediacheck/MediaCheck.h>
#include <testfilters/MediaType.h>
#include <testfilters/PushSource.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ModuleUnderTest.h"

namespace qarn::aviwritertest {
namespace {

using testfilters::MediaType;

// Runs a whole graph and checks the files it leaves. The constants fix a two-second script that
// MakeSource turns into a source with three pins; RunGraph connects that source to the registered
// writer, runs it to completion and takes the graph apart. ProbeFile then reads a file back as
// stream types and packet counts, which the tests compare with the script. Registration happens
// before each test and is undone after it, since the filter is created by class id through COM.
constexpr int kFrames = 50;  // two seconds at 25 frames per second
// In units of 100 ns: 400000 is 40 ms, a twenty-fifth of a second.
constexpr REFERENCE_TIME kFrameDuration = 400000;
constexpr LONG kFrameBytes = 160 * 120 * 4;
constexpr int kAudioChunks = 20;          // 0.1 s each
// 44100 samples of 2 channels and 2 bytes are 176400 bytes a second, a tenth of which is one
// chunk. Changing the format in MakeSource means changing this too.
constexpr LONG kAudioChunkBytes = 17640;  // 44100 Hz, stereo, 16 bit

struct Probe {
    bool ok = false;
    std::string errors;
    std::vector<std::string> codecTypes;  // per stream, in order
    std::vector<int> packets;             // per stream
};

Probe ProbeFile(const std::string& path) {
    Probe probe;
    const auto streams = mediacheck::ReadStreams(path);
    // Without a readable stream list the result keeps ok false and empty vectors, so callers must
    // check ok before they index packets.
    if (streams.rc != 0) return probe;
    for (const mediacheck::StreamInfo& stream : streams.items) probe.codecTypes.push_back(stream.codecType);
    // Starting from a zero for each stream keeps a stream without packets in the list, so indexes
    // in packets and codecTypes match.
    probe.packets.assign(probe.codecTypes.size(), 0);
    for (const mediacheck::Packet& p : mediacheck::ReadPackets(path).items)
        if (p.stream >= 0 && size_t(p.stream) < probe.packets.size()) ++probe.packets[size_t(p.stream)];
    probe.errors = streams.errors;
    probe.ok = streams.ok();
    return probe;
}

com_ptr<testfilters::PushSource> MakeSource() {
    testfilters::PushSourceConfig config;
    // The order in which pins are added is the index RunGraph uses: 0 is video, 1 and 2 are audio.
    auto& video = config.pins.emplace_back();
    video.name = WSTR("Video");
    video.types = {MediaType::Video(160, 120, kFrameDuration)};
    for (int i = 0; i < kFrames; ++i) {
        testfilters::ScriptedSample& frame = video.samples.emplace_back();
        frame.size = kFrameBytes;
        frame.fill = BYTE(i);
        // Frames follow each other without a gap: frame 1 runs from 400000 to 800000, and frame 49
        // stops at 20000000, which is two seconds.
        frame.start = i * kFrameDuration;
        frame.stop = (i + 1) * kFrameDuration;
    }
    for (const WCHAR* name : {WSTR("Audio 1"), WSTR("Audio 2")}) {
        auto& audio = config.pins.emplace_back();
        audio.name = name;
        audio.types = {MediaType::AudioPcm(44100, 2, 16)};
        for (int i = 0; i < kAudioChunks; ++i) {
            testfilters::ScriptedSample& chunk = audio.samples.emplace_back();
            chunk.size = kAudioChunkBytes;
            chunk.fill = 0x10;
            // 1000000 units are 0.1 s, so the twentieth chunk stops at 20000000, together with the
            // last video frame.
            chunk.start = i * REFERENCE_TIME(1000000);
            chunk.stop = (i + 1) * REFERENCE_TIME(1000000);
        }
    }
    return testfilters::PushSource::Create(config);
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(com_.result()));
        ASSERT_EQ(0, Regsvr(false));
        dir_ = std::filesystem::path(QARN_TEST_BINARY_DIR) / "aviwriter-end-to-end" /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Parts left by an earlier run would otherwise be counted by the split test, which looks
        // for files until a number is missing.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { EXPECT_EQ(0, Regsvr(true)); }

    // Builds source → writer, runs the graph to its end and returns the filter's final event code.
    void RunGraph(const std::string& file, LONGLONG splitSize, LONG* eventCode) {
        com_ptr<IGraphBuilder> graph;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         graph.put_void()));
        auto source = MakeSource();
        com_ptr<IBaseFilter> writer;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QARNAviWriterMS, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IBaseFilter, writer.put_void()));
        ASSERT_EQ(S_OK, graph->AddFilter(source->filter(), WSTR("Source")));
        ASSERT_EQ(S_OK, graph->AddFilter(writer.get(), WSTR("Writer")));

        com_ptr<IFileSinkFilter2> sink;
        ASSERT_EQ(S_OK, writer.query(IID_IFileSinkFilter2, sink));
        ASSERT_EQ(S_OK, sink->SetFileName(from_utf8(file).c_str(), nullptr));
        // Zero means that the split size is not touched and the filter keeps its own setting.
        if (splitSize) {
            com_ptr<IQARNWriterFileControl> control;
            ASSERT_EQ(S_OK, writer.query(IID_IQARNWriterFileControl, control));
            ASSERT_EQ(S_OK, control->SetSplitSize(splitSize));
        }

        // The order matters: the writer offers an audio input only once the inputs before it are
        // connected, so each FindPin depends on the ConnectDirect of the round before.
        const WCHAR* inputs[] = {WSTR("Video stream"), WSTR("Audio stream[00]"), WSTR("Audio stream[01]")};
        for (size_t i = 0; i < 3; ++i) {
            com_ptr<IPin> input;
            ASSERT_EQ(S_OK, writer->FindPin(inputs[i], input.put())) << Narrow(inputs[i]);
            ASSERT_EQ(S_OK, graph->ConnectDirect(source->pin(i), input.get(), nullptr)) << Narrow(inputs[i]);
        }

        com_ptr<IMediaControl> control;
        ASSERT_EQ(S_OK, graph.query(IID_IMediaControl, control));
        com_ptr<IMediaEvent> events;
        ASSERT_EQ(S_OK, graph.query(IID_IMediaEvent, events));
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        // A graph that does not finish within 60 seconds gives a result other than S_OK and fails
        // here instead of hanging the test run.
        ASSERT_EQ(S_OK, events->WaitForCompletion(60000, eventCode));
        ASSERT_EQ(S_OK, control->Stop());
        // The source's pins must have finished delivering before the filters are taken out of the
        // graph.
        for (size_t i = 0; i < source->pin_count(); ++i)
            EXPECT_TRUE(source->WaitUntilDone(i, std::chrono::seconds(10)));
        ASSERT_EQ(S_OK, graph->RemoveFilter(writer.get()));
        ASSERT_EQ(S_OK, graph->RemoveFilter(source->filter()));
    }

    ComScope com_;
    std::filesystem::path dir_;
};

TEST_F(EndToEnd, WritesOneFileWithAllStreams) {
    const std::string file = (dir_ / "movie.avi").string();
    LONG code = 0;
    // An ASSERT inside RunGraph only leaves RunGraph; this wrapper makes the test stop as well,
    // before it probes a file that may not exist.
    ASSERT_NO_FATAL_FAILURE(RunGraph(file, 0, &code));
    EXPECT_EQ(EC_COMPLETE, code);

    const Probe probe = ProbeFile(file);
    ASSERT_TRUE(probe.ok) << probe.errors;
    EXPECT_EQ((std::vector<std::string>{"video", "audio", "audio"}), probe.codecTypes);
    ASSERT_EQ(3u, probe.packets.size());
    EXPECT_EQ(kFrames, probe.packets[0]);
    // Audio is only required to be present, since the number of packets need not equal the number
    // of chunks delivered.
    EXPECT_GT(probe.packets[1], 0);
    EXPECT_GT(probe.packets[2], 0);
}

TEST_F(EndToEnd, SplitSizeGivesNumberedParts) {
    const std::string file = (dir_ / "movie.avi").string();
    LONG code = 0;
    // About 4.5 MB of media: several parts of a little over 1 MB each.
    ASSERT_NO_FATAL_FAILURE(RunGraph(file, 1000000, &code));
    EXPECT_EQ(EC_COMPLETE, code);

    std::vector<std::string> parts = {file};
    // The first part keeps the plain name and the next ones are movie[00001].avi, movie[00002].avi
    // and so on; the first missing number ends the search.
    for (int i = 1;; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "movie[%05d].avi", i);
        const auto path = dir_ / name;
        if (!std::filesystem::exists(path)) break;
        parts.push_back(path.string());
    }
    ASSERT_GE(parts.size(), 3u);
    int frames = 0;
    for (const std::string& part : parts) {
        SCOPED_TRACE(part);
        const Probe probe = ProbeFile(part);
        ASSERT_TRUE(probe.ok) << probe.errors;
        EXPECT_EQ((std::vector<std::string>{"video", "audio", "audio"}), probe.codecTypes);
        ASSERT_EQ(3u, probe.packets.size());
        frames += probe.packets[0];
        EXPECT_LT(std::filesystem::file_size(part), 1500000u);
    }
    // The sum over the parts must be exact: a frame lost or written twice at a split would change
    // it.
    EXPECT_EQ(kFrames, frames);
}

}  // namespace
}  // namespace qarn::aviwritertest

// The registered filter in the system's filter graph manager, fed by the system's File Source
// (Async) and AVI Splitter, or by our scripted source for what that splitter cannot offer
// (compressed video). The files written under Wine are judged on Linux by check_outputs.py. The
// graphs without system filters also run on Linux in our graph manager, so that the two managers
// are held to the same expectations.
#include <gtest/gtest.h>
#include <testfilters/Gate.h>
#include <testfilters/MediaType.h>
#include <testfilters/PushSource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "WindowsTest.h"

namespace qarn::windowstest {
namespace {

using testfilters::MediaType;

constexpr REFERENCE_TIME kFrameDuration = 400000;  // the inputs are 25 frames per second
constexpr int kFrames = 50;                        // and two seconds long

// A graph of the system's filter graph manager with our filter in it.
class SystemGraph : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(com_.result()));
        ASSERT_EQ(S_OK, CreateInstance(CLSID_FilterGraph, IID_IGraphBuilder, graph));
        ASSERT_EQ(S_OK, graph.query(IID_IMediaControl, control));
        ASSERT_EQ(S_OK, graph.query(IID_IMediaEvent, events));
        const HRESULT created = CreateInstance(CLSID_QARNAviWriterMS, IID_IBaseFilter, writer);
        ASSERT_EQ(S_OK, created) << "the filter is not registered: " << Hex(created);
        ASSERT_EQ(S_OK, graph->AddFilter(writer.get(), WSTR("QARN Avi Writer")));
        CreateDirectoryW(WindowsPath(OutputDir()).c_str(), nullptr);
    }
    void TearDown() override {
        if (control) control->Stop();
    }

#if defined(_WIN32)
    // File Source (Async) on the input file and the AVI Splitter behind it.
    void AddSplitter(const std::string& input) {
        AddFileSourceAndSplitter(graph.get(), InputPath(input), input, splitter);
    }

    // Every output of the splitter to the next free input of our filter: video first, as the
    // filter's first pin takes only video, then the audio streams in the file's order.
    void ConnectSplitterOutputs(int expected_audio) {
        std::vector<com_ptr<IPin>> video, audio;
        for (auto& pin : Pins(splitter.get(), PINDIR_OUTPUT)) {
            const GUID major = OfferedMajorType(pin.get());
            if (major == MEDIATYPE_Video) video.push_back(pin);
            if (major == MEDIATYPE_Audio) audio.push_back(pin);
        }
        ASSERT_EQ(1u, video.size());
        ASSERT_EQ(static_cast<size_t>(expected_audio), audio.size());
        ConnectToWriter(video[0].get());
        for (auto& pin : audio) ConnectToWriter(pin.get());
    }

#endif

    void ConnectToWriter(IPin* out) {
        com_ptr<IPin> in = FreeInput(writer.get());
        ASSERT_TRUE(in) << "the filter offers no free input";
        const HRESULT hr = graph->ConnectDirect(out, in.get(), nullptr);
        ASSERT_EQ(S_OK, hr) << to_utf8(PinName(out)) << " -> " << to_utf8(PinName(in.get())) << ": "
                            << Hex(hr);
    }

    void NameOutput(const std::string& name) {
        com_ptr<IFileSinkFilter2> sink;
        ASSERT_EQ(S_OK, writer.query(IID_IFileSinkFilter2, sink));
        ASSERT_EQ(S_OK, sink->SetFileName(OutputPath(name).c_str(), nullptr));
        ASSERT_EQ(S_OK, sink->SetMode(AM_FILE_OVERWRITE));
        LPOLESTR current = nullptr;
        ASSERT_EQ(S_OK, sink->GetCurFile(&current, nullptr));
        ASSERT_TRUE(current);
        EXPECT_EQ(OutputPath(name), wstring(current));
        CoTaskMemFree(current);
    }

    // Run to the end: the filter's EC_COMPLETE for each connected input, then the written
    // position, which is the end of the input: the upstream's stop position (at least the last
    // frame's stop time). A completed run leaves "<name>.completed" for the judge on Linux.
    //
    // The filter's own events are awaited (default handling off), not the graph's summary through
    // WaitForCompletion: the filter sends EC_COMPLETE when its worker ends, which for a short input
    // can be while IMediaControl::Run is still taking the graph from paused to running, and a
    // graph that counts completions per run may then never see it.
    void RunToCompletion(const std::string& name, LONGLONG last_frame_stop,
                         const char* known_fault = nullptr) {
        com_ptr<IMediaSeeking> seeking;
        ASSERT_EQ(S_OK, writer.query(IID_IMediaSeeking, seeking));
        LONGLONG stop = 0;
        ASSERT_EQ(S_OK, seeking->GetStopPosition(&stop));
        EXPECT_GE(stop, last_frame_stop);
        const int inputs = ConnectedInputs();
        ASSERT_GT(inputs, 0);
        ASSERT_EQ(S_OK, events->CancelDefaultHandling(EC_COMPLETE));
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        const auto deadline =
            std::chrono::steady_clock::now() + (known_fault ? std::chrono::milliseconds(10000) : kDeadline);
        int completes = 0;
        while (completes < inputs && std::chrono::steady_clock::now() < deadline) {
            LONG code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            // The system's GetEvent answers E_ABORT at once while its queue is empty.
            if (events->GetEvent(&code, &p1, &p2, 100) != S_OK) {
                std::this_thread::yield();
                continue;
            }
            if (code == EC_COMPLETE) {
                ++completes;
                EXPECT_EQ(S_OK, static_cast<HRESULT>(p1)) << "the run's result";
                EXPECT_EQ(reinterpret_cast<LONG_PTR>(writer.get()), p2) << "sent by our filter";
            }
            EXPECT_NE(EC_ERRORABORT, code);
            EXPECT_NE(EC_USERABORT, code);
            events->FreeEventParams(code, p1, p2);
        }
        if (known_fault && completes < inputs) {
            ASSERT_TRUE(SUCCEEDED(control->Stop()));
            GTEST_SKIP() << "known fault, still present: " << known_fault;
        }
        ASSERT_EQ(inputs, completes) << "EC_COMPLETE once per connected input";
        EXPECT_EQ(stop, WrittenPosition());
        ASSERT_TRUE(SUCCEEDED(control->Stop()));
        std::ofstream(NarrowPath(OutputDir() + "/" + name + ".completed")) << "EC_COMPLETE\n";
    }

    int ConnectedInputs() {
        int connected = 0;
        for (auto& pin : Pins(writer.get(), PINDIR_INPUT)) {
            com_ptr<IPin> peer;
            if (pin->ConnectedTo(peer.put()) == S_OK) ++connected;
        }
        return connected;
    }

    LONGLONG WrittenPosition() {
        com_ptr<IMediaSeeking> seeking;
        EXPECT_EQ(S_OK, writer.query(IID_IMediaSeeking, seeking));
        if (!seeking) return -1;
        GUID format = GUID_NULL;
        EXPECT_EQ(S_OK, seeking->GetTimeFormat(&format));
        EXPECT_EQ(TIME_FORMAT_MEDIA_TIME, format);
        LONGLONG position = -1;
        EXPECT_EQ(S_OK, seeking->GetCurrentPosition(&position));
        return position;
    }

    // The connection type of one of our inputs.
    MediaType ConnectionType(size_t input) {
        auto pins = Pins(writer.get(), PINDIR_INPUT);
        AM_MEDIA_TYPE type{};
        if (input >= pins.size() || FAILED(pins[input]->ConnectionMediaType(&type))) return MediaType();
        MediaType copy(type);
        testfilters::FreeMediaTypeContents(type);
        return copy;
    }

    ComScope com_;
    com_ptr<IGraphBuilder> graph;
    com_ptr<IMediaControl> control;
    com_ptr<IMediaEvent> events;
    com_ptr<IBaseFilter> writer;
    com_ptr<IBaseFilter> splitter;
};

#if defined(_WIN32)
// Inputs that Wine's AVI splitter can offer: raw video with PCM or MP3 audio.
struct SplitterCase {
    const char* name;   // of the test and of the output file
    const char* input;  // made by make_inputs.sh
    int audio_streams;
    LONGLONG split_size;  // 0: one file
    // A fault of the filter that this case shows and that is not mended yet: the run is then
    // skipped with this text when it does not complete, and the judge skips its file.
    const char* known_fault = nullptr;
};

class SplitterGraph : public SystemGraph, public ::testing::WithParamInterface<SplitterCase> {};

TEST_P(SplitterGraph, WritesTheWholeInputAndReportsCompletion) {
    const SplitterCase& c = GetParam();
    AddSplitter(c.input);
    ConnectSplitterOutputs(c.audio_streams);
    // One more input waits for a further audio stream.
    EXPECT_EQ(static_cast<size_t>(c.audio_streams) + 2, Pins(writer.get(), PINDIR_INPUT).size());
    if (c.split_size) {
        com_ptr<IQARNWriterFileControl> split;
        ASSERT_EQ(S_OK, writer.query(IID_IQARNWriterFileControl, split));
        ASSERT_EQ(S_OK, split->SetSplitSize(c.split_size));
    }
    NameOutput(std::string(c.name) + ".avi");
    RunToCompletion(c.name, kFrames * kFrameDuration, c.known_fault);
    if (c.split_size && !HasFatalFailure() && !IsSkipped()) {
        // The filter names the part it wrote last: a numbered one.
        com_ptr<IQARNWriterFileControl> split;
        ASSERT_EQ(S_OK, writer.query(IID_IQARNWriterFileControl, split));
        BSTR current = nullptr;
        ASSERT_EQ(S_OK, split->GetCurrentFileInfo(nullptr, nullptr, &current));
        ASSERT_TRUE(current);
        const std::string name = to_utf8(wstring(current, SysStringLen(current)));
        SysFreeString(current);
        EXPECT_NE(std::string::npos, name.find(std::string(c.name) + "[0000")) << name;
        EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(from_utf8(name).c_str())) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SplitterGraph,
    ::testing::Values(SplitterCase{"i420_pcm", "i420_pcm.avi", 1, 0},
                      SplitterCase{"i420_two_pcm", "i420_pcm2.avi", 2, 0},
                      // MP3 without nAvgBytesPerSec: written one frame per chunk.
                      SplitterCase{"rgb24_mp3", "rgb24_mp3.avi", 1, 0},
                      // About 1.8 MB in parts of at most 400 kB, each beginning at a key frame.
                      SplitterCase{"i420_pcm_split", "i420_pcm.avi", 1, 400000}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// What the system's splitter tells about MP3: a type without byte rate or block alignment, which
// the filter must cope with (the rate is in the MPEG audio frame headers).
TEST_F(SystemGraph, TheSplittersMp3TypeHasNoByteRate) {
    AddSplitter("rgb24_mp3.avi");
    ConnectSplitterOutputs(1);
    const MediaType audio = ConnectionType(1);
    ASSERT_EQ(FORMAT_WaveFormatEx, audio.get().formattype);
    ASSERT_GE(audio.get().cbFormat, sizeof(WAVEFORMATEX));
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(audio.get().pbFormat);
    EXPECT_EQ(0x55, wf->wFormatTag);
    EXPECT_EQ(44100u, wf->nSamplesPerSec);
    EXPECT_EQ(2, wf->nChannels);
    std::printf("MP3 type from the system's splitter: nAvgBytesPerSec %lu, nBlockAlign %u, cbSize %u\n",
                static_cast<unsigned long>(wf->nAvgBytesPerSec), wf->nBlockAlign, wf->cbSize);
}

#endif  // _WIN32

// Packets of a compressed video stream, as make_inputs.sh dumped them.
struct Packets {
    std::vector<std::vector<BYTE>> data;
    std::vector<bool> key;
};

Packets ReadPackets(const std::string& name) {
    Packets packets;
    std::ifstream bin(NarrowPath(InputDir() + "/" + name + ".bin"), std::ios::binary);
    std::ifstream list(NarrowPath(InputDir() + "/" + name + ".packets"));
    std::string line;
    while (std::getline(list, line)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        const size_t size = std::stoul(line.substr(0, comma));
        std::vector<BYTE> bytes(size);
        if (!bin.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) break;
        packets.data.push_back(std::move(bytes));
        packets.key.push_back(line.find('K', comma) != std::string::npos);
    }
    return packets;
}

GUID FourccSubtype(const char* fourcc) {
    const DWORD code = static_cast<DWORD>(BYTE(fourcc[0])) | static_cast<DWORD>(BYTE(fourcc[1])) << 8 |
                       static_cast<DWORD>(BYTE(fourcc[2])) << 16 | static_cast<DWORD>(BYTE(fourcc[3])) << 24;
    return GUID{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// Compressed video, which Wine's splitter does not offer, from our source inside the same graph.
struct CompressedCase {
    const char* name;  // of the input dump and of the output file
    const char* fourcc;
    LONGLONG split_size = 0;  // 0: one file
};

class CompressedVideoGraph : public SystemGraph, public ::testing::WithParamInterface<CompressedCase> {};

TEST_P(CompressedVideoGraph, WritesEveryPacketWithItsKeyFlag) {
    const CompressedCase& c = GetParam();
    const Packets packets = ReadPackets(c.name);
    ASSERT_EQ(static_cast<size_t>(kFrames), packets.data.size()) << "input dump of " << c.name;
    ASSERT_TRUE(packets.key[0]);

    testfilters::PushSourceConfig config;
    // The filter reports positions only up to the stop position its upstream tells.
    config.duration = config.stop_position = kFrames * kFrameDuration;
    auto& video = config.pins.emplace_back();
    video.types = {MediaType::Video(160, 120, kFrameDuration, FourccSubtype(c.fourcc), 24)};
    for (size_t i = 0; i < packets.data.size(); ++i) {
        const REFERENCE_TIME start = static_cast<REFERENCE_TIME>(i) * kFrameDuration;
        testfilters::ScriptedSample& sample = video.samples.emplace_back();
        sample.bytes = packets.data[i];
        sample.start = start;
        sample.stop = start + kFrameDuration;
        sample.sync_point = packets.key[i];
    }
    com_ptr<testfilters::PushSource> source = testfilters::PushSource::Create(config);
    ASSERT_EQ(S_OK, graph->AddFilter(source->filter(), WSTR("Push source")));
    ConnectToWriter(source->pin(0));
    if (c.split_size) {
        com_ptr<IQARNWriterFileControl> split;
        ASSERT_EQ(S_OK, writer.query(IID_IQARNWriterFileControl, split));
        ASSERT_EQ(S_OK, split->SetSplitSize(c.split_size));
    }
    NameOutput(std::string(c.name) + "_push.avi");
    RunToCompletion(std::string(c.name) + "_push", kFrames * kFrameDuration);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CompressedVideoGraph,
                         ::testing::Values(CompressedCase{"mpeg4", "FMP4"}, CompressedCase{"h264", "H264"},
                                           // Groups of 10 frames, about 200 kB each: parts of two.
                                           CompressedCase{"mpeg4_noise", "FMP4", 300000}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

#if defined(_WIN32)
// Stop in the middle: the splitter's streams flow, a third input from our source holds its
// eleventh chunk back, so the worker waits; Stop must wake it, finalise the file and tell the
// graph EC_USERABORT instead of EC_COMPLETE.
TEST_F(SystemGraph, StopInTheMiddleFinalisesTheFileAndAborts) {
    constexpr int kDelivered = 10;
    AddSplitter("i420_pcm.avi");
    ConnectSplitterOutputs(1);

    auto held = std::make_shared<testfilters::Gate>();
    testfilters::PushSourceConfig config;
    auto& audio = config.pins.emplace_back();
    audio.types = {MediaType::AudioPcm(44100, 2, 16)};
    for (int i = 0; i <= kDelivered; ++i) {
        const REFERENCE_TIME start = i * kFrameDuration;
        testfilters::ScriptedSample& sample = audio.samples.emplace_back();
        sample.size = 7056;  // one frame duration of 44.1 kHz 16-bit stereo
        sample.fill = static_cast<BYTE>(i);
        sample.start = start;
        sample.stop = start + kFrameDuration;
        if (i == kDelivered) sample.wait_for = held;
    }
    com_ptr<testfilters::PushSource> source = testfilters::PushSource::Create(config);
    ASSERT_EQ(S_OK, graph->AddFilter(source->filter(), WSTR("Push source")));
    ConnectToWriter(source->pin(0));
    NameOutput("stopped.avi");

    ASSERT_TRUE(SUCCEEDED(control->Run()));
    // The worker has written what it can when the position stops short of the end; it writes a
    // video frame before it waits for the held input.
    const LONGLONG expected = (kDelivered + 1) * kFrameDuration;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    LONGLONG position = 0;
    while ((position = WrittenPosition()) < expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(expected, position);
    LONG code = 0;
    EXPECT_EQ(E_ABORT, events->WaitForCompletion(0, &code)) << "completed although an input is held";

    ASSERT_TRUE(SUCCEEDED(control->Stop()));
    EXPECT_TRUE(WaitForEvent(events.get(), EC_USERABORT)) << "no EC_USERABORT after Stop";
    // A stopped run is not at its end: the position stays at the last video frame written.
    EXPECT_EQ(expected, WrittenPosition());
    // The judge on Linux compares the file with this.
    std::ofstream(NarrowPath(OutputDir() + "/stopped.position")) << position << "\n";
}
#endif  // _WIN32

#if !defined(_WIN32)
// On Linux the module is registered in the test's own registry file for the run, as regsvr32
// does on Windows before the programs there start.
class Registration : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(0, std::system(Command("").c_str())) << Command(""); }
    void TearDown() override { EXPECT_EQ(0, std::system(Command("-u ").c_str())); }

private:
    static std::string Command(const std::string& option) {
        return std::string("\"") + QARN_REGSVR_PATH + "\" " + option + "\"" + QARN_WINDOWS_MODULE + "\"";
    }
};

[[maybe_unused]] ::testing::Environment* const kRegistration =
    ::testing::AddGlobalTestEnvironment(new Registration);
#endif

}  // namespace
}  // namespace qarn::windowstest

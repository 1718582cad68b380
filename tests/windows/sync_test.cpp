// Audio and video in step as the system's AVI splitter plays them: the flash-and-beep files that
// qarn-avimux wrote on Linux (make_sync_inputs.sh) go through File Source (Async) and the AVI
// Splitter into recording sinks, and every flash must come within one video frame of its beep, by
// the times on the samples. The video is raw and the audio PCM, so that nothing is decoded here.
#include <gtest/gtest.h>
#include <testfilters/MediaType.h>
#include <testfilters/RecordingSink.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "WindowsTest.h"

namespace qarn::windowstest {
namespace {

using testfilters::MediaType;
using testfilters::PinRecord;
using testfilters::RecordingSink;

constexpr REFERENCE_TIME kSecond = 10000000;

std::string SyncDir() {
    return std::string(QARN_WINDOWS_TEST_DIR) + "/sync";
}

std::string Seconds(REFERENCE_TIME t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(t) / kSecond);
    return text;
}

std::string List(const std::vector<REFERENCE_TIME>& times) {
    std::string text;
    for (REFERENCE_TIME t : times) text += " " + Seconds(t);
    return text;
}

// The mean of all bytes: black is about 53 and white about 199 in I420 (a quarter of the bytes are
// chroma at 128 either way), 0 and 255 in RGB.
int MeanByte(const std::vector<BYTE>& bytes) {
    if (bytes.empty()) return 0;
    uint64_t sum = 0;
    for (BYTE b : bytes) sum += b;
    return static_cast<int>(sum / bytes.size());
}

// Flashes: the start time of the first bright frame of each run of bright frames. An empty
// sample has no picture and changes nothing.
std::vector<REFERENCE_TIME> FindFlashes(const PinRecord& video) {
    std::vector<REFERENCE_TIME> flashes;
    bool lit = false;
    for (const auto& s : video.samples) {
        if (s.bytes.empty()) continue;
        const bool bright = MeanByte(s.bytes) > 128;
        if (bright && !lit) flashes.push_back(s.start);
        lit = bright;
    }
    return flashes;
}

// Beeps in 16-bit PCM (the first channel): a loud sample after a quiet 0.1 s, at its sample's
// start time plus its byte offset by the byte rate.
std::vector<REFERENCE_TIME> FindBeeps(const PinRecord& audio, const WAVEFORMATEX& wf) {
    std::vector<REFERENCE_TIME> beeps;
    const size_t block = wf.nBlockAlign;
    long quiet = static_cast<long>(wf.nSamplesPerSec);
    for (const auto& s : audio.samples) {
        for (size_t at = 0; at + block <= s.bytes.size(); at += block) {
            int16_t v;
            std::memcpy(&v, s.bytes.data() + at, sizeof v);
            const int magnitude = std::abs(static_cast<int>(v));
            if (magnitude > 4000) {
                if (quiet >= static_cast<long>(wf.nSamplesPerSec / 10))
                    beeps.push_back(s.start + static_cast<REFERENCE_TIME>(at) * kSecond /
                                                  static_cast<REFERENCE_TIME>(wf.nAvgBytesPerSec));
                quiet = 0;
            } else if (magnitude < 1000) {
                ++quiet;
            }
        }
    }
    return beeps;
}

REFERENCE_TIME Nearest(REFERENCE_TIME t, const std::vector<REFERENCE_TIME>& others) {
    REFERENCE_TIME best = INT64_MAX;
    for (REFERENCE_TIME o : others) best = std::min(best, o > t ? o - t : t - o);
    return best;
}

// Every sample as the sink received it, for the reader of a failure: stream, start, stop, size
// and the content's summary (mean byte for video, peak magnitude for audio).
void WriteLog(const std::string& name, const PinRecord& video, const PinRecord& audio) {
    std::ofstream log(NarrowPath(SyncDir() + "/" + name + ".wine.csv"));
    log << "stream,start,stop,size,summary\n";
    for (const auto& s : video.samples)
        log << "video," << s.start << "," << s.stop << "," << s.bytes.size() << "," << MeanByte(s.bytes)
            << "\n";
    for (const auto& s : audio.samples) {
        int peak = 0;
        for (size_t at = 0; at + 1 < s.bytes.size(); at += 2) {
            int16_t v;
            std::memcpy(&v, s.bytes.data() + at, sizeof v);
            peak = std::max(peak, std::abs(static_cast<int>(v)));
        }
        log << "audio," << s.start << "," << s.stop << "," << s.bytes.size() << "," << peak << "\n";
    }
}

struct SyncCase {
    const char* name;  // of the file made by make_sync_inputs.sh
    REFERENCE_TIME frame;
    int flashes;  // in the file
};

std::ostream& operator<<(std::ostream& os, const SyncCase& c) {
    return os << c.name;
}

class SplitterSync : public ::testing::TestWithParam<SyncCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(com_.result()));
        const std::string file = SyncDir() + "/" + GetParam().name + ".avi";
        if (GetFileAttributesW(WindowsPath(SyncDir() + "/.ready").c_str()) == INVALID_FILE_ATTRIBUTES)
            GTEST_SKIP() << "no inputs in " << SyncDir()
                         << ": windows_sync_inputs needs the Linux build's qarn-avimux (linux-debug)";
        ASSERT_EQ(S_OK, CreateInstance(CLSID_FilterGraph, IID_IGraphBuilder, graph));
        ASSERT_EQ(S_OK, graph.query(IID_IMediaControl, control));
        com_ptr<IBaseFilter> reader;
        ASSERT_EQ(S_OK, CreateInstance(CLSID_AsyncReader, IID_IBaseFilter, reader));
        ASSERT_EQ(S_OK, graph->AddFilter(reader.get(), WSTR("File Source")));
        com_ptr<IFileSourceFilter> source;
        ASSERT_EQ(S_OK, reader.query(IID_IFileSourceFilter, source));
        ASSERT_EQ(S_OK, source->Load(WindowsPath(file).c_str(), nullptr)) << file;
        const HRESULT created = CreateInstance(CLSID_AviSplitter, IID_IBaseFilter, splitter);
        ASSERT_EQ(S_OK, created)
            << "the system's AVI splitter cannot be created (" << Hex(created)
            << "); Wine needs gstreamer1.0-plugins-base:i386 and gstreamer1.0-plugins-good:i386";
        ASSERT_EQ(S_OK, graph->AddFilter(splitter.get(), WSTR("AVI Splitter")));
        auto out = Pins(reader.get(), PINDIR_OUTPUT);
        auto in = Pins(splitter.get(), PINDIR_INPUT);
        ASSERT_EQ(1u, out.size());
        ASSERT_EQ(1u, in.size());
        ASSERT_EQ(S_OK, graph->ConnectDirect(out[0].get(), in[0].get(), nullptr)) << file;
    }
    void TearDown() override {
        if (control) control->Stop();
    }

    // A sink of ours behind the splitter's output of `major`, taking only uncompressed types.
    com_ptr<RecordingSink> Render(const GUID& major, std::vector<MediaType> accepted, const wchar_t* name) {
        com_ptr<IPin> output;
        for (auto& pin : Pins(splitter.get(), PINDIR_OUTPUT))
            if (OfferedMajorType(pin.get()) == major) output = pin;
        EXPECT_TRUE(output) << "the splitter offers no " << to_utf8(name) << " stream";
        if (!output) return nullptr;
        testfilters::RecordingSinkConfig config;
        config.name = name;
        config.pins[0].accepted = std::move(accepted);
        com_ptr<RecordingSink> sink = RecordingSink::Create(config);
        EXPECT_EQ(S_OK, graph->AddFilter(sink->filter(), name));
        const HRESULT hr = graph->ConnectDirect(output.get(), sink->pin(0), nullptr);
        EXPECT_EQ(S_OK, hr) << to_utf8(name) << ": the splitter offers no uncompressed type we take ("
                            << Hex(hr) << ")";
        return SUCCEEDED(hr) ? sink : nullptr;
    }

    ComScope com_;
    com_ptr<IGraphBuilder> graph;
    com_ptr<IMediaControl> control;
    com_ptr<IBaseFilter> splitter;
};

TEST_P(SplitterSync, EveryFlashIsWithinOneFrameOfItsBeep) {
    const SyncCase& c = GetParam();
    const GUID pattern = GUID_NULL;
    com_ptr<RecordingSink> video = Render(MEDIATYPE_Video,
                                          {MediaType(MEDIATYPE_Video, MEDIASUBTYPE_I420, pattern),
                                           MediaType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, pattern)},
                                          WSTR("Video sink"));
    com_ptr<RecordingSink> audio =
        Render(MEDIATYPE_Audio, {MediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, pattern)}, WSTR("Audio sink"));
    ASSERT_TRUE(video && audio);

    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_TRUE(video->WaitForEndOfStream(0, kDeadline)) << "the video never ended";
    ASSERT_TRUE(audio->WaitForEndOfStream(0, kDeadline)) << "the audio never ended";
    ASSERT_TRUE(SUCCEEDED(control->Stop()));

    const PinRecord pictures = video->Record(0);
    const PinRecord sound = audio->Record(0);
    WriteLog(c.name, pictures, sound);
    ASSERT_TRUE(sound.connection_type);
    ASSERT_EQ(FORMAT_WaveFormatEx, sound.connection_type->get().formattype);
    ASSERT_GE(sound.connection_type->get().cbFormat, sizeof(WAVEFORMATEX));
    const auto& wf = *reinterpret_cast<const WAVEFORMATEX*>(sound.connection_type->get().pbFormat);
    ASSERT_EQ(16, wf.wBitsPerSample);
    ASSERT_GT(wf.nAvgBytesPerSec, 0u);
    for (const PinRecord* record : {&pictures, &sound}) {
        ASSERT_FALSE(record->samples.empty());
        for (const auto& s : record->samples) ASSERT_EQ(S_OK, s.time_result) << "a sample without times";
        // Sample times count from the segment's start.
        ASSERT_FALSE(record->segments.empty());
        EXPECT_EQ(0, record->segments.front().start) << "the splitter's segment starts late";
    }

    const std::vector<REFERENCE_TIME> flashes = FindFlashes(pictures);
    const std::vector<REFERENCE_TIME> beeps = FindBeeps(sound, wf);
    const REFERENCE_TIME last_frame = pictures.samples.back().start;
    const REFERENCE_TIME tolerance = c.frame + 10000;  // one frame, and 1 ms for rounding
    REFERENCE_TIME worst = 0;
    std::vector<std::string> misses;
    for (REFERENCE_TIME flash : flashes) {
        const REFERENCE_TIME d = Nearest(flash, beeps);
        worst = std::max(worst, d);
        if (d > tolerance)
            misses.push_back("the flash at " + Seconds(flash) + " s has no beep within one frame; nearest " +
                             Seconds(d) + " s away");
    }
    for (REFERENCE_TIME beep : beeps) {
        if (beep > last_frame + c.frame) continue;  // no picture left to match
        if (Nearest(beep, flashes) > tolerance)
            misses.push_back("the beep at " + Seconds(beep) + " s has no flash within one frame");
    }
    if (flashes.size() != static_cast<size_t>(c.flashes))
        misses.push_back(std::to_string(flashes.size()) + " flashes, " + std::to_string(c.flashes) +
                         " in the file");
    std::printf("%s: %zu video samples, %zu audio samples; flashes%s; beeps%s; worst flash-to-beep %s s\n",
                c.name, pictures.samples.size(), sound.samples.size(), List(flashes).c_str(),
                List(beeps).c_str(), Seconds(worst).c_str());

    for (const std::string& miss : misses) ADD_FAILURE() << miss;
}

INSTANTIATE_TEST_SUITE_P(
    Files, SplitterSync,
    ::testing::Values(SyncCase{"late_audio", 400000, 4},  // 1 s of silence before the sound
                      SyncCase{"ntsc", 333667, 20},       // 30000/1001 with 44.1 kHz, 20 s
                      SyncCase{"film", 417083, 20},       // 24000/1001 with 44.1 kHz, 20 s
                      // The splitter delivers no empty frame, but the frames after them keep the
                      // times of their places in the index: at the start (a video 0.52 s late)
                      // and in the middle (a hole in the input's video).
                      SyncCase{"late_video", 400000, 5}, SyncCase{"video_gap", 400000, 6}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace qarn::windowstest

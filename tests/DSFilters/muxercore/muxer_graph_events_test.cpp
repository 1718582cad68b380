// The muxer core in real graphs, judged by the events, the file system and the recording writer:
// pins, states, events and errors (on both targets; no file reader needed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "GraphTestSupport.h"
#include "MuxGraph.h"

namespace muxercore {
namespace {

using MuxerGraph = MuxGraph;

// One free input is kept beyond the connected ones, so the count runs 1, 2, 3 as two sources
// connect, and a refused connection leaves it at 3.
TEST_F(MuxerGraph, PinsGrowAsTheyAreConnectedAndStayWhenDisconnected) {
    EXPECT_EQ(mux_->GetPinCount(), 1);
    PushSource* video = ConnectSource(OnePin(VideoScript(1, 1)), 0);
    EXPECT_EQ(mux_->GetPinCount(), 2);
    EXPECT_FALSE(mux_->GetPin(1)->IsConnected());
    ConnectSource(OnePin(AudioScript(1000000)), 1);
    EXPECT_EQ(mux_->GetPinCount(), 3);
    // The new audio pin refuses video.
    PushSource* second = AddSource(OnePin(VideoScript(1, 1)));
    EXPECT_TRUE(FAILED(Connect(second, 0, 2)));
    EXPECT_EQ(mux_->GetPinCount(), 3);

    // IFilterGraph::Disconnect breaks only the end it is given, so taking a connection apart needs
    // two calls, one for the source's pin and one for the muxer's.
    ASSERT_EQ(graph_->Disconnect(video->pin(0)), S_OK);
    ASSERT_EQ(graph_->Disconnect(mux_->GetPin(0)), S_OK);
    EXPECT_FALSE(mux_->GetPin(0)->IsConnected());
    EXPECT_EQ(mux_->GetPinCount(), 3) << "a disconnected pin stays";
    // Reconnecting it does not add a pin while another one is free.
    ASSERT_EQ(Connect(video, 0, 0), S_OK);
    // Pin 2 has been free all along, so refilling pin 0 gives no reason to grow and the count
    // stays at 3.
    EXPECT_EQ(mux_->GetPinCount(), 3);
}

// Video takes pin 0 just long enough for the audio sources to land on pins 1 and 2. Once it is
// disconnected again, pin 0 stays in place but empty, and the rounds must start with pin 1.
TEST_F(MuxerGraph, AudioOnlyTakesTheFirstConnectedAudioAsMaster) {
    RecordWriters(false);
    PushSource* video = ConnectSource(OnePin(VideoScript(1, 1)), 0);
    ConnectSource(OnePin(AudioScript(20 * kFrame, 1)), 1);
    ConnectSource(OnePin(AudioScript(20 * kFrame, 2)), 2);
    ASSERT_EQ(graph_->Disconnect(video->pin(0)), S_OK);
    ASSERT_EQ(graph_->Disconnect(mux_->GetPin(0)), S_OK);
    // A run without a file name ends with E_POINTER, so a name has to be set even though the test
    // judges only the recorded calls.
    SetFile((TestDir("audio-only") / "never.avi").string());

    const auto seen = RunToCompletion(2);
    for (const auto& e : OfCode(seen, EC_COMPLETE)) EXPECT_EQ(e.param1, S_OK);
    const LONG a1 = mux_->InputPin(1)->GetStreamId();
    const LONG a2 = mux_->InputPin(2)->GetStreamId();
    const auto rounds = Rounds(log_.Records());
    ASSERT_FALSE(rounds.empty());
    // A round is the list of stream ids in the order written, so {a1, a2} proves both the
    // membership and the order. The last round is left out, so the check does not depend on how
    // the streams end.
    for (size_t r = 0; r + 1 < rounds.size(); ++r) EXPECT_EQ(rounds[r], (std::vector<LONG>{a1, a2})) << r;
}

TEST_F(MuxerGraph, AviWriterRefusesAudioWithoutVideo) {
    PushSource* video = ConnectSource(OnePin(VideoScript(1, 1)), 0);
    ConnectSource(OnePin(AudioScript(10 * kFrame)), 1);
    ASSERT_EQ(graph_->Disconnect(video->pin(0)), S_OK);
    ASSERT_EQ(graph_->Disconnect(mux_->GetPin(0)), S_OK);
    SetFile((TestDir("audio-only-avi") / "audio.avi").string());
    // The number passed is that of the inputs still connected, here the one audio pin, because
    // completion is reported once per input.
    const auto seen = PauseUntilTheWorkerEnds(1);
    const auto complete = OfCode(seen, EC_COMPLETE);
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0].param1, E_INVALIDARG);
    // Starting from S_OK means that a code which was never filled in fails the comparison below.
    HRESULT code = S_OK;
    EXPECT_FALSE(LastRunErrorText(&code).empty());
    EXPECT_EQ(code, E_INVALIDARG);
}

TEST_F(MuxerGraph, PauseStopPauseStartsAgainAtThePlainNameAndASecondPauseStartsNoThread) {
    const fs::path dir = TestDir("restart");
    const fs::path file = dir / "movie.avi";
    RecordWriters(true);
    // 120 frames of 4000 bytes make 480,000 bytes of video, with a key frame every 40,000 bytes.
    // Against a split size of 200,000 that gives each run at least one numbered part.
    ConnectSource(OnePin(VideoScript(120, 10, 4000)), 0);
    ASSERT_EQ(fileControl_->SetSplitSize(200000), S_OK);
    SetFile(file.string());

    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(control_->Pause(), S_OK);
        // A successful wait uses up the event. That matters for the zero-length wait further down,
        // which would succeed if the second Pause had started another worker.
        ASSERT_EQ(WaitForSingleObject(mux_->StartedEvent(), kDeadlineMs), WAIT_OBJECT_0);
        ASSERT_EQ(control_->Pause(), S_OK);  // paused already: no second worker
        const auto seen = WaitForEvents({EC_COMPLETE});
        ASSERT_EQ(OfCode(seen, EC_COMPLETE).size(), 1u) << "run " << run;
        EXPECT_EQ(OfCode(seen, EC_COMPLETE)[0].param1, S_OK);
        // Checked only after the run has completed, so a second worker would have had the whole
        // run to signal its start.
        EXPECT_EQ(WaitForSingleObject(mux_->StartedEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
        ASSERT_EQ(control_->Stop(), S_OK);

        std::vector<std::string> names;
        for (const auto& r : Only(log_.Records(), Call::SetFileName)) names.push_back(r.name);
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ(names[0], file.string());
        EXPECT_EQ(names[1], (dir / "movie[00001].avi").string());
        // The index in the list is also the part number: names[1] must be movie[00001].avi,
        // names[2] movie[00002].avi. A counter carried over from the first run would fail here in
        // the second.
        for (size_t i = 1; i < names.size(); ++i) {
            char expected[32];
            std::snprintf(expected, sizeof(expected), "movie[%05d].avi", static_cast<int>(i));
            EXPECT_EQ(names[i], (dir / expected).string());
        }
        EXPECT_TRUE(fs::exists(file));
        // Both the file and the log are cleared between runs. Otherwise the second run's existence
        // check could pass on the first run's file, and names[0] would still be the first run's
        // name.
        fs::remove(file);
        log_.Clear();
    }
}

// Stop right after Pause, before the worker has begun: the worker must see the stop request (it
// never clears one itself), end, and report one EC_USERABORT per run.
TEST_F(MuxerGraph, StopRightAfterPauseAlwaysEndsTheWorker) {
    OutputPinScript script = VideoScript(3, 1);
    auto never = std::make_shared<qarn::testfilters::Gate>();
    // The gate is never opened, so no sample reaches the muxer and only the stop request can end
    // the worker.
    script.samples[0].wait_for = never;
    ConnectSource(OnePin(std::move(script)), 0);
    SetFile((TestDir("pause-stop") / "never.avi").string());
    constexpr int kRuns = 20;
    // The cycles run on their own thread so that a Stop that hangs can be timed from here. The
    // lambda returns false at the first failing state change, and the assertion is made on the
    // test's thread.
    auto cycles = std::async(std::launch::async, [&] {
        for (int i = 0; i < kRuns; ++i) {
            if (control_->Pause() != S_OK || control_->Stop() != S_OK) return false;
        }
        return true;
    });
    if (cycles.wait_for(std::chrono::milliseconds(kDeadlineMs)) != std::future_status::ready) {
        ADD_FAILURE() << "Stop did not return: the worker missed the stop request";
        std::_Exit(1);  // the hung thread cannot be joined
    }
    ASSERT_TRUE(cycles.get());
    // Each of the 20 cycles must leave its own EC_USERABORT, so one swallowed or doubled event
    // shows up in the count. An EC_COMPLETE would mean that a stopped run was reported as
    // finished.
    const auto seen = WaitForEvents({EC_USERABORT}, kRuns);
    EXPECT_EQ(OfCode(seen, EC_USERABORT).size(), static_cast<size_t>(kRuns));
    EXPECT_TRUE(OfCode(seen, EC_COMPLETE).empty());
    EXPECT_FALSE(fs::exists(TestDirPath("pause-stop") / "never.avi"))
        << "no sample arrived, so no file was started";
}

TEST_F(MuxerGraph, NoFileNameEndsWithEPointerPerInputAndCreatesNothing) {
    RecordWriters(true);
    ConnectSource(OnePin(VideoScript(5, 1)), 0);
    ConnectSource(OnePin(AudioScript(5 * kFrame)), 1);
    // Two connected inputs give two EC_COMPLETE events, and both carry the error of the one failed
    // run.
    const auto seen = PauseUntilTheWorkerEnds(2);
    for (const auto& e : OfCode(seen, EC_COMPLETE)) EXPECT_EQ(e.param1, E_POINTER);
    // The missing name has to be noticed before a writer is created, not when the writer tries to
    // open its file.
    EXPECT_EQ(log_.WriterCount(), 0) << "no writer, so no file";
    HRESULT code = S_OK;
    const std::string text = LastRunErrorText(&code);
    EXPECT_EQ(code, E_POINTER);
    EXPECT_NE(text.find("no output file name"), std::string::npos) << text;
}

TEST_F(MuxerGraph, NoConnectedInputEndsWithEInvalidArgAndNoCompletion) {
    // The file name is set so that the missing input is the only thing left to fail on; without it
    // the run could end with E_POINTER instead.
    SetFile((TestDir("no-input") / "none.avi").string());
    (void)PauseUntilTheWorkerEnds(0);
    HRESULT code = S_OK;
    (void)LastRunErrorText(&code);
    // Completion is sent per connected input, so with none there is no event to carry the code,
    // and the last run error is where it can be read.
    EXPECT_EQ(code, E_INVALIDARG);
    EXPECT_FALSE(fs::exists(TestDirPath("no-input") / "none.avi"));
}

TEST_F(MuxerGraph, MissingDirectoryFailsTheRunWithTheWritersCodeAndText) {
    // Only the test directory itself is prepared; "no/such" below it does not exist, so opening
    // the file must fail.
    const fs::path file = TestDir("missing-dir") / "no" / "such" / "dir.avi";
    ConnectSource(OnePin(VideoScript(5, 1)), 0);
    SetFile(file.string());
    // A fatal assertion inside a helper returns only from that helper. The wrapper makes it end
    // this test as well.
    ASSERT_NO_FATAL_FAILURE(ExpectRunFailedNaming(PauseUntilTheWorkerEnds(1), "dir.avi"));
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace muxercore

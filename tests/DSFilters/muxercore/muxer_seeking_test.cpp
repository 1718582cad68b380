// The positions, durations and seeking rules the muxer reports in real graphs, and the split size
// refused while running.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "MuxGraph.h"

namespace muxercore {
namespace {

namespace fs = std::filesystem;

using MuxerSeeking = MuxGraph;

TEST_F(MuxerSeeking, StopAndDurationComeFromTheLongestUpstreamAndCurrentFollowsTheMaster) {
    RecordWriters(false);
    // Times are in units of 100 ns, so these are 10 and 12 seconds. The audio claims the longer
    // one, which shows that the maximum is reported and not the value of the master.
    constexpr LONGLONG kTen = 100000000, kTwelve = 120000000;
    OutputPinScript script = VideoScript(250, 25);
    auto running = std::make_shared<qarn::testfilters::Gate>();
    // Holding back the last video sample keeps the run from finishing, so the calls below that
    // must be refused are sure to meet a running graph.
    script.samples.back().wait_for = running;  // the end comes once the graph runs
    PushSource* video = ConnectSource(OnePin(std::move(script), kTen), 0);
    ConnectSource(OnePin(AudioScript(250 * kFrame), kTwelve), 1);
    LONGLONG stop = 0, duration = 0, current = -1;
    ASSERT_EQ(seeking_->GetStopPosition(&stop), S_OK);
    ASSERT_EQ(seeking_->GetDuration(&duration), S_OK);
    EXPECT_EQ(stop, kTwelve);
    EXPECT_EQ(duration, kTwelve);

    // SetPositions is passed upstream while stopped, refused otherwise.
    LONGLONG from = 5000, to = 90000;
    ASSERT_EQ(
        seeking_->SetPositions(&from, AM_SEEKING_AbsolutePositioning, &to, AM_SEEKING_AbsolutePositioning),
        S_OK);
    // The source keeps the last request it was given, so this shows that values and flags went
    // through the muxer unchanged.
    const auto positions = video->LastSetPositions();
    EXPECT_EQ(positions.current, 5000);
    EXPECT_EQ(positions.stop, 90000);
    EXPECT_EQ(positions.current_flags, static_cast<DWORD>(AM_SEEKING_AbsolutePositioning));

    SetFile((fs::temp_directory_path() / "muxercore-seek-never.avi").string());
    ASSERT_EQ(control_->Run(), S_OK);
    // Flags of 0 with a null stop leave the stop position alone, so the call is refused because of
    // the graph's state and not because of its arguments.
    EXPECT_EQ(seeking_->SetPositions(&from, AM_SEEKING_AbsolutePositioning, nullptr, 0), VFW_E_WRONG_STATE);
    EXPECT_EQ(fileControl_->SetSplitSize(20000000), E_ACCESSDENIED);
    EXPECT_EQ(fileControl_->SetSplitOption(1, 0), E_ACCESSDENIED);
    running->Open();
    const auto seen = WaitForEvents({EC_COMPLETE}, 2);
    ASSERT_EQ(OfCode(seen, EC_COMPLETE).size(), 2u);

    // At each master sample the position is the stop time of the master sample before it.
    const LONG master = mux_->InputPin(0)->GetStreamId();
    // The recorded position lags one frame behind: 0 at frame 0, kFrame at frame 1, 249 * kFrame
    // at frame 249. The expected value is therefore raised only after the comparison.
    LONGLONG expected = 0;
    size_t masters = 0;
    for (const auto& r : log_.Records()) {
        if (r.call != Call::WriteSample || r.stream != master) continue;
        EXPECT_EQ(r.position, expected) << "frame " << masters;
        expected = static_cast<LONGLONG>(++masters) * kFrame;
    }
    EXPECT_EQ(masters, 250u);
    ASSERT_EQ(seeking_->GetCurrentPosition(&current), S_OK);
    // The last video frame ends at 10 seconds, yet a complete run reports the 12 seconds of the
    // longest input. The stop of 90000 passed upstream earlier does not show here.
    EXPECT_EQ(current, kTwelve) << "the stop position once the worker has ended";
    ASSERT_EQ(control_->Stop(), S_OK);
}

// A run that did not write everything keeps the position of the last master sample written.
TEST_F(MuxerSeeking, StoppedRunStaysAtTheLastFrameWritten) {
    RecordWriters(false);
    constexpr int kFrames = 100, kHeld = 10;
    OutputPinScript script = VideoScript(kFrames, 5);
    auto never = std::make_shared<qarn::testfilters::Gate>();
    // Frames 0 to 9 pass and frame 10 is held, so the position must settle at 10 * kFrame, the
    // stop time of the last frame written.
    script.samples[kHeld].wait_for = never;
    ConnectSource(OnePin(std::move(script), kFrames * kFrame), 0);
    SetFile((fs::temp_directory_path() / "muxercore-seek-stopped.avi").string());
    ASSERT_EQ(control_->Pause(), S_OK);
    LONGLONG current = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    // The position is polled because it moves on the worker's thread. The loop also ends when the
    // call fails or the deadline passes, and the assertion after it tells those cases from
    // success.
    while (seeking_->GetCurrentPosition(&current) == S_OK && current < kHeld * kFrame &&
           std::chrono::steady_clock::now() < end)
        Sleep(1);
    ASSERT_EQ(current, kHeld * kFrame) << "the frames before the gate were not all written";
    ASSERT_EQ(control_->Stop(), S_OK);
    const auto seen = WaitForEvents({EC_USERABORT});
    EXPECT_EQ(OfCode(seen, EC_USERABORT).size(), 1u);
    ASSERT_EQ(seeking_->GetCurrentPosition(&current), S_OK);
    // The source reports 100 frames, so a jump to the stop position, as after a complete run,
    // would show up as 100 * kFrame.
    EXPECT_EQ(current, kHeld * kFrame) << "a stopped run is not at its end";
}

TEST_F(MuxerSeeking, FailedRunStaysAtTheStart) {
    // The source reports a duration of 5 frames. That makes a failed run that wrongly moved to its
    // end visible, as 5 * kFrame instead of 0.
    ConnectSource(OnePin(VideoScript(5, 1), 5 * kFrame), 0);
    SetFile((fs::temp_directory_path() / "muxercore-seek-missing" / "no" / "such" / "dir.avi").string());
    const auto seen = PauseUntilTheWorkerEnds(1);
    ASSERT_EQ(OfCode(seen, EC_COMPLETE).size(), 1u);
    // The event parameter is pointer-sized, so it is cut back to an HRESULT before its sign bit is
    // tested.
    EXPECT_TRUE(FAILED(static_cast<HRESULT>(OfCode(seen, EC_COMPLETE)[0].param1)));
    LONGLONG current = -1;
    ASSERT_EQ(seeking_->GetCurrentPosition(&current), S_OK);
    EXPECT_EQ(current, 0) << "nothing was written";
}

TEST_F(MuxerSeeking, LiveSourceReportsZeroEverywhere) {
    RecordWriters(false);
    // A duration of 0 is how this source plays a live one, which has no known end.
    ConnectSource(OnePin(VideoScript(30, 10), 0), 0);
    // The values start at -1, so a 0 can only come from the calls and not from a variable left
    // untouched.
    LONGLONG stop = -1, duration = -1, current = -1;
    ASSERT_EQ(seeking_->GetStopPosition(&stop), S_OK);
    ASSERT_EQ(seeking_->GetDuration(&duration), S_OK);
    EXPECT_EQ(stop, 0);
    EXPECT_EQ(duration, 0);
    SetFile((fs::temp_directory_path() / "muxercore-live-never.avi").string());
    const auto seen = RunToCompletion(1);
    for (const auto& r : log_.Records())
        if (r.call == Call::WriteSample) {
            // Even while frames are written the position stays at 0, unlike with a source of known
            // duration, where it follows the master.
            EXPECT_EQ(r.position, 0);
        }
    ASSERT_EQ(seeking_->GetCurrentPosition(&current), S_OK);
    EXPECT_EQ(current, 0);
}

}  // namespace
}  // namespace muxercore

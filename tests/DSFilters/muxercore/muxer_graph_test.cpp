// The muxer core in real graphs: push sources into the core test filter, files judged by ffprobe,
// the worker's calls judged through a recording writer.
#include <gtest/gtest.h>
#include <mediacheck/Tmpfs.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "FfprobePackets.h"
#include "GraphTestSupport.h"
#include "MuxGraph.h"

namespace muxercore {
namespace {

using MuxerGraph = MuxGraph;

TEST_F(MuxerGraph, VideoOnlyWritesEveryFrameWithItsKeyFlag) {
    const fs::path file = TestDir("video-only") / "video.avi";
    // The second argument of OnePin is the duration the source reports. It matches the 100 frames
    // here, and the final position is checked against it.
    ConnectSource(OnePin(VideoScript(100, 10, 1500), 100 * kFrame), 0);
    SetFile(file.string());
    const auto seen = RunToCompletion(1);
    const auto complete = OfCode(seen, EC_COMPLETE);
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0].param1, S_OK);
    // The second event parameter identifies the filter that sent the completion, which must be the
    // muxer and not a source.
    EXPECT_EQ(complete[0].param2, reinterpret_cast<LONG_PTR>(MuxFilter()));

    const ProbeResult probe = Probe(file.string());
    ASSERT_TRUE(probe.ok) << probe.errors;
    EXPECT_EQ(probe.videoStreams, 1);
    EXPECT_EQ(probe.audioStreams, 0);
    ASSERT_EQ(probe.packets.size(), 100u);
    for (size_t i = 0; i < probe.packets.size(); ++i) {
        EXPECT_EQ(probe.packets[i].stream, 0) << i;
        EXPECT_EQ(probe.packets[i].size, 1500) << i;
        // With a key frame every 10 frames, packets 0, 10, 20 up to 90 must carry the flag and the
        // others must not.
        EXPECT_EQ(probe.packets[i].key, i % 10 == 0) << i;
    }
    LONGLONG current = 0;
    ASSERT_EQ(seeking_->GetCurrentPosition(&current), S_OK);
    EXPECT_EQ(current, 100 * kFrame);
    HRESULT code = E_FAIL;
    // S_FALSE means there is no error to report after a good run. The text is not wanted, so its
    // pointer is null.
    EXPECT_EQ(errorInfo_->GetLastRunError(&code, nullptr), S_FALSE);
}

TEST_F(MuxerGraph, OneVideoAndThreeAudioInterleaveOneOfEachPerRound) {
    const fs::path file = TestDir("interleave") / "av.avi";
    RecordWriters(true);
    ConnectSource(OnePin(VideoScript(50, 25)), 0);
    for (int a = 1; a <= 3; ++a) ConnectSource(OnePin(AudioScript(50 * kFrame, static_cast<BYTE>(a))), a);
    // One video and three audio inputs are connected, and the one free pin makes five.
    ASSERT_EQ(mux_->GetPinCount(), 5);
    SetFile(file.string());
    const auto seen = RunToCompletion(4);
    for (const auto& e : OfCode(seen, EC_COMPLETE)) EXPECT_EQ(e.param1, S_OK);

    LONG ids[4];
    // These are the muxer's own stream ids, as found in the recorded calls. The packets from
    // ffprobe are numbered 0 to 3 instead, so the two checks below use different values for the
    // same streams.
    for (int i = 0; i < 4; ++i) ids[i] = mux_->InputPin(static_cast<size_t>(i))->GetStreamId();
    const auto rounds = Rounds(log_.Records());
    // 50 frames must give at least 49 rounds; the last one is not compared, so the end of the
    // streams may fall differently.
    ASSERT_GE(rounds.size(), 49u);
    for (size_t r = 0; r + 1 < rounds.size(); ++r) {
        EXPECT_EQ(rounds[r], (std::vector<LONG>{ids[0], ids[1], ids[2], ids[3]})) << "round " << r;
    }
    // One 40 ms chunk of 48 kHz stereo 16-bit audio per frame.
    for (const auto& w : Only(log_.Records(), Call::WriteSample))
        if (w.stream != ids[0]) {
            // 40 ms at 48,000 samples per second are 1920 sample frames, and at 4 bytes each that
            // makes 7680 bytes.
            EXPECT_EQ(w.length, 7680);
        }

    const ProbeResult probe = Probe(file.string());
    ASSERT_TRUE(probe.ok) << probe.errors;
    EXPECT_EQ(probe.videoStreams, 1);
    EXPECT_EQ(probe.audioStreams, 3);
    ASSERT_GE(probe.packets.size(), 4u * 49);
    // The file must show the same order as the calls: packet 0 is video, 1 to 3 are audio, 4 is
    // video again, through the first 196 packets.
    for (size_t i = 0; i < 4u * 49; ++i) EXPECT_EQ(probe.packets[i].stream, static_cast<int>(i % 4)) << i;
}

TEST_F(MuxerGraph, AudioOutlastingTheVideoIsWrittenToItsEnd) {
    const fs::path file = TestDir("master-drained") / "short-video.avi";
    // The video is the master and runs dry after 10 rounds. The remaining 115 audio chunks can
    // only be written if the worker carries on without it.
    ConnectSource(OnePin(VideoScript(10, 5)), 0);
    ConnectSource(OnePin(AudioScript(125 * kFrame)), 1);  // 5 s of audio for 0.4 s of video
    SetFile(file.string());
    const auto seen = RunToCompletion(2);
    for (const auto& e : OfCode(seen, EC_COMPLETE)) EXPECT_EQ(e.param1, S_OK);

    const ProbeResult probe = Probe(file.string());
    ASSERT_TRUE(probe.ok) << probe.errors;
    size_t video = 0, audio = 0;
    long audioBytes = 0;
    for (const auto& p : probe.packets) {
        if (p.stream == 0) {
            ++video;
        } else {
            ++audio;
            audioBytes += p.size;
        }
    }
    EXPECT_EQ(video, 10u);
    EXPECT_EQ(audio, 125u) << "one 40 ms chunk per round, also after the last frame";
    // 48,000 samples of 4 bytes are 192,000 bytes per second, so 5 seconds are 960,000 bytes, the
    // same as 125 chunks of 7680.
    EXPECT_EQ(audioBytes, 5L * 192000) << "every audio byte given";
}

TEST_F(MuxerGraph, AudioEndingEarlyIsSkippedInLaterRounds) {
    const fs::path file = TestDir("audio-early") / "av.avi";
    RecordWriters(true);
    ConnectSource(OnePin(VideoScript(50, 25)), 0);
    ConnectSource(OnePin(AudioScript(50 * kFrame, 1)), 1);
    ConnectSource(OnePin(AudioScript(10 * kFrame, 2)), 2);  // ends after 10 frames' worth
    SetFile(file.string());
    const auto seen = RunToCompletion(3);
    for (const auto& e : OfCode(seen, EC_COMPLETE)) EXPECT_EQ(e.param1, S_OK);

    const LONG v = mux_->InputPin(0)->GetStreamId();
    const LONG a1 = mux_->InputPin(1)->GetStreamId();
    const LONG a2 = mux_->InputPin(2)->GetStreamId();
    const auto rounds = Rounds(log_.Records());
    ASSERT_GE(rounds.size(), 49u);
    // The short audio holds 10 chunks, so rounds 0 to 9 have all three streams. From round 10 on
    // it is left out, without stalling the round or ending the run for the other two.
    for (size_t r = 0; r < 10; ++r) EXPECT_EQ(rounds[r], (std::vector<LONG>{v, a1, a2})) << r;
    for (size_t r = 10; r + 1 < rounds.size(); ++r) EXPECT_EQ(rounds[r], (std::vector<LONG>{v, a1})) << r;

    const ProbeResult probe = Probe(file.string());
    ASSERT_TRUE(probe.ok) << probe.errors;
    std::map<int, size_t> perStream;
    for (const auto& p : probe.packets) ++perStream[p.stream];
    EXPECT_EQ(perStream[0], 50u);
    EXPECT_EQ(perStream[2], 10u);
}

TEST_F(MuxerGraph, StopWhileTheWorkerWaitsFinalisesTheFileAndReportsUserAbort) {
    const fs::path file = TestDir("stop-waiting") / "stopped.avi";
    RecordWriters(true);
    OutputPinScript script = VideoScript(20, 5);
    auto never = std::make_shared<qarn::testfilters::Gate>();
    script.samples[10].wait_for = never;  // the source holds back from frame 10 on
    ConnectSource(OnePin(std::move(script)), 0);
    SetFile(file.string());
    ASSERT_EQ(control_->Run(), S_OK);
    // Stop must not come before frames 0 to 9 are written, or the packet count at the end would
    // vary. The gate on frame 10 keeps an eleventh from arriving, so the count is exactly 10.
    ASSERT_TRUE(log_.WaitForSamples(10, std::chrono::milliseconds(kDeadlineMs)));
    ASSERT_EQ(control_->Stop(), S_OK);

    const auto seen = WaitForEvents({EC_USERABORT});
    EXPECT_EQ(OfCode(seen, EC_USERABORT).size(), 1u);
    EXPECT_TRUE(OfCode(seen, EC_COMPLETE).empty());
    // The queue is looked at again after the abort has been found, so that a completion arriving
    // behind it is caught too.
    EXPECT_TRUE(OfCode(PendingEvents(), EC_COMPLETE).empty());
    EXPECT_EQ(Only(log_.Records(), Call::Close).size(), 1u) << "closed, so finalised";

    const ProbeResult probe = Probe(file.string());
    ASSERT_TRUE(probe.ok) << probe.errors;
    EXPECT_EQ(probe.packets.size(), 10u);
}

TEST_F(MuxerGraph, FullDiskFailsTheRunAndLeavesAReadableFile) {
    const fs::path dir = TestDir("full-disk");
    const mediacheck::Tmpfs tmpfs(dir, 1 << 20);
    // Where the small file system cannot be mounted the test is skipped with the reason, since
    // without the size limit the disk would not fill up.
    if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.whyNot();

    const fs::path file = dir / "full.avi";
    ConnectSource(OnePin(VideoScript(200, 10, 16000)), 0);  // 3.2 MB into 1 MiB
    SetFile(file.string());
    ASSERT_NO_FATAL_FAILURE(ExpectRunFailedNaming(RunToCompletion(1), "full.avi"));
    ASSERT_TRUE(fs::exists(file));
    const ProbeResult probe = Probe(file.string());
    EXPECT_TRUE(probe.ok) << probe.errors;
    // How many frames fit depends on the writer's overhead and buffering, so the test asks only
    // for a readable file with something in it.
    EXPECT_GT(probe.packets.size(), 0u);
}

}  // namespace
}  // namespace muxercore

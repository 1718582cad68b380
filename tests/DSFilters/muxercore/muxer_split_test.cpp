// Splitting into numbered files at master key frames, in real graphs judged by ffprobe and the
// recording writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "FfprobePackets.h"
#include "GraphTestSupport.h"
#include "MuxGraph.h"

namespace muxercore {
namespace {

namespace fs = std::filesystem;

// Parts can only begin at a master key frame, so this distance also sets how far a part may run
// past its threshold.
constexpr int kKeyEvery = 50;

class SplitRun : public MuxGraph {
protected:
    // One video with a key frame every 50 frames and one audio input, into base.
    std::vector<std::string> Record(const fs::path& base, LONGLONG splitSize, int frames, LONG frameSize) {
        // The log is emptied first because the returned list is built from all its records; names
        // from an earlier recording would be taken for parts of this one.
        log_.Clear();
        RecordWriters(true);
        ConnectSource(OnePin(VideoScript(frames, kKeyEvery, frameSize)), 0);
        ConnectSource(OnePin(AudioScript(frames * kFrame)), 1);
        // ASSERT macros need a function returning void, so the checks in here are EXPECTs and the
        // caller gets its list of names even after a failure.
        EXPECT_EQ(fileControl_->SetSplitSize(splitSize), S_OK);
        SetFile(base.string());
        const auto seen = RunToCompletion(2);
        for (const auto& e : OfCode(seen, EC_COMPLETE)) EXPECT_EQ(e.param1, S_OK);
        // A file name is set once for each file started, so the list holds the parts in the order
        // they were written.
        std::vector<std::string> names;
        for (const auto& r : log_.Records())
            if (r.call == Call::SetFileName) names.push_back(r.name);
        return names;
    }
};

// Joins the packets of the parts in the order of the list, so the result can be compared with one
// unsplit file. Each part must also be a complete file of its own, with one video and one audio
// stream.
std::vector<ProbePacket> AllPackets(const std::vector<std::string>& files) {
    std::vector<ProbePacket> all;
    for (const auto& f : files) {
        const ProbeResult probe = Probe(f);
        EXPECT_TRUE(probe.ok) << f << ": " << probe.errors;
        EXPECT_EQ(probe.videoStreams, 1) << f;
        EXPECT_EQ(probe.audioStreams, 1) << f;
        all.insert(all.end(), probe.packets.begin(), probe.packets.end());
    }
    return all;
}

TEST_F(SplitRun, SplitsAtTheFirstKeyFrameAfterTheThresholdAndLosesNothing) {
    const fs::path dir = TestDir("split");
    // A frame brings 12,288 bytes of video and 7680 of audio, so 50 frames add 998,400 bytes. Nine
    // key intervals hold 8,985,600 bytes and stay below the threshold; ten hold 9,984,000 and pass
    // it, before any container overhead.
    const std::vector<std::string> names = Record(dir / "movie.avi", 10000000, 2000, 12288);
    ASSERT_GE(names.size(), 3u) << "about 40 MB in parts of 10 MB";
    EXPECT_EQ(names[0], (dir / "movie.avi").string());
    for (size_t i = 1; i < names.size(); ++i) {
        char expected[32];
        std::snprintf(expected, sizeof(expected), "movie[%05d].avi", static_cast<int>(i));
        EXPECT_EQ(names[i], (dir / expected).string());
    }

    // Before every master key frame the worker asks for the size; a file ends at the first ask
    // that finds it past 9,950,000 bytes, and at no earlier one.
    const auto records = log_.Records();
    const LONG video = mux_->InputPin(0)->GetStreamId();
    // Writers are numbered from 1, and this follows the one expected to be current. In lastSize,
    // -1 means that no answer is waiting to be judged.
    int writer = 1;
    LONGLONG lastSize = -1;
    bool nextMustBeKey = false;
    for (const auto& r : records) {
        if (r.call == Call::GetCurrentSize) {
            EXPECT_EQ(r.writer, writer);
            lastSize = r.size;
        } else if (r.call == Call::Close && r.writer == writer && writer < static_cast<int>(names.size())) {
            // A Close that is not the last one must follow an answer past the threshold. With no
            // question asked since the last judged one, lastSize is -1 and the check fails as
            // well.
            EXPECT_GT(lastSize, 9950000) << "part " << writer;
            lastSize = -1;
            nextMustBeKey = true;
            ++writer;
        } else if (r.call == Call::WriteSample && r.stream == video) {
            if (nextMustBeKey) {
                EXPECT_TRUE(r.sync) << "a part starts with a key frame";
            }
            nextMustBeKey = false;
            if (r.sync && lastSize >= 0 && r.writer == writer) {
                // Asked right before this key frame and stayed: below the threshold.
                EXPECT_LE(lastSize, 9950000) << "writer " << writer;
                lastSize = -1;
            }
        }
    }
    // The counter moves at each Close except the last file's, so it ends at the number of files.
    EXPECT_EQ(writer, static_cast<int>(names.size()));

    const auto split = AllPackets(names);

    // The same streams unsplit, in a second graph run on a fresh filter.
    TearDown();
    // The fixture is rebuilt by hand to get a new graph and filter. SetUp has to follow TearDown,
    // because the framework calls TearDown once more when the test ends.
    SetUp();
    const fs::path whole = dir / "whole.avi";
    // A split size of 0 turns splitting off, so the same script gives a single file to compare
    // with.
    const auto wholeNames = Record(whole, 0, 2000, 12288);
    ASSERT_EQ(wholeNames.size(), 1u);
    const ProbeResult unsplit = Probe(whole.string());
    ASSERT_TRUE(unsplit.ok) << unsplit.errors;
    ASSERT_EQ(split.size(), unsplit.packets.size());
    EXPECT_TRUE(split == unsplit.packets) << "every frame and audio chunk once, in the same order";
}

TEST_F(SplitRun, NamesWithoutExtensionAndInDottedDirectories) {
    // The dot in the directory name must not be taken for the start of an extension, or the part
    // number would land inside "a.b".
    const fs::path dir = TestDir("split-names") / "a.b";
    fs::create_directories(dir);
    const std::vector<std::string> names = Record(dir / "movie", 131731, 300, 2000);
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], (dir / "movie").string());
    // Without an extension the number still gets a dot after it, so the second part is
    // "movie[00001]." with nothing behind the dot.
    EXPECT_EQ(names[1], (dir / "movie[00001].").string());
    for (const auto& n : names) EXPECT_TRUE(fs::exists(n)) << n;
    (void)AllPackets(names);
}

TEST_F(SplitRun, SplitSizeBelowTheMinimumWritesOneFile) {
    const fs::path dir = TestDir("split-off");
    // One byte less than the size that splits in the neighbouring tests. The 300 frames carry
    // about 2.9 MB with their audio, so a size that was accepted would have given several files.
    const std::vector<std::string> names = Record(dir / "one.avi", 131730, 300, 2000);
    EXPECT_EQ(names.size(), 1u);
    LONGLONG size = -1;
    ASSERT_EQ(fileControl_->GetSplitSize(&size), S_OK);
    // The refused value is not kept: reading it back gives 0, the value for no splitting, although
    // setting it returned S_OK.
    EXPECT_EQ(size, 0);
}

// The application may ask for the current file while the worker moves on to the next part.
TEST_F(SplitRun, CurrentFileNameCanBeReadWhileTheWorkerSplits) {
    const fs::path dir = TestDir("split-read");
    std::atomic<bool> done{false};
    std::vector<std::string> seen;
    // Only this thread touches the list until it is joined, so the list needs no lock; the flag is
    // shared and therefore atomic. A name is stored only when it differs from the one before.
    std::thread reader([&] {
        while (!done.load()) {
            BSTR name = nullptr;
            if (fileControl_->GetCurrentFileInfo(nullptr, nullptr, &name) == S_OK && name) {
                std::string text = qarn::to_utf8(name);
                if (seen.empty() || seen.back() != text) seen.push_back(std::move(text));
            }
            // The caller owns the returned string and frees it on each turn. SysFreeString accepts
            // null, so a turn without a name needs no special case.
            SysFreeString(name);
        }
    });
    const std::vector<std::string> names = Record(dir / "movie.avi", 131731, 300, 2000);
    done = true;
    // The join comes before the first ASSERT, because leaving the test with the thread still
    // joinable would terminate the process.
    reader.join();
    ASSERT_GE(names.size(), 2u);
    // A name read in the middle of a change must still be one of the real names, never a mixture
    // of two. Which parts the reader happens to catch is left open.
    for (const auto& n : seen) EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    BSTR last = nullptr;
    ASSERT_EQ(fileControl_->GetCurrentFileInfo(nullptr, nullptr, &last), S_OK);
    // After the run the last part remains the current file.
    EXPECT_EQ(qarn::to_utf8(last), names.back());
    SysFreeString(last);
}

}  // namespace
}  // namespace muxercore

// The worker's rounds driven one by one on the test thread, with the queues filled beforehand:
// exact round contents and the exact round at which a run ends.
#include <gtest/gtest.h>

#include <map>

#include "MuxGraph.h"

namespace muxercore {
namespace {

class StepRounds : public MuxGraph {
protected:
    void SetUp() override {
        MuxGraph::SetUp();
        ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                   allocator_.put_void()),
                  S_OK);
        ALLOCATOR_PROPERTIES wanted{8, 32768, 1, 0}, actual{};
        ASSERT_EQ(allocator_->SetProperties(&wanted, &actual), S_OK);
        ASSERT_EQ(allocator_->Commit(), S_OK);
    }
    void TearDown() override {
        if (allocator_) (void)allocator_->Decommit();
        allocator_ = nullptr;
        MuxGraph::TearDown();
    }

    // Hands one sample to an input pin while the filter is stopped and no worker runs.
    void Deliver(int input, LONG size, REFERENCE_TIME start, REFERENCE_TIME stop, bool sync) {
        qarn::com_ptr<IMediaSample> sample;
        ASSERT_EQ(allocator_->GetBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
        BYTE* data = nullptr;
        ASSERT_EQ(sample->GetPointer(&data), S_OK);
        std::fill(data, data + size, static_cast<BYTE>(input));
        ASSERT_EQ(sample->SetActualDataLength(size), S_OK);
        ASSERT_EQ(sample->SetTime(&start, &stop), S_OK);
        ASSERT_EQ(sample->SetSyncPoint(sync ? TRUE : FALSE), S_OK);
        ASSERT_EQ(mux_->InputPin(static_cast<size_t>(input))->Receive(sample.get()), S_OK);
    }
    void DeliverVideo(int frames) {
        for (int i = 0; i < frames; ++i) Deliver(0, 1000, i * kFrame, (i + 1) * kFrame, i == 0);
        ASSERT_EQ(mux_->InputPin(0)->EndOfStream(), S_OK);
    }
    // 48 kHz stereo 16-bit: 7,680 bytes per 40 ms frame, delivered in 0.1 s portions.
    void DeliverAudio(int input, int tenths) {
        for (int i = 0; i < tenths; ++i) Deliver(input, 19200, i * 1000000LL, (i + 1) * 1000000LL, true);
        ASSERT_EQ(mux_->InputPin(static_cast<size_t>(input))->EndOfStream(), S_OK);
    }

    // Runs rounds until the run ends; returns the rounds' streams and the end code.
    std::vector<std::vector<LONG>> StepToEnd(HRESULT* end, size_t* calls) {
        HRESULT hr = E_UNEXPECTED;
        EXPECT_TRUE(mux_->BeginWorkerRun(&hr));
        *calls = 0;
        while (*calls < 1000) {
            ++*calls;
            if (!mux_->RunWorkerRound(&hr)) break;
        }
        *end = hr;
        (void)mux_->EndWorkerRun(hr);
        return Rounds(log_.Records());
    }

    static std::vector<std::vector<LONG>> Rounds(const std::vector<CallRecord>& records) {
        std::vector<std::vector<LONG>> rounds;
        for (const auto& r : records) {
            if (r.call == Call::BeginWrite) rounds.emplace_back();
            if (r.call == Call::WriteSample && !rounds.empty()) rounds.back().push_back(r.stream);
        }
        return rounds;
    }

    static std::vector<CallRecord> Only(const std::vector<CallRecord>& records, Call call) {
        std::vector<CallRecord> out;
        for (const auto& r : records)
            if (r.call == call) out.push_back(r);
        return out;
    }

    // The sizes of the samples waiting in an input's queue, taken out in order.
    std::vector<LONG> TakeQueuedSizes(int input) {
        std::vector<LONG> sizes;
        CEMBaseMuxerInputPin* pin = mux_->InputPin(static_cast<size_t>(input));
        for (;;) {
            qarn::com_ptr<IEMBaseMuxerSample> s;
            if (pin->GetSample(s.put()) != S_OK || !s) break;
            sizes.push_back(s->GetActualDataLength());
        }
        return sizes;
    }
    void DisconnectInput(PushSource* source, int input) {
        ASSERT_EQ(graph_->Disconnect(source->pin(0)), S_OK);
        ASSERT_EQ(graph_->Disconnect(mux_->GetPin(input)), S_OK);
    }

    qarn::com_ptr<IMemAllocator> allocator_;
};

// A disconnected video pin keeps its media type; its frame duration must not cut the audio.
TEST_F(StepRounds, AudioPassesThroughWhenTheVideoPinIsDisconnected) {
    PushSource* video = ConnectSource(OnePin(VideoScript(1, 1)), 0);
    ConnectSource(OnePin(AudioScript(kFrame)), 1);
    DisconnectInput(video, 0);
    EXPECT_EQ(mux_->PrepareInputs(), S_FALSE);
    Deliver(1, 19200, 0, 1000000, true);
    EXPECT_EQ(TakeQueuedSizes(1), (std::vector<LONG>{19200}));
}

// Every run starts from a clean synchronizer: a second run without a usable frame duration passes
// the audio through instead of cutting it at the first run's size with the first run's leftover.
TEST_F(StepRounds, ASecondRunStartsFromACleanSynchronizer) {
    PushSource* video = ConnectSource(OnePin(VideoScript(1, 1)), 0);
    ConnectSource(OnePin(AudioScript(kFrame)), 1);
    ASSERT_EQ(mux_->PrepareInputs(), S_OK);
    Deliver(1, 19200, 0, 1000000, true);  // two chunks of 7,680; 3,840 bytes wait
    EXPECT_EQ(TakeQueuedSizes(1), (std::vector<LONG>{7680, 7680}));

    DisconnectInput(video, 0);
    OutputPinScript noRate = VideoScript(1, 1);
    noRate.types = {MediaType::Video(64, 48, 0, FourccSubtype('Q', 'M', 'X', 'T'), 24)};
    ConnectSource(OnePin(noRate), 0);
    EXPECT_EQ(mux_->PrepareInputs(), S_FALSE);
    Deliver(1, 19200, 0, 1000000, true);
    EXPECT_EQ(TakeQueuedSizes(1), (std::vector<LONG>{19200}));

    // And back to a frame duration: the leftover of the first run is gone as well.
    DisconnectInput(sources_.back().get(), 0);
    ConnectSource(OnePin(VideoScript(1, 1)), 0);
    ASSERT_EQ(mux_->PrepareInputs(), S_OK);
    Deliver(1, 7680, 0, 400000, true);
    EXPECT_EQ(TakeQueuedSizes(1), (std::vector<LONG>{7680}));
}

// Audio that outlasts the video goes on in rounds without a video frame, one chunk of every input
// that still has audio, until each is drained; the position stays at the end of the last frame.
TEST_F(StepRounds, AudioThatOutlastsTheVideoIsWrittenInRoundsAfterIt) {
    RecordWriters(false);
    ConnectSource(OnePin(VideoScript(1, 1)), 0);
    ConnectSource(OnePin(AudioScript(kFrame)), 1);
    ConnectSource(OnePin(AudioScript(kFrame)), 2);
    SetFile("unused.avi");
    ASSERT_EQ(mux_->PrepareInputs(), S_OK) << "audio cut to the video frame duration";
    DeliverVideo(5);
    DeliverAudio(1, 10);  // 25 chunks
    DeliverAudio(2, 4);   // 10 chunks

    HRESULT end = E_UNEXPECTED;
    size_t calls = 0;
    const auto rounds = StepToEnd(&end, &calls);
    EXPECT_EQ(end, S_OK);
    const LONG v = mux_->InputPin(0)->GetStreamId();
    const LONG a1 = mux_->InputPin(1)->GetStreamId();
    const LONG a2 = mux_->InputPin(2)->GetStreamId();
    std::vector<std::vector<LONG>> expected(5, {v, a1, a2});
    expected.insert(expected.end(), 5, {a1, a2});
    expected.insert(expected.end(), 15, {a1});
    EXPECT_EQ(rounds, expected);
    EXPECT_EQ(calls, 25u) << "the round that writes the last chunk ends the run";

    const auto records = log_.Records();
    std::map<LONG, LONG> bytes;
    for (const auto& r : Only(records, Call::WriteSample)) {
        bytes[r.stream] += r.length;
        if (r.stream != v) {
            EXPECT_LE(r.position, 5 * kFrame) << "audio does not move the position";
        }
    }
    EXPECT_EQ(bytes[a1], 10 * 19200);
    EXPECT_EQ(bytes[a2], 4 * 19200);
    EXPECT_EQ(Only(records, Call::BeginWrite).size(), Only(records, Call::EndWrite).size());
    EXPECT_EQ(Only(records, Call::Close).size(), 1u) << "no split without a master key frame";
    EXPECT_EQ(mux_->InputPin(1)->GetQueuedAmount(), 0u);
    EXPECT_EQ(mux_->InputPin(2)->GetQueuedAmount(), 0u);

    const auto complete = OfCode(PendingEvents(), EC_COMPLETE);
    ASSERT_EQ(complete.size(), 3u) << "one per connected input";
    for (const auto& e : complete) EXPECT_EQ(e.param1, S_OK);
}

TEST_F(StepRounds, AnAudioInputThatEndsEarlyIsSkipped) {
    RecordWriters(false);
    ConnectSource(OnePin(VideoScript(1, 1)), 0);
    ConnectSource(OnePin(AudioScript(kFrame)), 1);
    ConnectSource(OnePin(AudioScript(kFrame)), 2);
    SetFile("unused.avi");
    ASSERT_EQ(mux_->PrepareInputs(), S_OK);
    DeliverVideo(10);
    DeliverAudio(1, 4);  // 10 chunks
    DeliverAudio(2, 2);  // 5 chunks

    HRESULT end = E_UNEXPECTED;
    size_t calls = 0;
    const auto rounds = StepToEnd(&end, &calls);
    EXPECT_EQ(end, S_OK);
    const LONG v = mux_->InputPin(0)->GetStreamId();
    const LONG a1 = mux_->InputPin(1)->GetStreamId();
    const LONG a2 = mux_->InputPin(2)->GetStreamId();
    std::vector<std::vector<LONG>> expected(5, {v, a1, a2});
    expected.insert(expected.end(), 5, {v, a1});
    EXPECT_EQ(rounds, expected);
    EXPECT_EQ(calls, 10u);
}

TEST_F(StepRounds, EveryInputDrainedEndsTheRunInsideTheRound) {
    RecordWriters(false);
    ConnectSource(OnePin(VideoScript(1, 1)), 0);
    ConnectSource(OnePin(AudioScript(kFrame)), 1);
    SetFile("unused.avi");
    ASSERT_EQ(mux_->PrepareInputs(), S_OK);
    DeliverVideo(5);
    DeliverAudio(1, 2);  // exactly 5 chunks

    HRESULT end = E_UNEXPECTED;
    size_t calls = 0;
    const auto rounds = StepToEnd(&end, &calls);
    EXPECT_EQ(end, S_OK);
    EXPECT_EQ(calls, 5u) << "the fifth round writes the last samples and ends the run";
    EXPECT_EQ(rounds.size(), 5u);
    // The run ended after the last audio chunk, before EndWrite of that round.
    const auto records = log_.Records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[records.size() - 2].call, Call::WriteSample);
    EXPECT_EQ(records.back().call, Call::Close);
}

TEST_F(StepRounds, AFileThatCannotBeFinalisedIsNotReportedAsComplete) {
    RecordWriters(false);
    log_.closeResult = static_cast<HRESULT>(0x80070070);  // the disk filled up while finalising
    ConnectSource(OnePin(VideoScript(1, 1)), 0);
    SetFile("unused.avi");
    DeliverVideo(3);

    HRESULT end = E_UNEXPECTED;
    size_t calls = 0;
    (void)StepToEnd(&end, &calls);
    EXPECT_EQ(end, S_OK) << "the rounds themselves went well";
    const auto complete = OfCode(PendingEvents(), EC_COMPLETE);
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0].param1, static_cast<HRESULT>(0x80070070));
    HRESULT code = S_OK;
    const std::string text = LastRunErrorText(&code);
    EXPECT_EQ(code, static_cast<HRESULT>(0x80070070));
    EXPECT_NE(text.find("could not be finalised"), std::string::npos) << text;
}

TEST_F(StepRounds, ASplitPartThatCannotBeFinalisedEndsTheRun) {
    RecordWriters(false);
    log_.closeResult = E_FAIL;
    log_.fakeSize = 20000000;  // past any threshold
    ConnectSource(OnePin(VideoScript(1, 1)), 0);
    ASSERT_EQ(fileControl_->SetSplitSize(10000000), S_OK);
    SetFile("unused.avi");
    for (int i = 0; i < 6; ++i) Deliver(0, 1000, i * kFrame, (i + 1) * kFrame, i % 3 == 0);
    ASSERT_EQ(mux_->InputPin(0)->EndOfStream(), S_OK);

    HRESULT end = S_OK;
    size_t calls = 0;
    const auto rounds = StepToEnd(&end, &calls);
    EXPECT_EQ(end, E_FAIL);
    EXPECT_EQ(calls, 4u) << "three frames, then the key frame that needs the next part";
    EXPECT_EQ(rounds.size(), 3u);
    EXPECT_EQ(log_.WriterCount(), 1) << "no second part after a part that was lost";
    const auto complete = OfCode(PendingEvents(), EC_COMPLETE);
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0].param1, E_FAIL);
}

TEST_F(StepRounds, ReportedErrorAbortsOnceAndReplacesTheCompletion) {
    RecordWriters(false);
    ConnectSource(OnePin(VideoScript(1, 1)), 0);
    SetFile("unused.avi");
    DeliverVideo(5);

    HRESULT hr = E_UNEXPECTED;
    ASSERT_TRUE(mux_->BeginWorkerRun(&hr));
    ASSERT_TRUE(mux_->RunWorkerRound(&hr));
    EXPECT_EQ(mux_->ReportError(E_ABORT), S_OK) << "the graph's Notify result";
    EXPECT_EQ(mux_->ReportError(E_OUTOFMEMORY), S_OK) << "reported already";
    EXPECT_FALSE(mux_->RunWorkerRound(&hr)) << "the run ends at its next check";
    EXPECT_EQ(hr, S_OK);
    (void)mux_->EndWorkerRun(hr);

    const auto events = PendingEvents();
    const auto aborts = OfCode(events, EC_ERRORABORT);
    ASSERT_EQ(aborts.size(), 1u);
    EXPECT_EQ(aborts[0].param1, E_ABORT);
    EXPECT_TRUE(OfCode(events, EC_COMPLETE).empty());
    EXPECT_TRUE(OfCode(events, EC_USERABORT).empty());
    HRESULT code = S_OK;
    (void)LastRunErrorText(&code);
    EXPECT_EQ(code, E_ABORT);
    EXPECT_EQ(Only(log_.Records(), Call::Close).size(), 1u) << "what was written is still finalised";
}

}  // namespace
}  // namespace muxercore

#include <gtest/gtest.h>
#include <muxer/CEMBaseMuxerInputPin.h>
#include <muxer/CEMBaseMuxerInputSample.h>
#include <muxer/CQARNAviAudioSynchronizer.h>
#include <testfakes/FakeMediaSample.h>

#include <chrono>
#include <deque>
#include <future>
#include <thread>

#include "PinHostFilter.h"

using muxer_test::PinHostFilter;
using qarn::com_ptr;
using testfakes::FakeMediaSample;
using namespace std::chrono_literals;

namespace {

// Long enough never to fire on a working queue; a failing one ends the test instead of hanging.
constexpr auto kDeadline = 20s;
// How long a blocked call is watched to see that it stays blocked.
constexpr auto kStillBlocked = 100ms;

class InputQueue : public ::testing::Test {
protected:
    void SetUp() override {
        filter_ = PinHostFilter::Create(1);
        pin_ = filter_->Input(0);
        queue_ = pin_;
        control_ = pin_;
    }
    void TearDown() override {
        // Whatever a test left blocked is released before the pin goes.
        pin_->Inactive();
        for (auto& f : pending_) {
            if (f.valid()) f.wait();
        }
    }

    HRESULT ReceiveBytes(size_t size, BYTE fill = 1) {
        FakeMediaSample media(std::vector<BYTE>(size, fill));
        return pin_->Receive(&media);
    }
    std::future<HRESULT>& ReceiveAsync(size_t size = 4) {
        pending_.push_back(std::async(std::launch::async, [this, size] { return ReceiveBytes(size); }));
        return pending_.back();
    }
    void Fill(int count, size_t size = 4) {
        for (int i = 0; i < count; ++i) ASSERT_EQ(S_OK, ReceiveBytes(size)) << i;
    }
    ULONG Queued() { return queue_->GetQueuedAmount(); }
    HRESULT Take() {
        com_ptr<IEMBaseMuxerSample> s;
        return queue_->GetSample(s.put());
    }

    com_ptr<PinHostFilter> filter_;
    CEMBaseMuxerInputPin* pin_ = nullptr;
    IEMBaseMuxerInputQueue* queue_ = nullptr;
    IEMBaseMuxerInputQueueControl* control_ = nullptr;
    std::vector<std::future<HRESULT>> pending_;
};

TEST_F(InputQueue, ReceiveBlocksOnlyWhenMoreThan2048AreQueued) {
    auto filling = std::async(std::launch::async, [this] {
        for (int i = 0; i < 2049; ++i) {
            if (ReceiveBytes(4) != S_OK) return false;
        }
        return true;
    });
    ASSERT_EQ(std::future_status::ready, filling.wait_for(kDeadline))
        << "Receive blocked at or below the limit";
    ASSERT_TRUE(filling.get());
    EXPECT_EQ(2049u, Queued());

    auto& blocked = ReceiveAsync();
    EXPECT_EQ(std::future_status::timeout, blocked.wait_for(kStillBlocked));
    ASSERT_EQ(S_OK, Take());
    ASSERT_EQ(std::future_status::ready, blocked.wait_for(kDeadline)) << "one removal must release Receive";
    EXPECT_EQ(S_OK, blocked.get());
    EXPECT_EQ(2049u, Queued());
}

TEST_F(InputQueue, DeactivationReleasesABlockedReceiveWithSFalse) {
    Fill(2049);
    auto& blocked = ReceiveAsync();
    EXPECT_EQ(std::future_status::timeout, blocked.wait_for(kStillBlocked));
    pin_->Inactive();
    ASSERT_EQ(std::future_status::ready, blocked.wait_for(kDeadline));
    EXPECT_EQ(S_FALSE, blocked.get());
    EXPECT_EQ(0u, Queued());
    // Until the next activation nothing is queued.
    EXPECT_EQ(S_FALSE, ReceiveBytes(4));
    EXPECT_EQ(0u, Queued());
    EXPECT_TRUE(pin_->IsStopped());
    ASSERT_EQ(S_OK, pin_->Active());
    EXPECT_FALSE(pin_->IsStopped());
    EXPECT_EQ(S_OK, ReceiveBytes(4));
    EXPECT_EQ(1u, Queued());
}

TEST_F(InputQueue, EndOfStreamWaitsForABlockedReceive) {
    Fill(2049);
    auto& blocked = ReceiveAsync();
    // The Receive is inside the flow-control wait, holding the state lock, before EOS comes.
    ASSERT_EQ(std::future_status::timeout, blocked.wait_for(kStillBlocked));
    auto eos = std::async(std::launch::async, [this] { return pin_->EndOfStream(); });
    EXPECT_EQ(std::future_status::timeout, eos.wait_for(kStillBlocked));
    EXPECT_FALSE(queue_->IsEndOfStream());
    ASSERT_EQ(S_OK, Take());
    ASSERT_EQ(std::future_status::ready, blocked.wait_for(kDeadline));
    ASSERT_EQ(std::future_status::ready, eos.wait_for(kDeadline));
    EXPECT_EQ(S_OK, eos.get());
    EXPECT_TRUE(queue_->IsEndOfStream());
}

TEST_F(InputQueue, EndOfStreamAndDeactivationWakeAWaitingWorker) {
    for (int wake = 0; wake < 2; ++wake) {
        ASSERT_EQ(S_OK, pin_->Active());
        auto worker = std::async(std::launch::async, [this] { return queue_->WaitForSample(INFINITE); });
        EXPECT_EQ(std::future_status::timeout, worker.wait_for(kStillBlocked));
        if (wake == 0) {
            ASSERT_EQ(S_OK, pin_->EndOfStream());
        } else {
            pin_->Inactive();
        }
        ASSERT_EQ(std::future_status::ready, worker.wait_for(kDeadline));
        EXPECT_TRUE(worker.get());
        // Once ended or stopped, the worker never waits.
        EXPECT_TRUE(queue_->WaitForSample(INFINITE));
    }
}

TEST_F(InputQueue, ASampleWakesAWaitingWorker) {
    auto worker = std::async(std::launch::async, [this] { return queue_->WaitForSample(INFINITE); });
    Fill(1);
    ASSERT_EQ(std::future_status::ready, worker.wait_for(kDeadline));
    EXPECT_TRUE(worker.get());
    EXPECT_EQ(1u, Queued());
}

TEST_F(InputQueue, WaitForSampleTimesOutOnAnEmptyQueue) {
    EXPECT_FALSE(queue_->WaitForSample(0));
    EXPECT_FALSE(queue_->WaitForSample(10));
    ASSERT_EQ(S_OK, pin_->EndOfStream());
    EXPECT_TRUE(queue_->WaitForSample(0));
}

// Producer and consumer at a limit of one: a removal between the producer's level check and its
// wait must still release it, thousands of times over.
TEST_F(InputQueue, NoWakeUpIsLostUnderContention) {
    ASSERT_EQ(S_OK, control_->SetQueueLimit(1, EMQueueLimitBySamples));
    constexpr int kCount = 20000;
    auto producer = std::async(std::launch::async, [this] {
        for (int i = 0; i < kCount; ++i) {
            FakeMediaSample media(std::vector<BYTE>(4, static_cast<BYTE>(i)));
            if (pin_->Receive(&media) != S_OK) return i;
        }
        (void)pin_->EndOfStream();
        return kCount;
    });
    auto consumer = std::async(std::launch::async, [this] {
        int taken = 0;
        for (;;) {
            com_ptr<IEMBaseMuxerSample> s;
            if (queue_->GetSample(s.put()) == S_OK) {
                if (s->GetPointer()[0] != static_cast<BYTE>(taken)) return -1;  // order kept
                ++taken;
                continue;
            }
            if (queue_->IsEndOfStream() && queue_->GetQueuedAmount() == 0) return taken;
            queue_->WaitForSample(1000);
        }
    });
    ASSERT_EQ(std::future_status::ready, producer.wait_for(kDeadline)) << "producer stuck: lost wake-up";
    ASSERT_EQ(std::future_status::ready, consumer.wait_for(kDeadline)) << "consumer stuck: lost wake-up";
    EXPECT_EQ(kCount, producer.get());
    EXPECT_EQ(kCount, consumer.get());
}

TEST_F(InputQueue, ByteLimitModeCountsBytes) {
    ASSERT_EQ(S_OK, control_->SetQueueLimit(1000, EMQueueLimitByBytes));
    ULONG value = 0;
    LONG mode = 0;
    ASSERT_EQ(S_OK, control_->GetQueueLimit(&value, &mode));
    EXPECT_EQ(1000u, value);
    EXPECT_EQ(EMQueueLimitByBytes, mode);
    EXPECT_EQ(EMQueueLimitByBytes, queue_->GetLimitMode());
    Fill(2, 600);  // 0 and then 600 queued: at or below the limit
    EXPECT_EQ(1200u, Queued());
    auto& blocked = ReceiveAsync(600);
    EXPECT_EQ(std::future_status::timeout, blocked.wait_for(kStillBlocked));
    ASSERT_EQ(S_OK, Take());
    ASSERT_EQ(std::future_status::ready, blocked.wait_for(kDeadline));
    EXPECT_EQ(1200u, Queued());
    ASSERT_EQ(S_OK, Take());
    ASSERT_EQ(S_OK, Take());
    EXPECT_EQ(0u, Queued());
}

TEST_F(InputQueue, OtherLimitModesAreUnlimitedAndCountNothing) {
    ASSERT_EQ(S_OK, control_->SetQueueLimit(5000, EMQueueLimitBySamples));
    ULONG value = 0;
    LONG mode = 0;
    ASSERT_EQ(S_OK, control_->GetQueueLimit(&value, &mode));
    EXPECT_EQ(5000u, value);
    EXPECT_EQ(1, mode);
    EXPECT_EQ(S_FALSE, control_->SetQueueLimit(5000, 7));
    value = 1234;
    ASSERT_EQ(S_OK, control_->GetQueueLimit(&value, &mode));
    EXPECT_EQ(1234u, value);  // untouched outside modes 1 and 2
    EXPECT_EQ(7, mode);
    auto filling = std::async(std::launch::async, [this] {
        for (int i = 0; i < 3000; ++i) {
            if (ReceiveBytes(4) != S_OK) return false;
        }
        return true;
    });
    ASSERT_EQ(std::future_status::ready, filling.wait_for(kDeadline));
    EXPECT_TRUE(filling.get());
    EXPECT_EQ(0u, Queued());
    EXPECT_EQ(S_OK, Take());
    // Both limits were set to 0: back in mode 1, one queued sample is already over the limit.
    ASSERT_EQ(S_OK, control_->SetQueueLimit(2048, EMQueueLimitBySamples));
}

TEST_F(InputQueue, LimitChangesAreRefusedWhileDeactivated) {
    pin_->Inactive();
    EXPECT_EQ(E_ACCESSDENIED, control_->SetQueueLimit(10, EMQueueLimitBySamples));
    ASSERT_EQ(S_OK, pin_->Active());
    EXPECT_EQ(S_OK, control_->SetQueueLimit(10, EMQueueLimitBySamples));
}

TEST_F(InputQueue, EmptyQueueRefusesTakingAndPeeking) {
    IEMBaseMuxerSample* untouched = reinterpret_cast<IEMBaseMuxerSample*>(0x1234);
    EXPECT_EQ(E_ACCESSDENIED, queue_->GetSample(&untouched));
    EXPECT_EQ(reinterpret_cast<IEMBaseMuxerSample*>(0x1234), untouched);
    REFERENCE_TIME start = 5, stop = 6;
    EXPECT_EQ(E_ACCESSDENIED, queue_->PeekSampleTimes(&start, &stop));
    EXPECT_EQ(5, start);
    EXPECT_FALSE(queue_->IsNextSampleSyncPoint());
    EXPECT_EQ(E_POINTER, pin_->Receive(nullptr));
}

TEST_F(InputQueue, SamplesComeOutInOrderWithTheirTimesAndFlags) {
    FakeMediaSample first(std::vector<BYTE>{1, 2, 3});
    first.SetTimes(100, 200);
    first.sync = true;
    FakeMediaSample second(std::vector<BYTE>{});  // no data still makes a sample with a buffer
    second.timeStatus = VFW_E_SAMPLE_TIME_NOT_SET;
    ASSERT_EQ(S_OK, pin_->Receive(&first));
    ASSERT_EQ(S_OK, pin_->Receive(&second));
    EXPECT_EQ(2u, Queued());
    EXPECT_TRUE(queue_->IsNextSampleSyncPoint());
    REFERENCE_TIME start = 0, stop = 0;
    EXPECT_EQ(S_OK, queue_->PeekSampleTimes(&start, nullptr));
    EXPECT_EQ(100, start);
    EXPECT_EQ(S_OK, queue_->PeekSampleTimes(nullptr, &stop));
    EXPECT_EQ(200, stop);

    com_ptr<IEMBaseMuxerSample> s;
    ASSERT_EQ(S_OK, queue_->GetSample(s.put()));
    EXPECT_EQ(3, s->GetActualDataLength());
    EXPECT_EQ(pin_->GetStreamId(), s->GetStreamId());
    EXPECT_FALSE(queue_->IsNextSampleSyncPoint());
    EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, queue_->PeekSampleTimes(&start, &stop));
    IEMBaseMuxerSample* raw = s.detach();
    ASSERT_EQ(S_OK, queue_->GetSample(&raw));  // what the out-pointer held is released
    EXPECT_TRUE(raw->HasData());
    EXPECT_EQ(0, raw->GetActualDataLength());
    raw->Release();
    EXPECT_EQ(1u, first.refs.load());  // the queue keeps no media sample
}

TEST_F(InputQueue, SamplesAfterEndOfStreamAreMarkedAndActivationClearsTheEnd) {
    Fill(1);
    ASSERT_EQ(S_OK, pin_->EndOfStream());
    Fill(1);
    EXPECT_TRUE(queue_->IsEndOfStream());
    com_ptr<IEMBaseMuxerSample> s;
    ASSERT_EQ(S_OK, queue_->GetSample(s.put()));
    com_ptr<IEMBaseMuxerSample2> extended;
    EXPECT_EQ(E_NOINTERFACE, s->QueryInterface(IID_IEMBaseMuxerSample2, extended.put_void()));
    ASSERT_EQ(S_OK, pin_->Active());
    EXPECT_FALSE(queue_->IsEndOfStream());
    EXPECT_EQ(0u, Queued());
}

// ReceiveMultiple hands several samples over in one call; each is taken as Receive would take it.
TEST_F(InputQueue, ReceiveMultipleQueuesEverySampleInOrderAndWakesTheWorker) {
    std::deque<FakeMediaSample> media;
    for (BYTE i = 0; i < 5; ++i) media.emplace_back(std::vector<BYTE>(size_t(3 + i), i));
    std::vector<IMediaSample*> list;
    for (auto& m : media) list.push_back(&m);
    auto worker = std::async(std::launch::async, [this] { return queue_->WaitForSample(INFINITE); });
    LONG done = -1;
    ASSERT_EQ(S_OK, pin_->ReceiveMultiple(list.data(), LONG(list.size()), &done));
    EXPECT_EQ(5, done);
    ASSERT_EQ(std::future_status::ready, worker.wait_for(kDeadline));
    for (BYTE i = 0; i < 5; ++i) {
        com_ptr<IEMBaseMuxerSample> s;
        ASSERT_EQ(S_OK, queue_->GetSample(s.put()));
        ASSERT_EQ(LONG(3 + i), s->GetActualDataLength());
        EXPECT_EQ(i, s->GetPointer()[0]);
    }
    for (auto& m : media) EXPECT_EQ(1u, m.refs.load()) << "the queue keeps no media sample";
}

TEST_F(InputQueue, ReceiveMultipleStopsAtTheFirstSampleReceiveWouldRefuse) {
    struct Case {
        const char* what;
        int bad;  // index of the refused sample
        HRESULT expected;
    };
    for (const Case& c : {Case{"a null sample", 2, E_POINTER}, Case{"deactivated", 0, S_FALSE}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(S_OK, pin_->Active());
        std::deque<FakeMediaSample> media;
        for (int i = 0; i < 4; ++i) media.emplace_back(std::vector<BYTE>(4, 1));
        std::vector<IMediaSample*> list;
        for (auto& m : media) list.push_back(&m);
        if (c.expected == E_POINTER) list[size_t(c.bad)] = nullptr;
        if (c.expected == S_FALSE) pin_->Inactive();
        LONG done = -1;
        EXPECT_EQ(c.expected, pin_->ReceiveMultiple(list.data(), LONG(list.size()), &done));
        EXPECT_EQ(c.bad, done);
        EXPECT_EQ(ULONG(c.bad), Queued()) << "the samples before the refused one are queued";
    }
}

TEST_F(InputQueue, ReceiveMultipleBlocksPerSampleAsReceiveDoes) {
    ASSERT_EQ(S_OK, control_->SetQueueLimit(4, EMQueueLimitBySamples));
    std::deque<FakeMediaSample> media;
    for (int i = 0; i < 8; ++i) media.emplace_back(std::vector<BYTE>(4, 1));
    std::vector<IMediaSample*> list;
    for (auto& m : media) list.push_back(&m);
    LONG done = 0;
    auto& sending = pending_.emplace_back(std::async(
        std::launch::async, [&] { return pin_->ReceiveMultiple(list.data(), LONG(list.size()), &done); }));
    // Five queued (more than the limit of four), then the sixth waits: the samples before it are
    // in the queue, not held back in the call.
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (Queued() < 5 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(std::future_status::timeout, sending.wait_for(kStillBlocked));
    EXPECT_EQ(5u, Queued());
    int taken = 0;
    while (sending.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
        if (Take() == S_OK) ++taken;
        EXPECT_LE(Queued(), 5u);
    }
    ASSERT_EQ(std::future_status::ready, sending.wait_for(0s));
    EXPECT_EQ(S_OK, sending.get());
    EXPECT_EQ(8, done);
    EXPECT_EQ(8u, static_cast<ULONG>(taken) + Queued());
}

// A synchronizer of the test's own whose output includes entries the queue must not take.
class ScriptedSynchronizer : public CEMBaseMuxerSynchronizer {
public:
    bool withNull = false;
    bool onlyEmpty = false;  // one empty chunk, as for a round without audio
    HRESULT Init(const AM_MEDIA_TYPE*, REFERENCE_TIME d) override {
        m_chunkDuration = d;
        return S_OK;
    }
    HRESULT Process(EMMuxerSampleList& out, IMediaSample*, LONG id, const GUID* major) override {
        out.clear();
        const BYTE data[4] = {1, 2, 3, 4};
        for (int i = onlyEmpty ? 1 : 0; i < (onlyEmpty ? 2 : 3); ++i) {
            com_ptr<IEMBaseMuxerSample> s;
            const bool empty = i == 1;
            RETURN_IF_FAILED(
                CreateSampleFromBuffer(empty ? 0 : 4, empty ? nullptr : data, s.put(), i, i + 1, id, major));
            out.push_back(s);
            if (withNull && i == 0) out.push_back(nullptr);
        }
        return S_OK;
    }
    HRESULT Finish(EMMuxerSampleList& out, LONG id, const GUID* major) override {
        out.clear();
        const BYTE data[2] = {9, 9};
        com_ptr<IEMBaseMuxerSample> s;
        RETURN_IF_FAILED(CreateSampleFromBuffer(2, data, s.put(), 7, 8, id, major));
        out.push_back(s);
        return S_OK;
    }
};

// An empty chunk stands for a round without audio and keeps its place in the queue.
TEST_F(InputQueue, SynchronizerOutputWithoutBufferIsQueuedAndANullEntryFails) {
    auto* sync = new ScriptedSynchronizer();
    ASSERT_EQ(S_OK, pin_->SetSynchronizer(400000, sync));
    EXPECT_EQ(sync, pin_->GetSynchronizer());
    Fill(1);
    EXPECT_EQ(3u, Queued());
    sync->withNull = true;
    EXPECT_EQ(E_FAIL, ReceiveBytes(4));
    EXPECT_EQ(4u, Queued());  // the entry before the null one stays queued
}

// A queue limited by bytes reports an empty round chunk as nothing queued; waiting for a sample
// must still find it, or the worker would wait for ever on a round without audio.
TEST_F(InputQueue, WaitingFindsAnEmptyChunkInAQueueLimitedByBytes) {
    ASSERT_EQ(S_OK, control_->SetQueueLimit(100000, EMQueueLimitByBytes));
    auto* sync = new ScriptedSynchronizer();
    ASSERT_EQ(S_OK, pin_->SetSynchronizer(400000, sync));
    Fill(1);  // 4 bytes, an empty chunk, 4 bytes
    EXPECT_TRUE(queue_->WaitForSample(0));
    for (int i = 0; i < 2; ++i) ASSERT_EQ(S_OK, Take());
    EXPECT_EQ(4u, Queued());
    ASSERT_EQ(S_OK, Take());
    EXPECT_FALSE(queue_->WaitForSample(0));
    sync->onlyEmpty = true;
    Fill(1);
    EXPECT_EQ(0u, Queued()) << "only the empty chunk is queued";
    EXPECT_TRUE(queue_->WaitForSample(0));
    EXPECT_TRUE(queue_->WaitForSample(0)) << "the signal was taken, the chunk is still there";
}

// What the synchronizer still holds at the end of the stream is queued before the end is signalled.
TEST_F(InputQueue, EndOfStreamQueuesWhatTheSynchronizerStillHolds) {
    ASSERT_EQ(S_OK, pin_->SetSynchronizer(400000, new ScriptedSynchronizer()));
    ASSERT_EQ(S_OK, pin_->EndOfStream());
    EXPECT_TRUE(queue_->IsEndOfStream());
    ASSERT_EQ(1u, Queued());
    com_ptr<IEMBaseMuxerSample> last;
    ASSERT_EQ(S_OK, queue_->GetSample(last.put()));
    EXPECT_EQ(2, last->GetActualDataLength());
    EXPECT_EQ(7, last->GetStartTime());
}

TEST_F(InputQueue, SetSynchronizerInstallsReinitsOrLeavesNone) {
    // Unconnected: the connection type is not audio, so no default synchronizer is made.
    EXPECT_EQ(S_OK, pin_->SetSynchronizer(400000, nullptr));
    EXPECT_EQ(nullptr, pin_->GetSynchronizer());
    // The AVI writer filter installs its own with the "not set" duration: pass-through.
    auto* avi = new CQARNAviAudioSynchronizer();
    EXPECT_EQ(S_FALSE, pin_->SetSynchronizer(EM_TIME_NOT_SET, avi));
    EXPECT_EQ(-1, avi->GetChunkDuration());
    // Later calls re-run Init on the installed one.
    EXPECT_EQ(S_FALSE, pin_->SetSynchronizer(400000, nullptr));  // the type is not WAVEFORMATEX audio
    EXPECT_EQ(400000, avi->GetChunkDuration());
    EXPECT_EQ(avi, pin_->GetSynchronizer());
}

TEST(InputPinIds, StreamIdentifiersAreConsecutiveAcrossPinsAndFilters) {
    auto a = PinHostFilter::Create(2);
    auto b = PinHostFilter::Create(1);
    EXPECT_EQ(a->Input(0)->GetStreamId() + 1, a->Input(1)->GetStreamId());
    EXPECT_EQ(a->Input(1)->GetStreamId() + 1, b->Input(0)->GetStreamId());
}

}  // namespace

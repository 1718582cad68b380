// Allocators, streaming threads, state changes, flushing.
#include <testmatchers/Matchers.h>

#include <thread>

#include "GraphFixture.h"

namespace qarn::testfilters {
namespace {

using ::testing::_;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::Field;
using ::testing::Optional;
using ::testing::Truly;
using testmatchers::HasSampleFlags;
using testmatchers::IsSample;

// The source asks for 2 buffers of 1000 bytes with alignment 1, the sink for 3 of 4096 with
// alignment 16. The sink's figure is the larger one in each of the three, so the checks below pass
// only if its requirements reached the allocator's final properties.
TEST_F(GraphTest, TheInputPinsAllocatorIsUsedWithItsRequirements) {
    PushSourceConfig sc;
    OutputPinScript& pin = sc.pins.emplace_back(TimedScript(VideoA(), 2, 1000));
    pin.allocator = {2, 1000, 1, 0};
    PushSource* source = AddSource(sc);
    RecordingSinkConfig kc;
    kc.pins[0].requirements = ALLOCATOR_PROPERTIES{3, 4096, 16, 0};
    RecordingSink* sink = AddSink(kc);
    ASSERT_EQ(S_OK, graph->Connect(source->pin(0), sink->pin(0)));

    const PinRecord record = sink->Record(0);
    const DeliveryReport report = source->Report(0);
    ASSERT_TRUE(record.notified_allocator);
    EXPECT_TRUE(report.input_pin_allocator);
    // Both ends must hold the same object. Matching properties alone would not show whose
    // allocator was chosen, so the pointers are compared.
    EXPECT_EQ(source->Allocator(0).get(), record.notified_allocator.get());
    EXPECT_EQ(FALSE, record.notified_read_only);
    // Lower bounds, because an allocator may grant more than it was asked for.
    EXPECT_GE(record.notified_properties.cBuffers, 3);
    EXPECT_GE(record.notified_properties.cbBuffer, 4096);
    EXPECT_GE(report.allocator_actual.cbAlign, 16);
}

// With no allocator offered by the sink, the source has to create one and still announce it to the
// sink. The run to the end of the stream then shows that this allocator really carries samples.
TEST_F(GraphTest, WithoutAnInputPinAllocatorTheSourceMakesOne) {
    PushSourceConfig sc;
    sc.pins.push_back(TimedScript(VideoA(), 3));
    PushSource* source = AddSource(sc);
    RecordingSinkConfig kc;
    kc.pins[0].provide_allocator = false;
    RecordingSink* sink = AddSink(kc);
    ASSERT_EQ(S_OK, graph->Connect(source->pin(0), sink->pin(0)));
    EXPECT_FALSE(source->Report(0).input_pin_allocator);
    EXPECT_TRUE(sink->Record(0).notified_allocator);

    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_TRUE(sink->WaitForEndOfStream(0, kDeadline));
    EXPECT_EQ(3u, sink->Record(0).samples.size());
}

// Walks one allocator of two buffers through its life: refused before Commit, handing out both
// buffers, blocking on the third request, and waking its waiters when a buffer returns or the
// allocator is decommitted.
TEST_F(GraphTest, AllocatorCommitDecommitAndBlockingGetBuffer) {
    com_ptr<IMemAllocator> allocator;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                     allocator.put_void()));
    ALLOCATOR_PROPERTIES want{2, 512, 1, 0}, got{};
    ASSERT_EQ(S_OK, allocator->SetProperties(&want, &got));
    EXPECT_EQ(2, got.cBuffers);
    EXPECT_GE(got.cbBuffer, 512);

    // Two of these can be filled at once; the third is for the request that finds the pool empty.
    com_ptr<IMediaSample> a, b, c;
    EXPECT_EQ(VFW_E_NOT_COMMITTED, allocator->GetBuffer(a.put(), nullptr, nullptr, 0));
    ASSERT_EQ(S_OK, allocator->Commit());
    // Properties are fixed while the allocator is committed, so they have to be set before Commit,
    // as above.
    EXPECT_EQ(VFW_E_ALREADY_COMMITTED, allocator->SetProperties(&want, &got));
    ASSERT_EQ(S_OK, allocator->GetBuffer(a.put(), nullptr, nullptr, 0));
    ASSERT_EQ(S_OK, allocator->GetBuffer(b.put(), nullptr, nullptr, 0));
    // Both buffers are out. Without AM_GBF_NOWAIT this call would block the test thread for good,
    // since only this thread could give a buffer back.
    EXPECT_EQ(VFW_E_TIMEOUT, allocator->GetBuffer(c.put(), nullptr, nullptr, AM_GBF_NOWAIT));

    // A waiter gets the buffer that comes back.
    auto waiter = std::async(std::launch::async, [&] {
        // The sample is released as the lambda returns, before the future becomes ready. The
        // buffer is therefore back in the pool when the test thread asks for it again further
        // down.
        com_ptr<IMediaSample> s;
        return allocator->GetBuffer(s.put(), nullptr, nullptr, 0);
    });
    // Dropping the last reference is what returns the buffer. It does not matter whether the
    // waiter is already blocked by now: arriving later, it finds the buffer free.
    a = nullptr;
    ASSERT_EQ(std::future_status::ready, waiter.wait_for(kDeadline));
    EXPECT_EQ(S_OK, waiter.get());

    // A waiter gives up when the allocator is decommitted.
    ASSERT_EQ(S_OK, allocator->GetBuffer(a.put(), nullptr, nullptr, 0));
    // Both buffers are held by this thread again, so only Decommit can end this wait.
    auto blocked = std::async(std::launch::async, [&] {
        com_ptr<IMediaSample> s;
        return allocator->GetBuffer(s.put(), nullptr, nullptr, 0);
    });
    // A timeout is the wanted outcome here: the call is still waiting after 20 ms. An early return
    // would make the future ready.
    EXPECT_EQ(std::future_status::timeout, blocked.wait_for(20ms)) << "GetBuffer did not block";
    ASSERT_EQ(S_OK, allocator->Decommit());
    ASSERT_EQ(std::future_status::ready, blocked.wait_for(kDeadline));
    // Ours says VFW_E_NOT_COMMITTED; the system's allocator under Wine VFW_E_TIMEOUT.
    const HRESULT woken = blocked.get();
    EXPECT_TRUE(woken == VFW_E_NOT_COMMITTED || woken == VFW_E_TIMEOUT) << std::hex << woken;
    // Samples still out at Decommit are handed back only now. The count is read after that and
    // must be down to the local pointer's own reference, so neither the samples nor the finished
    // waiters may have left one behind.
    a = nullptr;
    b = nullptr;
    EXPECT_EQ(1u, RefCountOf(allocator.get()));
}

// Sends three samples that differ in how they are filled, timed and flagged, and checks that each
// arrives as scripted. Times count units of 100 ns, so 400000 is 40 ms.
TEST_F(GraphTest, SamplesArriveWithTheirBytesTimesAndFlags) {
    PushSourceConfig sc;
    OutputPinScript& pin = sc.pins.emplace_back();
    pin.types = {VideoA()};
    ScriptedSample key;
    key.bytes = {1, 2, 3, 4, 5};
    key.start = 0;
    key.stop = 400000;
    key.discontinuity = true;
    ScriptedSample delta;
    delta.size = 7;
    delta.fill = 0xAB;
    // A start without a stop, which the sink must see as VFW_S_NO_STOP_TIME and not as a full time
    // range.
    delta.start = 400000;
    delta.sync_point = false;
    ScriptedSample untimed;
    untimed.size = 3;
    untimed.preroll = true;
    // The format changes in the middle of the stream: the type travels with this sample, and the
    // sink must accept VideoB as well for it to get through.
    untimed.media_type = VideoB();
    pin.samples = {key, delta, untimed};
    PushSource* source = AddSource(sc);
    RecordingSinkConfig kc;
    kc.pins[0].accepted = {VideoA(), VideoB()};
    RecordingSink* sink = AddSink(kc);
    ASSERT_EQ(S_OK, graph->Connect(source->pin(0), sink->pin(0)));

    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_TRUE(sink->WaitForEndOfStream(0, kDeadline));
    const PinRecord r = sink->Record(0);
    const auto typeB = Truly([](const MediaType& t) { return VideoB().Matches(t.get()); });
    // The flag arguments run sync point, discontinuity, preroll. A sample without a type of its
    // own must show nullopt, so only the third carries one. The wildcards leave open what the
    // sample does not define, such as the times of an untimed sample.
    EXPECT_THAT(r.samples,
                ElementsAre(AllOf(IsSample(std::vector<BYTE>{1, 2, 3, 4, 5}, S_OK, 0, 400000),
                                  HasSampleFlags(true, true, false),
                                  Field(&ReceivedSample::media_type, Eq(std::nullopt))),
                            AllOf(IsSample(std::vector<BYTE>(7, 0xAB), VFW_S_NO_STOP_TIME, 400000, _),
                                  HasSampleFlags(false, _, _)),
                            AllOf(IsSample(_, VFW_E_SAMPLE_TIME_NOT_SET, _, _), HasSampleFlags(_, _, true),
                                  Field(&ReceivedSample::media_type, Optional(typeB)))));

    // The sink can see the end of the stream while the source's thread is still inside that call.
    // Waiting for the thread to finish makes the report complete before it is read.
    ASSERT_TRUE(source->WaitUntilDone(0, kDeadline));
    const DeliveryReport report = source->Report(0);
    EXPECT_EQ(std::vector<HRESULT>(3, S_OK), report.receive_results);
    EXPECT_EQ(S_OK, report.end_of_stream_result);
}

// The pool of two buffers is the only brake on the source: while the sink keeps both, a third
// sample cannot be filled, so the number of samples received stays at 2.
TEST_F(GraphTest, HeldSamplesBlockTheSourceUntilReleased) {
    PushSourceConfig sc;
    OutputPinScript& pin = sc.pins.emplace_back(TimedScript(VideoA(), 5));
    pin.allocator = {2, 100, 1, 0};
    PushSource* source = AddSource(sc);
    RecordingSinkConfig kc;
    kc.pins[0].hold_samples = true;
    kc.pins[0].provide_allocator = false;  // the source's own allocator: exactly two buffers
    RecordingSink* sink = AddSink(kc);
    ASSERT_EQ(S_OK, graph->Connect(source->pin(0), sink->pin(0)));

    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_TRUE(sink->WaitForSamples(0, 2, kDeadline));
    com_ptr<IMediaSample> spare;
    // Asks the source's own pool without waiting. VFW_E_TIMEOUT shows that it is empty, which a
    // mere count of received samples would not prove.
    EXPECT_EQ(VFW_E_TIMEOUT, source->Allocator(0)->GetBuffer(spare.put(), nullptr, nullptr, AM_GBF_NOWAIT))
        << "both buffers should be held by the sink";
    EXPECT_EQ(2u, sink->Record(0).samples.size());
    // Releasing lets the source go on, two buffers at a time.
    size_t seen = 2;
    // Each pass frees what is held, waits for at least one new sample and then reads the count
    // again, because one or two may have come in. Both 2, 3, 4, 5 and 2, 4, 5 are valid runs.
    while (seen < 5) {
        sink->ReleaseHeldSamples(0);
        ASSERT_TRUE(sink->WaitForSamples(0, seen + 1, kDeadline));
        seen = sink->Record(0).samples.size();
    }
    sink->ReleaseHeldSamples(0);
    ASSERT_TRUE(sink->WaitForEndOfStream(0, kDeadline));
    EXPECT_EQ(5u, sink->Record(0).samples.size());
    sink->ReleaseHeldSamples(0);
}

// The gate keeps the source's thread inside Receive, so Stop has to break that call before the
// thread can end.
TEST_F(GraphTest, StopWhileReceiveIsBlockedReturns) {
    PushSourceConfig sc;
    sc.pins.push_back(TimedScript(VideoA(), 3));
    PushSource* source = AddSource(sc);
    RecordingSinkConfig kc;
    kc.pins[0].receive_gate = std::make_shared<Gate>();  // never opened
    RecordingSink* sink = AddSink(kc);
    ASSERT_EQ(S_OK, graph->Connect(source->pin(0), sink->pin(0)));

    // The second pass shows that the graph can run again after such a stop, and that the sink
    // blocks again instead of staying released.
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        ASSERT_TRUE(sink->WaitForBlockedReceive(0, kDeadline));
        EXPECT_EQ(S_OK, Stop());
        const DeliveryReport report = source->Report(0);
        EXPECT_TRUE(report.finished);
        // One result in each pass, so the report starts afresh with every run. It also shows that
        // the source gives up after the failed delivery instead of trying its other two samples.
        ASSERT_EQ(1u, report.receive_results.size());
        EXPECT_NE(S_OK, report.receive_results[0]);
        EXPECT_EQ(S_FALSE, report.end_of_stream_result);
    }
    // A sample still held at the gate when the graph stops does not count as received.
    EXPECT_TRUE(sink->Record(0).samples.empty());
}

// Two threads are stuck in different places: the first pin has a single buffer, which the sink
// keeps, and the second waits on a gate before its second sample. One Stop must free both.
TEST_F(GraphTest, StopWhileTheSourceWaitsForABufferOrAGateReturns) {
    PushSourceConfig sc;
    OutputPinScript& starved = sc.pins.emplace_back(TimedScript(VideoA(), 4));
    starved.allocator = {1, 100, 1, 0};
    OutputPinScript& gated = sc.pins.emplace_back(TimedScript(Audio(), 2));
    gated.samples[1].wait_for = std::make_shared<Gate>();  // never opened
    gated.samples[1].delay = 3600s;                        // Stop cuts it short too
    PushSource* source = AddSource(sc);
    RecordingSinkConfig kc;
    kc.pins = {InputPinConfig{}, InputPinConfig{}};
    kc.pins[0].name = WSTR("Video");
    kc.pins[0].hold_samples = true;
    kc.pins[0].provide_allocator = false;
    kc.pins[1].name = WSTR("Audio");
    RecordingSink* sink = AddSink(kc);
    ASSERT_EQ(S_OK, graph->Connect(source->pin(0), sink->pin(0)));
    ASSERT_EQ(S_OK, graph->Connect(source->pin(1), sink->pin(1)));

    ASSERT_TRUE(SUCCEEDED(control->Run()));
    // After its first sample each thread is at its obstacle or on the way there, so Stop is tried
    // against waiting threads and not against ones that have yet to start.
    ASSERT_TRUE(sink->WaitForSamples(0, 1, kDeadline));
    ASSERT_TRUE(sink->WaitForSamples(1, 1, kDeadline));
    EXPECT_EQ(S_OK, Stop());
    EXPECT_TRUE(source->Report(0).finished);
    // The video thread was waiting for its second buffer, or about to: no second delivery, and a
    // waiting GetBuffer failed (ours says VFW_E_NOT_COMMITTED, the system's under Wine VFW_E_TIMEOUT).
    EXPECT_EQ(1u, source->Report(0).receive_results.size());
    const HRESULT starved_result = source->Report(0).get_buffer_result;
    // S_OK covers a thread that Stop caught before it asked for the second buffer, when the last
    // result is still that of the first request.
    EXPECT_TRUE(starved_result == S_OK || starved_result == VFW_E_NOT_COMMITTED ||
                starved_result == VFW_E_TIMEOUT)
        << std::hex << starved_result;
    EXPECT_TRUE(source->Report(1).finished);
    EXPECT_EQ(1u, sink->Record(1).samples.size());
    // The buffer goes back only after Stop has returned, so Stop had to work without the sink's
    // help.
    sink->ReleaseHeldSamples(0);
}

TEST_F(GraphTest, StateChangesReachRenderersFirst) {
    // Both filters write to the same log, which puts their calls into one common order.
    auto log = std::make_shared<CallLog>();
    PushSourceConfig sc;
    sc.pins.push_back(TimedScript(VideoA(), 1));
    sc.state_log = log;
    PushSource* source = AddSource(sc);
    RecordingSinkConfig kc;
    kc.state_log = log;
    RecordingSink* sink = AddSink(kc);
    ASSERT_EQ(S_OK, graph->Connect(source->pin(0), sink->pin(0)));

    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_EQ(S_OK, Stop());
    // Each change, sink before source; a running graph pauses before it stops.
    std::vector<std::string> order;
    // Repeated neighbouring entries are merged, so a filter told the same state twice in a row
    // does not matter. Entries out of order are not neighbours and still show.
    for (const std::string& e : log->Entries())
        if (order.empty() || order.back() != e) order.push_back(e);
    const std::vector<std::string> expected = {"sink:Pause", "source:Pause", "sink:Run",  "source:Run",
                                               "sink:Pause", "source:Pause", "sink:Stop", "source:Stop"};
    // Entries 4 and 5 are the second pair of pauses. Without them the list goes from source:Run
    // straight to sink:Stop and has six entries.
    std::vector<std::string> without_pause_before_stop = expected;
    without_pause_before_stop.erase(without_pause_before_stop.begin() + 4,
                                    without_pause_before_stop.begin() + 6);
    EXPECT_TRUE(order == expected || order == without_pause_before_stop) << ::testing::PrintToString(order);
}

// The closed gate holds back the first sample, and the sink stays in its transition until that
// sample comes. This gives the test a pause that is certain to be incomplete when it looks.
TEST_F(GraphTest, GetStateWaitsForARendererThatCues) {
    auto gate = std::make_shared<Gate>();
    PushSourceConfig sc;
    OutputPinScript& pin = sc.pins.emplace_back(TimedScript(VideoA(), 2));
    pin.samples[0].wait_for = gate;
    PushSource* source = AddSource(sc);
    RecordingSinkConfig kc;
    kc.cue_until_first_sample = true;
    RecordingSink* sink = AddSink(kc);
    ASSERT_EQ(S_OK, graph->Connect(source->pin(0), sink->pin(0)));

    OAFilterState state = -1;
    EXPECT_EQ(S_OK, control->GetState(0, &state));
    EXPECT_EQ(State_Stopped, state);
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    // With a timeout of 0 the call only polls. VFW_S_STATE_INTERMEDIATE is a success code, so
    // SUCCEEDED could not tell it from a finished change, and the state written is already the
    // target.
    EXPECT_EQ(VFW_S_STATE_INTERMEDIATE, control->GetState(0, &state));
    EXPECT_EQ(State_Paused, state);
    // Lets the first sample out, which completes the pause. The next GetState is given time
    // because the sample still has to travel through the source's thread.
    gate->Open();
    EXPECT_EQ(S_OK, control->GetState(kDeadlineMs, &state));
    EXPECT_EQ(State_Paused, state);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    EXPECT_EQ(S_OK, control->GetState(kDeadlineMs, &state));
    EXPECT_EQ(State_Running, state);
    ASSERT_EQ(S_OK, Stop());
    EXPECT_EQ(S_OK, control->GetState(0, &state));
    EXPECT_EQ(State_Stopped, state);
    (void)sink;
}

// The gate is never opened, so only the flush can end the blocked Receive.
TEST_F(GraphTest, FlushReleasesABlockedReceiveAndStreamingGoesOn) {
    PushSourceConfig sc;
    sc.pins.push_back(TimedScript(VideoA(), 2));
    PushSource* source = AddSource(sc);
    RecordingSinkConfig kc;
    kc.pins[0].receive_gate = std::make_shared<Gate>();
    RecordingSink* sink = AddSink(kc);
    ASSERT_EQ(S_OK, graph->Connect(source->pin(0), sink->pin(0)));

    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_TRUE(sink->WaitForBlockedReceive(0, kDeadline));
    // Called from the test thread while the source's thread sits in Receive. It could not be sent
    // from the streaming thread, which is the one that is stuck.
    ASSERT_EQ(S_OK, source->DeliverBeginFlush(0));
    // The streaming thread must be finished before the flush ends; otherwise a sample from before
    // the flush could still arrive after it.
    ASSERT_TRUE(source->WaitUntilDone(0, kDeadline));
    // A single S_FALSE: the source takes it as the signal to stop and does not try the second
    // sample.
    EXPECT_EQ(std::vector<HRESULT>{S_FALSE}, source->Report(0).receive_results);
    ASSERT_EQ(S_OK, source->DeliverEndFlush(0));
    ASSERT_EQ(S_OK, source->DeliverNewSegment(0, 10, 20, 1.0));

    const PinRecord r = sink->Record(0);
    EXPECT_EQ(1, r.begin_flush);
    EXPECT_EQ(1, r.end_flush);
    ASSERT_EQ(1u, r.segments.size());
    EXPECT_EQ(10, r.segments[0].start);
    EXPECT_EQ(20, r.segments[0].stop);
    EXPECT_TRUE(r.samples.empty());
}

// The figures are set only on the source, so the graph can answer only if the question passes
// through the sink to the source. Duration and stop position differ, so that mixing them up would
// show.
TEST_F(GraphTest, SeekingAsksTheRenderersUpstream) {
    PushSourceConfig sc;
    sc.pins.push_back(TimedScript(VideoA(), 3));
    sc.duration = 1200000;
    sc.stop_position = 1000000;
    PushSource* source = AddSource(sc);
    RecordingSink* sink = AddSink();
    ASSERT_EQ(S_OK, graph->Connect(source->pin(0), sink->pin(0)));

    com_ptr<IMediaSeeking> seeking;
    ASSERT_EQ(S_OK, graph.query(IID_IMediaSeeking, seeking));
    LONGLONG duration = 0, stop = 0;
    EXPECT_EQ(S_OK, seeking->GetDuration(&duration));
    EXPECT_EQ(1200000, duration);
    EXPECT_EQ(S_OK, seeking->GetStopPosition(&stop));
    EXPECT_EQ(1000000, stop);
    GUID format{};
    EXPECT_EQ(S_OK, seeking->GetTimeFormat(&format));
    EXPECT_TRUE(format == TIME_FORMAT_MEDIA_TIME);
}

}  // namespace
}  // namespace qarn::testfilters

namespace qarn::testfilters {
namespace {

// The first run must pick a clock and hand the same one to both filters. Setting a null clock is a
// choice of its own, and the second run must respect it and not pick a default again.
TEST_F(GraphTest, RunChoosesAClockForEveryFilterUnlessTheApplicationSetNone) {
    PushSourceConfig sc;
    sc.pins.push_back(TimedScript(VideoA(), 1));
    PushSource* source = AddSource(sc);
    RecordingSink* sink = AddSink();
    ASSERT_EQ(S_OK, graph->Connect(source->pin(0), sink->pin(0)));
    com_ptr<IMediaFilter> filter;
    ASSERT_EQ(S_OK, graph.query(IID_IMediaFilter, filter));

    ASSERT_TRUE(SUCCEEDED(control->Run()));
    com_ptr<IReferenceClock> graph_clock, sink_clock, source_clock;
    ASSERT_EQ(S_OK, filter->GetSyncSource(graph_clock.put()));
    ASSERT_TRUE(graph_clock);
    ASSERT_EQ(S_OK, sink->filter()->GetSyncSource(sink_clock.put()));
    ASSERT_EQ(S_OK, source->filter()->GetSyncSource(source_clock.put()));
    // Compared by pointer, since two separate clocks could drift apart even if they were of the
    // same kind.
    EXPECT_EQ(graph_clock.get(), sink_clock.get());
    EXPECT_EQ(graph_clock.get(), source_clock.get());
    ASSERT_TRUE(sink->WaitForEndOfStream(0, kDeadline));
    ASSERT_EQ(S_OK, Stop());

    ASSERT_EQ(S_OK, filter->SetSyncSource(nullptr));
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    EXPECT_TRUE(SUCCEEDED(filter->GetSyncSource(graph_clock.put())));
    EXPECT_FALSE(graph_clock);
    EXPECT_TRUE(SUCCEEDED(sink->filter()->GetSyncSource(sink_clock.put())));
    EXPECT_FALSE(sink_clock);
}

TEST_F(GraphTest, CurrentPositionAfterTheEnd) {
    PushSourceConfig sc;
    sc.pins.push_back(TimedScript(VideoA(), 3));
    sc.duration = 1200000;
    sc.stop_position = 1200000;
    PushSource* source = AddSource(sc);
    RecordingSink* sink = AddSink();
    ASSERT_EQ(S_OK, graph->Connect(source->pin(0), sink->pin(0)));
    com_ptr<IMediaSeeking> seeking;
    ASSERT_EQ(S_OK, graph.query(IID_IMediaSeeking, seeking));

    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    // Completion does not stop the graph, so the position below is read from a graph that is still
    // running with its stream used up.
    ASSERT_EQ(S_OK, events->WaitForCompletion(kDeadlineMs, &code));
    LONGLONG current = -1;
    EXPECT_EQ(S_OK, seeking->GetCurrentPosition(&current));
    // The renderers ask the source: the stop time of its last sample.
    EXPECT_EQ(1200000, current);
}

}  // namespace
}  // namespace qarn::testfilters

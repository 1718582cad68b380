// A minimal output and input pin connected without a graph: media type negotiation, the allocator
// handshake, state changes committing the allocator, delivery, end of stream and disconnection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <platform/comptr.h>
#include <strmbase/strmbase.h>

#include <chrono>
#include <future>
#include <thread>

#include "FakeGraph.h"
#include "StrmbaseTestSupport.h"

namespace {

using namespace strmbase_test;

// Connects the output pin of one test filter to the input pin of another and drives both by hand.
// Connect settles a media type and an allocator; pausing both filters makes the allocator usable;
// samples then travel through GetDeliveryBuffer and Deliver until Stop. Settings on the test pins
// choose what is accepted, offered or refused, while their counters and the received list show
// what reached the input. A connection has to be undone on each side, and only after the filters
// have stopped. The three types here are the ones the output offers.
const CMediaType kYuy2 = MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, {1, 2, 3});
const CMediaType kRgb = MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, {4, 5, 6});
const CMediaType kPcm = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {7, 8});

class PinConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        source = TestFilter::Create();
        sink = TestFilter::Create();
        // The order matters: the output tries its types from first to last, so an input that takes
        // everything ends up with kYuy2.
        out = source->AddPin<TestOutputPin>(WSTR("Out"), std::vector<CMediaType>{kYuy2, kRgb, kPcm});
        in = sink->AddPin<TestInputPin>(WSTR("In"));
    }
    void TearDown() override {
        // Breaks the connection from both ends whatever state a test left behind, because
        // connected pins hold references to each other and would keep the filters alive.
        out->DisconnectInternal();
        in->DisconnectInternal();
        out = nullptr;
        in = nullptr;
        source = nullptr;
        sink = nullptr;
        EXPECT_EQ(ModuleCanUnloadNow(), S_OK) << "an object outlived the test";
    }

    qarn::com_ptr<TestFilter> source;
    qarn::com_ptr<TestFilter> sink;
    TestOutputPin* out = nullptr;
    TestInputPin* in = nullptr;
};

TEST_F(PinConnectionTest, NegotiatesTheFirstTypeBothAccept) {
    struct Case {
        const char* what;
        // What the input accepts; an empty list accepts everything.
        std::vector<CMediaType> accepted;
        // Type passed to Connect; null leaves the choice to the pins.
        const CMediaType* proposed;
        HRESULT expected;
        // Set for rows that must connect; null sends the row to the checks for an unconnected
        // pair.
        const CMediaType* agreed;
    };
    const CMediaType videoOnly = MakeType(MEDIATYPE_Video, GUID_NULL, GUID_NULL);
    const CMediaType rgbOpenFormat = MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, GUID_NULL);
    const CMediaType unknownFull = MakeType(MEDIATYPE_Video, MEDIASUBTYPE_MJPG, FORMAT_VideoInfo, {9});
    // In "partial major type" the proposal rules out kPcm and the input rules out kYuy2, which
    // leaves kRgb. A complete proposal is tried alone: when the input refuses kYuy2 the connection
    // fails, although kRgb would have suited both.
    const Case cases[] = {
        {"anything", {}, nullptr, S_OK, &kYuy2},
        {"second type only", {kRgb}, nullptr, S_OK, &kRgb},
        {"audio only", {kPcm}, nullptr, S_OK, &kPcm},
        {"partial major type", {kPcm, kRgb}, &videoOnly, S_OK, &kRgb},
        {"partial subtype", {}, &rgbOpenFormat, S_OK, &kRgb},
        {"complete type", {}, &kPcm, S_OK, &kPcm},
        {"complete type the output refuses", {}, &unknownFull, VFW_E_TYPE_NOT_ACCEPTED, nullptr},
        {"complete type the input refuses", {kRgb}, &kYuy2, VFW_E_TYPE_NOT_ACCEPTED, nullptr},
        {"nothing in common", {unknownFull}, nullptr, VFW_E_NO_ACCEPTABLE_TYPES, nullptr},
    };
    for (const Case& c : cases) {
        in->accepted = c.accepted;
        EXPECT_EQ(out->Connect(in, c.proposed), c.expected) << c.what;
        if (c.agreed) {
            AM_MEDIA_TYPE outType{}, inType{};
            ASSERT_EQ(out->ConnectionMediaType(&outType), S_OK) << c.what;
            ASSERT_EQ(in->ConnectionMediaType(&inType), S_OK) << c.what;
            EXPECT_TRUE(CMediaType(outType) == *c.agreed) << c.what;
            EXPECT_TRUE(CMediaType(inType) == *c.agreed) << c.what;
            // ConnectionMediaType filled in a copy. The record is on the stack, so only its
            // contents are freed.
            FreeMediaType(outType);
            FreeMediaType(inType);
            qarn::com_ptr<IPin> peer;
            ASSERT_EQ(in->ConnectedTo(peer.put()), S_OK);
            EXPECT_EQ(peer.get(), static_cast<IPin*>(out));
            // Disconnect clears one side only; both calls are needed before the next row can
            // connect the same pins.
            EXPECT_EQ(out->Disconnect(), S_OK);
            EXPECT_EQ(in->Disconnect(), S_OK);
        } else {
            // A failed Connect must not leave either pin half connected.
            EXPECT_FALSE(out->IsConnected()) << c.what;
            EXPECT_FALSE(in->IsConnected()) << c.what;
        }
    }
    // Disconnecting an unconnected pin is not an error, but S_FALSE says that nothing was done.
    EXPECT_EQ(out->Disconnect(), S_FALSE);
}

TEST_F(PinConnectionTest, RefusesWrongPartners) {
    // Sits on the other filter, so the two pins differ in everything but direction and that alone
    // must cause the refusal.
    TestOutputPin* second = sink->AddPin<TestOutputPin>(WSTR("Out2"), std::vector<CMediaType>{kYuy2});
    EXPECT_EQ(out->Connect(second, nullptr), VFW_E_INVALID_DIRECTION);
    EXPECT_EQ(out->Connect(nullptr, nullptr), E_POINTER);

    ASSERT_EQ(out->Connect(in, nullptr), S_OK);
    EXPECT_EQ(out->Connect(in, nullptr), VFW_E_ALREADY_CONNECTED);
    // Calls the input directly, since the output's own check would otherwise answer first.
    EXPECT_EQ(in->ReceiveConnection(out, &kYuy2), VFW_E_ALREADY_CONNECTED);

    AM_MEDIA_TYPE none{};
    TestInputPin* idle = sink->AddPin<TestInputPin>(WSTR("Idle"));
    EXPECT_EQ(idle->ConnectionMediaType(&none), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(none.cbFormat, 0u);
    qarn::com_ptr<IPin> peer;
    EXPECT_EQ(idle->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(peer.get(), nullptr);
    EXPECT_EQ(in->QueryAccept(&kPcm), S_OK);
    in->accepted = {kRgb};
    // A refusal is S_FALSE, which SUCCEEDED lets through; callers have to compare with S_OK.
    EXPECT_EQ(in->QueryAccept(&kPcm), S_FALSE);
}

TEST_F(PinConnectionTest, AllocatorHandshakeAndStreaming) {
    out->buffers = 3;
    out->bufferSize = 1000;
    ASSERT_EQ(out->Connect(in, nullptr), S_OK);

    // The output took the input's allocator (a memory allocator) with its own buffer sizes.
    qarn::com_ptr<IMemAllocator> allocator;
    ASSERT_EQ(in->GetAllocator(allocator.put()), S_OK);
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(allocator->GetProperties(&props), S_OK);
    EXPECT_EQ(props.cBuffers, 3);
    EXPECT_EQ(props.cbBuffer, 1000);

    qarn::com_ptr<IMediaSample> sample;
    // The allocator is agreed but not committed while the filters are stopped, so there are no
    // buffers yet.
    EXPECT_EQ(out->GetDeliveryBuffer(sample.put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);

    ASSERT_EQ(source->Pause(), S_OK);
    ASSERT_EQ(sink->Pause(), S_OK);
    EXPECT_EQ(in->activations, 1);
    EXPECT_EQ(out->Disconnect(), VFW_E_NOT_STOPPED);

    ASSERT_EQ(out->GetDeliveryBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
    BYTE* data = nullptr;
    ASSERT_EQ(sample->GetPointer(&data), S_OK);
    data[0] = 0x5A;
    sample->SetActualDataLength(10);
    REFERENCE_TIME start = 100, stop = 200;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    EXPECT_EQ(out->Deliver(sample.get()), S_OK);
    sample = nullptr;

    // Flushing: samples are refused quietly until the flush ends.
    ASSERT_EQ(out->GetDeliveryBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(out->DeliverBeginFlush(), S_OK);
    // S_FALSE is no failure: it tells the sender to stop for now. The sample is not recorded, and
    // the same one is delivered again after the flush.
    EXPECT_EQ(out->Deliver(sample.get()), S_FALSE);
    ASSERT_EQ(out->DeliverEndFlush(), S_OK);
    sample->SetActualDataLength(0);
    EXPECT_EQ(out->Deliver(sample.get()), S_OK);
    sample = nullptr;

    ASSERT_EQ(out->DeliverNewSegment(5, 50, 1.0), S_OK);
    EXPECT_EQ(in->CurrentStartTime(), 5);
    EXPECT_EQ(in->CurrentStopTime(), 50);
    ASSERT_EQ(out->DeliverEndOfStream(), S_OK);
    EXPECT_EQ(in->endOfStreams, 1);

    using ::testing::AllOf;
    using ::testing::Field;
    // Exactly two entries in this order, so the sample delivered during the flush must be absent.
    // SetTime with both times accounts for the two time flags, SetSyncPoint for the splice point.
    EXPECT_THAT(
        in->received,
        ::testing::ElementsAre(
            AllOf(Field("length", &ReceivedSample::length, 10),
                  Field("firstByte", &ReceivedSample::firstByte, 0x5A),
                  Field("start", &ReceivedSample::start, 100), Field("stop", &ReceivedSample::stop, 200),
                  Field("flags", &ReceivedSample::flags,
                        DWORD(AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID))),
            Field("length", &ReceivedSample::length, 0)));

    // Stopped, the input refuses samples and the allocator hands out none.
    ASSERT_EQ(sink->Stop(), S_OK);
    ASSERT_EQ(source->Stop(), S_OK);
    EXPECT_EQ(in->deactivations, 1);
    EXPECT_EQ(out->GetDeliveryBuffer(sample.put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    // The pin is stopped here, yet the answer is E_POINTER, so the null check comes before the
    // state check.
    EXPECT_EQ(in->Receive(nullptr), E_POINTER);

    allocator = nullptr;
    EXPECT_EQ(out->Disconnect(), S_OK);
    EXPECT_EQ(in->Disconnect(), S_OK);
}

TEST_F(PinConnectionTest, RefusedTypeChangeEndsTheStreamWithAnError) {
    FakeGraph graph;
    ASSERT_EQ(sink->JoinFilterGraph(&graph, WSTR("sink")), S_OK);
    in->accepted = {kYuy2};
    ASSERT_EQ(out->Connect(in, nullptr), S_OK);
    ASSERT_EQ(source->Pause(), S_OK);
    ASSERT_EQ(sink->Pause(), S_OK);

    qarn::com_ptr<IMediaSample> sample;
    ASSERT_EQ(out->GetDeliveryBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
    // A type attached to a sample asks the input to switch format in mid-stream, and this input
    // takes kYuy2 only.
    CMediaType other = kRgb;
    ASSERT_EQ(sample->SetMediaType(&other), S_OK);
    // The sender gets VFW_E_INVALIDMEDIATYPE, while the graph event carries the reason,
    // VFW_E_TYPE_NOT_ACCEPTED. The input ends the stream by itself: nobody called
    // DeliverEndOfStream.
    EXPECT_EQ(out->Deliver(sample.get()), VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(in->endOfStreams, 1);
    ASSERT_EQ(graph.events.size(), 1u);
    EXPECT_EQ(graph.events[0].code, EC_ERRORABORT);
    EXPECT_EQ(static_cast<HRESULT>(graph.events[0].param1), VFW_E_TYPE_NOT_ACCEPTED);
    // Until the next flush or stop, the pin stays in error.
    sample->SetMediaType(nullptr);
    // The sample no longer carries the refused type, so what fails now is the pin's remembered
    // error and not the sample.
    EXPECT_EQ(out->Deliver(sample.get()), VFW_E_RUNTIME_ERROR);
    sample = nullptr;

    ASSERT_EQ(sink->Stop(), S_OK);
    ASSERT_EQ(source->Stop(), S_OK);
    // graph lives on the stack, so the filter has to leave it before the test returns; the count
    // of 0 confirms that nothing still refers to it.
    ASSERT_EQ(sink->JoinFilterGraph(nullptr, nullptr), S_OK);
    EXPECT_EQ(graph.refs, 0u);
}

TEST_F(PinConnectionTest, AllocatorOfItsOwnWhenTheInputHasNone) {
    in->offerAllocator = false;
    ASSERT_EQ(out->Connect(in, nullptr), S_OK);
    // The input offered no allocator, so the output had to create one and announce it; notified is
    // what the input was told to use.
    ASSERT_NE(in->notified, nullptr);
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(in->notified->GetProperties(&props), S_OK);
    EXPECT_EQ(props.cbBuffer, out->bufferSize);
    ASSERT_EQ(out->Disconnect(), S_OK);
    ASSERT_EQ(in->Disconnect(), S_OK);

    // Buffers nobody can provide: the connection fails on both sides.
    in->offerAllocator = true;
    out->refuseBuffers = E_OUTOFMEMORY;
    // The type is acceptable, so the failure comes from the allocator step. Its code must reach
    // the caller, and the type already agreed must be undone on both pins.
    EXPECT_EQ(out->Connect(in, &kYuy2), E_OUTOFMEMORY);
    EXPECT_FALSE(out->IsConnected());
    EXPECT_FALSE(in->IsConnected());
}

TEST_F(PinConnectionTest, ReceiveCanBlockFollowsTheDownstreamPins) {
    // sink is a renderer (no outputs): it may block.
    EXPECT_EQ(in->ReceiveCanBlock(), S_OK);

    // A transform whose only output feeds a pin that never blocks does not block either.
    auto* transformOut = sink->AddPin<TestOutputPin>(WSTR("TOut"), std::vector<CMediaType>{kYuy2});
    auto renderer = TestFilter::Create();
    auto* last = renderer->AddPin<TestInputPin>(WSTR("Last"));
    EXPECT_EQ(in->ReceiveCanBlock(), S_FALSE) << "an unconnected output cannot block";
    ASSERT_EQ(transformOut->Connect(last, nullptr), S_OK);
    last->canBlock = S_FALSE;
    // The answer comes from the pin at the far end of the transform's output, so changing last
    // alone flips it from S_FALSE to S_OK.
    EXPECT_EQ(in->ReceiveCanBlock(), S_FALSE);
    last->canBlock = S_OK;
    EXPECT_EQ(in->ReceiveCanBlock(), S_OK);
    // TearDown disconnects only out and in, so this extra pair has to be undone here.
    ASSERT_EQ(transformOut->Disconnect(), S_OK);
    ASSERT_EQ(last->Disconnect(), S_OK);
}

TEST_F(PinConnectionTest, ReceiveMultipleStopsAtTheFirstRefusal) {
    ASSERT_EQ(out->Connect(in, nullptr), S_OK);
    ASSERT_EQ(source->Pause(), S_OK);
    ASSERT_EQ(sink->Pause(), S_OK);
    qarn::com_ptr<IMediaSample> a, b;
    ASSERT_EQ(out->GetDeliveryBuffer(a.put(), nullptr, nullptr, 0), S_OK);
    // Both samples are held at once, so the allocator needs at least two buffers; with one, this
    // call would block.
    ASSERT_EQ(out->GetDeliveryBuffer(b.put(), nullptr, nullptr, 0), S_OK);
    IMediaSample* batch[] = {a.get(), b.get()};
    LONG done = -1;
    EXPECT_EQ(in->ReceiveMultiple(batch, 2, &done), S_OK);
    EXPECT_EQ(done, 2);
    ASSERT_EQ(in->BeginFlush(), S_OK);
    EXPECT_EQ(in->ReceiveMultiple(batch, 2, &done), S_FALSE);
    // The count tells how many samples were taken before the refusal. It must be written even when
    // it is zero, or the 2 from the first batch would remain.
    EXPECT_EQ(done, 0);
    ASSERT_EQ(in->EndFlush(), S_OK);
    a = nullptr;
    b = nullptr;
    ASSERT_EQ(sink->Stop(), S_OK);
    ASSERT_EQ(source->Stop(), S_OK);
    // Only the first batch was recorded; the one offered during the flush left nothing.
    EXPECT_EQ(in->received.size(), 2u);
}

TEST_F(PinConnectionTest, ReceiveNeverWaitsForTheFilterLock) {
    // A Stop holds the filter lock while it waits for the streaming threads; a Receive that took
    // the lock to check the state would never return.
    ASSERT_EQ(out->Connect(in, nullptr), S_OK);
    ASSERT_EQ(source->Pause(), S_OK);
    ASSERT_EQ(sink->Pause(), S_OK);
    qarn::com_ptr<IMediaSample> sample;
    ASSERT_EQ(out->GetDeliveryBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
    {
        // The delivery runs on another thread because a critical section lets its owner enter
        // again: a Receive on this thread would get the lock and prove nothing. The buffer was
        // fetched beforehand, so Deliver is the only call made while the lock is held.
        CAutoLock hold(sink->Lock());
        std::future<HRESULT> delivered =
            std::async(std::launch::async, [&] { return out->Deliver(sample.get()); });
        ASSERT_EQ(delivered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(delivered.get(), S_OK);
    }
    sample = nullptr;
    ASSERT_EQ(sink->Stop(), S_OK);
    ASSERT_EQ(source->Stop(), S_OK);
}

}  // namespace

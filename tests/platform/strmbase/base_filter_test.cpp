// CBaseFilter: states driving the connected pins, graph membership and name, pin lookup, the
// clock, and events through the graph's IMediaEventSink.
#include <gtest/gtest.h>
#include <platform/comptr.h>
#include <platform/wtext.h>
#include <strmbase/strmbase.h>

#include "FakeGraph.h"
#include "StrmbaseTestSupport.h"

namespace {

using namespace strmbase_test;

// Differs from the GUID_NULL that Create uses by default, so GetClassID returning it proves the
// constructor argument got through.
QARN_DEFINE_GUID(CLSID_TestFilter, 0x7d0e4f10, 0x2a1b, 0x4c3d, 0x8e, 0x9f, 0x10, 0x21, 0x32, 0x43, 0x54,
                 0x65);

FILTER_STATE StateOf(IBaseFilter* filter) {
    // Starts as Running so that a GetState that writes nothing can't pass for Stopped or Paused.
    FILTER_STATE state = State_Running;
    EXPECT_EQ(filter->GetState(0, &state), S_OK);
    return state;
}

TEST(CBaseFilterTest, StatesActivateOnlyConnectedPins) {
    auto source = TestFilter::Create();
    auto sink = TestFilter::Create();
    auto* out =
        source->AddPin<TestOutputPin>(WSTR("Out"), std::vector<CMediaType>{CMediaType(&MEDIATYPE_Video)});
    // With no accepted types listed, both input pins take whatever is proposed. Idle stays
    // unconnected, and its counters must remain at zero throughout.
    auto* in = sink->AddPin<TestInputPin>(WSTR("In"));
    auto* idle = sink->AddPin<TestInputPin>(WSTR("Idle"));
    ASSERT_EQ(out->Connect(in, nullptr), S_OK);

    EXPECT_EQ(StateOf(sink.get()), State_Stopped);
    ASSERT_EQ(source->Run(0), S_OK);  // from stopped, Run pauses first
    ASSERT_EQ(sink->Run(1234), S_OK);
    EXPECT_EQ(StateOf(sink.get()), State_Running);
    // Run from stopped passes through Pause, which activates the connected pin once. The later
    // steps to Running and back to Paused must not add to that count.
    EXPECT_EQ(in->activations, 1);
    EXPECT_EQ(idle->activations, 0);
    ASSERT_EQ(sink->Pause(), S_OK);
    EXPECT_EQ(StateOf(sink.get()), State_Paused);
    EXPECT_EQ(in->activations, 1) << "running to paused activates nothing";
    ASSERT_EQ(sink->Stop(), S_OK);
    ASSERT_EQ(sink->Stop(), S_OK);
    EXPECT_EQ(in->deactivations, 1) << "stopping twice deactivates once";
    EXPECT_EQ(idle->deactivations, 0);
    ASSERT_EQ(source->Stop(), S_OK);

    // IPin::Disconnect releases one side of a connection, so each end is disconnected by itself.
    ASSERT_EQ(out->Disconnect(), S_OK);
    ASSERT_EQ(in->Disconnect(), S_OK);
}

TEST(CBaseFilterTest, StopReachesStoppedEvenWhenAPinFails) {
    auto source = TestFilter::Create();
    auto sink = TestFilter::Create();
    auto* out1 =
        source->AddPin<TestOutputPin>(WSTR("Out1"), std::vector<CMediaType>{CMediaType(&MEDIATYPE_Video)});
    auto* out2 =
        source->AddPin<TestOutputPin>(WSTR("Out2"), std::vector<CMediaType>{CMediaType(&MEDIATYPE_Audio)});
    auto* in1 = sink->AddPin<TestInputPin>(WSTR("In1"));
    auto* in2 = sink->AddPin<TestInputPin>(WSTR("In2"));
    ASSERT_EQ(out1->Connect(in1, nullptr), S_OK);
    ASSERT_EQ(out2->Connect(in2, nullptr), S_OK);
    // The source stays stopped here; the test needs just the sink's pins to be active.
    ASSERT_EQ(sink->Pause(), S_OK);

    // Two different codes show which failure Stop reports. In1 was added first, so its
    // E_ACCESSDENIED must win over In2's E_OUTOFMEMORY.
    in1->inactiveResult = E_ACCESSDENIED;
    in2->inactiveResult = E_OUTOFMEMORY;
    EXPECT_EQ(sink->Stop(), E_ACCESSDENIED) << "the first failure";
    EXPECT_EQ(in2->deactivations, 1) << "the other pins still stop";
    // A failure code from Stop therefore doesn't mean that the filter is still paused or running.
    EXPECT_EQ(StateOf(sink.get()), State_Stopped);

    // Disconnect is refused on a filter that isn't stopped, so these calls also depend on Stop
    // having completed.
    for (CBasePin* pin : std::initializer_list<CBasePin*>{out1, out2, in1, in2})
        EXPECT_EQ(pin->Disconnect(), S_OK);
}

TEST(CBaseFilterTest, GraphNameAndEvents) {
    auto filter = TestFilter::Create(CLSID_TestFilter);
    // Declared after the filter, so it is destroyed first. The filter keeps an uncounted pointer
    // to it, which is why the test must leave the graph before it ends.
    FakeGraph graph;

    // Outside a graph, events have nowhere to go.
    EXPECT_EQ(filter->NotifyEvent(EC_COMPLETE, S_OK, 0), E_NOTIMPL);

    ASSERT_EQ(filter->JoinFilterGraph(&graph, WSTR("Muxer")), S_OK);
    EXPECT_EQ(graph.refs, 0u) << "a filter holds no reference on its graph";
    FILTER_INFO info{};
    ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(qarn::wstring(info.achName), WSTR("Muxer"));
    EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(&graph));
    // QueryFilterInfo hands out a counted graph pointer, and the caller must release it. Without
    // the Release below, the final check for zero references would fail.
    EXPECT_EQ(graph.refs, 1u);
    info.pGraph->Release();

    ASSERT_EQ(filter->NotifyEvent(EC_COMPLETE, S_OK, 0), S_OK);
    // A second event of another kind shows that the filter pointer is filled in for EC_COMPLETE
    // and that other parameters pass through unchanged.
    ASSERT_EQ(filter->NotifyEvent(EC_USERABORT, 0, 0), S_OK);
    ASSERT_EQ(graph.events.size(), 2u);
    EXPECT_EQ(graph.events[0].code, EC_COMPLETE);
    // EC_COMPLETE names the filter that sends it.
    EXPECT_EQ(graph.events[0].param2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(filter.get())));
    EXPECT_EQ(graph.events[1].code, EC_USERABORT);
    EXPECT_EQ(graph.events[1].param2, 0);

    auto* pin = filter->AddPin<TestInputPin>(WSTR("In"));
    // FakeGraph answers for IFilterGraph but not for IFilterGraph2, so the request arrives at its
    // plain Reconnect.
    ASSERT_EQ(filter->ReconnectPin(pin, nullptr), S_OK);
    EXPECT_EQ(graph.reconnected, static_cast<IPin*>(pin));

    // A name longer than FILTER_INFO holds is cut, still terminated.
    qarn::wstring longName(300, WSTR('x'));
    // Joining the same graph again replaces the name. MAX_FILTER_NAME is 128, so 127 of the 300
    // characters survive, followed by the terminator.
    ASSERT_EQ(filter->JoinFilterGraph(&graph, longName.c_str()), S_OK);
    ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(qarn::wlen(info.achName), size_t{MAX_FILTER_NAME - 1});
    info.pGraph->Release();

    ASSERT_EQ(filter->JoinFilterGraph(nullptr, nullptr), S_OK);
    ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.achName[0], 0);
    // No graph means no reference was handed out, so there is nothing to release this time.
    EXPECT_EQ(info.pGraph, nullptr);
    EXPECT_EQ(filter->NotifyEvent(EC_COMPLETE, S_OK, 0), E_NOTIMPL);
    EXPECT_EQ(graph.refs, 0u);
}

TEST(CBaseFilterTest, IdentityPinsAndClock) {
    auto filter = TestFilter::Create(CLSID_TestFilter);
    filter->AddPin<TestInputPin>(WSTR("Video stream"));
    filter->AddPin<TestInputPin>(WSTR("Audio stream[01]"));

    CLSID clsid{};
    ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_TestFilter));
    for (const IID* iid : {&IID_IBaseFilter, &IID_IMediaFilter, &IID_IPersist, &IID_IAMovieSetup}) {
        qarn::com_ptr<IUnknown> unk;
        EXPECT_EQ(filter->QueryInterface(*iid, unk.put_void()), S_OK);
    }

    qarn::com_ptr<IPin> pin;
    ASSERT_EQ(filter->FindPin(WSTR("Audio stream[01]"), pin.put()), S_OK);
    LPWSTR id = nullptr;
    ASSERT_EQ(pin->QueryId(&id), S_OK);
    EXPECT_EQ(qarn::wstring(id), WSTR("Audio stream[01]"));
    // QueryId allocates the string with the COM task allocator, and the caller frees it.
    CoTaskMemFree(id);
    PIN_INFO info{};
    ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(info.dir, PINDIR_INPUT);
    EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(filter.get()));
    // PIN_INFO carries a counted filter pointer too; leaving it unreleased would keep the filter
    // alive.
    info.pFilter->Release();
    EXPECT_EQ(filter->FindPin(WSTR("Audio stream[02]"), pin.put()), VFW_E_NOT_FOUND);
    // A failed lookup must leave null in the output, not the pin found earlier.
    EXPECT_EQ(pin.get(), nullptr);

    // A pin's references are its filter's.
    ASSERT_EQ(filter->FindPin(WSTR("Video stream"), pin.put()), S_OK);
    qarn::com_ptr<IBaseFilter> asFilter;
    ASSERT_EQ(filter->QueryInterface(IID_IBaseFilter, asFilter.put_void()), S_OK);
    // AddRef returns the new count, so subtracting 1 gives the count before the call, and Release
    // restores it. If 3 references exist, AddRef returns 4 and withPin is 3; dropping the pin must
    // then make withoutPin 2.
    const ULONG withPin = asFilter->AddRef() - 1;
    asFilter->Release();
    pin = nullptr;
    const ULONG withoutPin = asFilter->AddRef() - 1;
    asFilter->Release();
    EXPECT_EQ(withPin, withoutPin + 1);

    CRefTime now;
    EXPECT_EQ(filter->StreamTime(now), VFW_E_NO_CLOCK);
    qarn::com_ptr<IReferenceClock> clock;
    // Having no clock is a success with a null pointer here, whereas StreamTime reports it as an
    // error.
    ASSERT_EQ(filter->GetSyncSource(clock.put()), S_OK);
    EXPECT_EQ(clock.get(), nullptr);
    EXPECT_EQ(filter->Register(), S_FALSE) << "no setup data";
}

}  // namespace

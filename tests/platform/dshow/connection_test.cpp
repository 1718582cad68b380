// Filters in the graph, connections and media type negotiation.
#include <platform/wtext.h>

#include "GraphFixture.h"

namespace qarn::testfilters {
namespace {

// Drives a graph created by the fixture through adding, connecting, reconnecting and removing test
// filters, and compares the graph's return codes with what the pins and the sink's own record say
// afterwards. Filters made with AddSource and AddSink stay owned by the fixture, while the
// duplicate name test creates its filters itself. Connections are made with the graph stopped; one
// test pauses it to see a disconnect refused.
TEST_F(GraphTest, DuplicateNamesAreMadeUniqueAndFound) {
    PushSourceConfig config;
    auto first = PushSource::Create(config);
    auto second = PushSource::Create(config);
    EXPECT_EQ(S_OK, graph->AddFilter(first->filter(), WSTR("same")));
    EXPECT_EQ(VFW_S_DUPLICATE_NAME, graph->AddFilter(second->filter(), WSTR("same")));

    FILTER_INFO a{}, b{};
    ASSERT_EQ(S_OK, first->filter()->QueryFilterInfo(&a));
    ASSERT_EQ(S_OK, second->filter()->QueryFilterInfo(&b));
    EXPECT_EQ(graph.get(), static_cast<IFilterGraph*>(a.pGraph));
    EXPECT_NE(0, wcmp(a.achName, b.achName));
    com_ptr<IBaseFilter> found;
    EXPECT_EQ(S_OK, graph->FindFilterByName(b.achName, found.put()));
    EXPECT_EQ(second->filter(), found.get());
    EXPECT_EQ(VFW_E_NOT_FOUND, graph->FindFilterByName(WSTR("nobody"), found.put()));
    // QueryFilterInfo adds a reference to pGraph for the caller, so both must be released or the
    // graph would outlive the fixture's pointer.
    a.pGraph->Release();
    b.pGraph->Release();

    com_ptr<IEnumFilters> all;
    ASSERT_EQ(S_OK, graph->EnumFilters(all.put()));
    std::vector<com_ptr<IBaseFilter>> listed;
    for (;;) {
        com_ptr<IBaseFilter> f;
        // Next gives S_FALSE once nothing is left, which ends the loop; f is new on each pass, so
        // put() starts from an empty pointer.
        if (all->Next(1, f.put(), nullptr) != S_OK) break;
        listed.push_back(f);
    }
    EXPECT_EQ(2u, listed.size());

    // The listed pointers hold references to the filters, so they go before the count below, where
    // 1 leaves room for no holder but the test.
    listed.clear();
    all = nullptr;
    found = nullptr;
    EXPECT_EQ(S_OK, graph->RemoveFilter(first->filter()));
    EXPECT_EQ(1u, RefCountOf(first->filter())) << "the graph let go of a removed filter";
    ASSERT_EQ(S_OK, first->filter()->QueryFilterInfo(&a));
    // Outside a graph pGraph is null, so this time there is nothing to release.
    EXPECT_EQ(nullptr, a.pGraph);
    EXPECT_EQ(S_OK, graph->RemoveFilter(second->filter()));
}

struct NegotiationCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    std::vector<MediaType> source_types;
    std::vector<MediaType> sink_accepts;  // empty: everything
    bool connects;
    // Read only when connects is true.
    int chosen;  // index into source_types
};

class NegotiationTest : public GraphTest, public ::testing::WithParamInterface<NegotiationCase> {};

TEST_P(NegotiationTest, ConnectTriesTheOutputTypesInOrder) {
    const NegotiationCase& c = GetParam();
    PushSourceConfig sc;
    sc.pins.emplace_back().types = c.source_types;
    PushSource* source = AddSource(sc);
    RecordingSinkConfig kc;
    // A default sink config already has one input pin, so pins[0] exists without adding it.
    kc.pins[0].accepted = c.sink_accepts;
    RecordingSink* sink = AddSink(kc);

    const HRESULT hr = graph->Connect(source->pin(0), sink->pin(0));
    com_ptr<IPin> peer;
    // A refused connection must leave neither pin connected, so both ends are asked.
    if (!c.connects) {
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        EXPECT_EQ(VFW_E_NOT_CONNECTED, source->pin(0)->ConnectedTo(peer.put()));
        EXPECT_EQ(VFW_E_NOT_CONNECTED, sink->pin(0)->ConnectedTo(peer.put()));
        return;
    }
    ASSERT_EQ(S_OK, hr);
    ASSERT_EQ(S_OK, source->pin(0)->ConnectedTo(peer.put()));
    EXPECT_EQ(sink->pin(0), peer.get());
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(S_OK, sink->pin(0)->ConnectionMediaType(&mt));
    EXPECT_TRUE(c.source_types[static_cast<size_t>(c.chosen)].Matches(mt));
    // ConnectionMediaType fills mt with a copy whose format block belongs to the caller.
    FreeMediaTypeContents(mt);
    EXPECT_EQ(1, sink->Record(0).connections);
}

// In second_accepted the sink refuses VideoA, so index 1 is chosen; in output_order_wins it takes
// both, and index 0 (VideoB) wins although the sink lists VideoA first.
INSTANTIATE_TEST_SUITE_P(
    Types, NegotiationTest,
    ::testing::Values(NegotiationCase{"first_of_two", {VideoA(), VideoB()}, {}, true, 0},
                      NegotiationCase{"second_accepted", {VideoA(), VideoB()}, {VideoB()}, true, 1},
                      NegotiationCase{
                          "output_order_wins", {VideoB(), VideoA()}, {VideoA(), VideoB()}, true, 0},
                      NegotiationCase{"audio", {Audio()}, {Audio()}, true, 0},
                      NegotiationCase{"refused", {VideoA()}, {Audio()}, false, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(GraphTest, ConnectDirectTakesTheGivenTypeOrFails) {
    PushSourceConfig sc;
    sc.pins.emplace_back().types = {VideoA(), VideoB()};
    PushSource* source = AddSource(sc);
    RecordingSinkConfig kc;
    kc.pins[0].accepted = {VideoB()};
    RecordingSink* sink = AddSink(kc);

    // The source also offers VideoB, which the sink would take, so failure here shows that no type
    // but the given one is tried.
    EXPECT_TRUE(FAILED(graph->ConnectDirect(source->pin(0), sink->pin(0), &VideoA().get())));
    com_ptr<IPin> peer;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, source->pin(0)->ConnectedTo(peer.put()));

    ASSERT_EQ(S_OK, graph->ConnectDirect(source->pin(0), sink->pin(0), &VideoB().get()));
    ASSERT_TRUE(sink->Record(0).connection_type);
    EXPECT_TRUE(VideoB().Matches(sink->Record(0).connection_type->get()));
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, graph->ConnectDirect(source->pin(0), sink->pin(0), &VideoB().get()));

    // Connections are changed only while stopped.
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    EXPECT_TRUE(FAILED(source->pin(0)->Disconnect()));
    ASSERT_EQ(S_OK, Stop());

    // Disconnect acts on one pin only, so each end needs its own call; the sink's later S_FALSE
    // means it was already disconnected.
    EXPECT_EQ(S_OK, graph->Disconnect(source->pin(0)));
    EXPECT_EQ(S_OK, graph->Disconnect(sink->pin(0)));
    EXPECT_EQ(S_FALSE, sink->pin(0)->Disconnect());
    EXPECT_EQ(VFW_E_NOT_CONNECTED, sink->pin(0)->ConnectedTo(peer.put()));
    // With no type given the pins negotiate again. The count below is 2 because the refused VideoA
    // attempt made no connection.
    ASSERT_EQ(S_OK, graph->ConnectDirect(source->pin(0), sink->pin(0), nullptr));
    EXPECT_EQ(2, sink->Record(0).connections);
}

TEST_F(GraphTest, ReconnectRenegotiatesTheSamePins) {
    PushSourceConfig sc;
    sc.pins.emplace_back().types = {VideoA(), VideoB()};
    PushSource* source = AddSource(sc);
    RecordingSink* sink = AddSink();
    ASSERT_EQ(S_OK, graph->ConnectDirect(source->pin(0), sink->pin(0), &VideoB().get()));

    com_ptr<IPin> peer;
    RecordingSink* lonely = AddSink({}, WSTR("lonely"));
    // Reconnect needs an existing connection to redo, and this sink was never connected.
    EXPECT_EQ(VFW_E_NOT_CONNECTED, graph->Reconnect(lonely->pin(0)));

    ASSERT_EQ(S_OK, graph->Reconnect(sink->pin(0)));
    // The documented graph may reconnect on a thread of its own.
    ASSERT_TRUE(sink->WaitForConnections(0, 2, kDeadline));
    // Asked only after the sink has recorded its second connection, as the pins may be apart while
    // another thread reconnects them.
    ASSERT_EQ(S_OK, source->pin(0)->ConnectedTo(peer.put()));
    EXPECT_EQ(sink->pin(0), peer.get());
}

TEST_F(GraphTest, RemoveFilterBreaksItsConnections) {
    PushSourceConfig sc;
    sc.pins.push_back(TimedScript(VideoA(), 1));
    PushSource* source = AddSource(sc);
    RecordingSink* sink = AddSink();
    ASSERT_EQ(S_OK, graph->Connect(source->pin(0), sink->pin(0)));
    // The fixture still holds the sink after its removal, so its pin can be asked below.
    ASSERT_EQ(S_OK, graph->RemoveFilter(sink->filter()));
    com_ptr<IPin> peer;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, source->pin(0)->ConnectedTo(peer.put()));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, sink->pin(0)->ConnectedTo(peer.put()));
}

}  // namespace
}  // namespace qarn::testfilters

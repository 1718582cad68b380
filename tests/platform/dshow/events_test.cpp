// End of stream, completion and abort events as the application sees them.
#include "GraphFixture.h"

namespace qarn::testfilters {
namespace {

// Two sources' worth of pins into renderer inputs; the last pin's end of stream waits at a gate.
struct CompletionCase {
    const char* name;
    int sinks;          // renderer filters
    int pins_per_sink;  // inputs of each
    bool renderer_flag;
    // The system's graph under Wine counts one completion per renderer filter, not per input, and
    // so reports completion before the last input of a many-input renderer has ended.
    bool early_check_on_windows = true;
};

class CompletionTest : public GraphTest, public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(CompletionTest, OneCompleteAfterEveryRendererInputEnded) {
    const CompletionCase& c = GetParam();
    auto last = std::make_shared<Gate>();
    PushSourceConfig sc;
    const int inputs = c.sinks * c.pins_per_sink;
    for (int i = 0; i < inputs; ++i) {
        OutputPinScript& pin = sc.pins.emplace_back(TimedScript(VideoA(), 2));
        pin.name = WSTR("Out") + wstring(1, static_cast<WCHAR>('0' + i));
        if (i == inputs - 1) pin.end_of_stream_gate = last;
    }
    PushSource* source = AddSource(sc);
    std::vector<RecordingSink*> renderers;
    for (int s = 0; s < c.sinks; ++s) {
        RecordingSinkConfig kc;
        kc.renderer_flag = c.renderer_flag;
        kc.pins.clear();
        for (int p = 0; p < c.pins_per_sink; ++p) {
            InputPinConfig& in = kc.pins.emplace_back();
            in.name = WSTR("In") + wstring(1, static_cast<WCHAR>('0' + p));
        }
        const WCHAR name[] = {'s', 'i', 'n', 'k', static_cast<WCHAR>('0' + s), 0};
        renderers.push_back(AddSink(kc, name));
    }
    for (int i = 0; i < inputs; ++i)
        ASSERT_EQ(S_OK, graph->Connect(source->pin(static_cast<size_t>(i)),
                                       renderers[static_cast<size_t>(i / c.pins_per_sink)]->pin(
                                           static_cast<size_t>(i % c.pins_per_sink))));

    LONG code = -1;
    EXPECT_EQ(VFW_E_WRONG_STATE, events->WaitForCompletion(0, &code)) << "not running yet";
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    for (int i = 0; i < inputs - 1; ++i)
        ASSERT_TRUE(renderers[static_cast<size_t>(i / c.pins_per_sink)]->WaitForEndOfStream(
            static_cast<size_t>(i % c.pins_per_sink), kDeadline));
#if defined(_WIN32)
    if (c.early_check_on_windows)
#endif
    {
        EXPECT_EQ(E_ABORT, events->WaitForCompletion(0, &code)) << "completed before the last input ended";
        EXPECT_EQ(0, code);
    }
    last->Open();
    EXPECT_EQ(S_OK, events->WaitForCompletion(kDeadlineMs, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    // Exactly one for the application. Ours takes it off the queue; the system's graph under
    // Wine leaves it there for GetEvent as well.
    LONG more = 0;
    LONG_PTR p1 = 0, p2 = 0;
    int completes_left = 0;
    while (events->GetEvent(&more, &p1, &p2, 0) == S_OK) {
        if (more == EC_COMPLETE) ++completes_left;
        events->FreeEventParams(more, p1, p2);
    }
#if defined(_WIN32)
    EXPECT_LE(completes_left, 1);
#else
    EXPECT_EQ(0, completes_left);
#endif
}

INSTANTIATE_TEST_SUITE_P(Renderers, CompletionTest,
                         ::testing::Values(CompletionCase{"one_input", 1, 1, true},
                                           CompletionCase{"two_inputs_one_renderer", 1, 2, true, false},
                                           CompletionCase{"two_renderers", 2, 1, true},
                                           CompletionCase{"two_renderers_of_two_inputs", 2, 2, true, false},
                                           CompletionCase{"no_renderer_flag", 1, 1, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(GraphTest, WithoutDefaultHandlingEveryCompleteReachesTheApplication) {
    PushSourceConfig sc;
    sc.pins.push_back(TimedScript(VideoA(), 1));
    sc.pins.push_back(TimedScript(Audio(), 1));
    PushSource* source = AddSource(sc);
    RecordingSinkConfig kc;
    kc.pins = {InputPinConfig{}, InputPinConfig{}};
    kc.pins[0].name = WSTR("Video");
    kc.pins[1].name = WSTR("Audio");
    RecordingSink* sink = AddSink(kc);
    ASSERT_EQ(S_OK, graph->Connect(source->pin(0), sink->pin(0)));
    ASSERT_EQ(S_OK, graph->Connect(source->pin(1), sink->pin(1)));

    ASSERT_EQ(S_OK, events->CancelDefaultHandling(EC_COMPLETE));
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    for (int i = 0; i < 2; ++i) {
        LONG_PTR p1 = -1, p2 = 0;
        EventsUntil(EC_COMPLETE, &p1, &p2);
        EXPECT_EQ(S_OK, static_cast<HRESULT>(p1));
        EXPECT_EQ(reinterpret_cast<LONG_PTR>(sink->filter()), p2);
    }
    EXPECT_EQ(S_OK, events->RestoreDefaultHandling(EC_COMPLETE));
}

TEST_F(GraphTest, AFailingCompleteKeepsItsStatus) {
    PushSourceConfig sc;
    sc.pins.push_back(TimedScript(VideoA(), 1));
    PushSource* source = AddSource(sc);
    RecordingSinkConfig kc;
    kc.complete_status = E_OUTOFMEMORY;
    RecordingSink* sink = AddSink(kc);
    ASSERT_EQ(S_OK, graph->Connect(source->pin(0), sink->pin(0)));

    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG_PTR p1 = 0;
    EventsUntil(EC_COMPLETE, &p1);
#if !defined(_WIN32)
    // The system's graph under Wine passes the completion on without the renderer's status.
    EXPECT_EQ(E_OUTOFMEMORY, static_cast<HRESULT>(p1));
#endif
}

class AbortTest : public GraphTest, public ::testing::WithParamInterface<LONG> {};

TEST_P(AbortTest, EndsWaitForCompletionAndReachesGetEvent) {
    PushSourceConfig sc;
    OutputPinScript& pin = sc.pins.emplace_back(TimedScript(VideoA(), 1));
    pin.end_of_stream_gate = std::make_shared<Gate>();  // never completes by itself
    PushSource* source = AddSource(sc);
    RecordingSink* sink = AddSink();
    ASSERT_EQ(S_OK, graph->Connect(source->pin(0), sink->pin(0)));
    ASSERT_TRUE(SUCCEEDED(control->Run()));

#if !defined(_WIN32)
    // Documented to end the wait; the system's graph under Wine waits on (E_ABORT at the timeout).
    ASSERT_EQ(S_OK, sink->NotifyGraph(GetParam(), static_cast<LONG_PTR>(E_FAIL), 0));
    LONG code = 0;
    EXPECT_EQ(S_OK, events->WaitForCompletion(kDeadlineMs, &code));
    EXPECT_EQ(GetParam(), code);
#endif

    ASSERT_EQ(S_OK, sink->NotifyGraph(GetParam(), static_cast<LONG_PTR>(E_FAIL), 0));
    LONG_PTR p1 = 0;
    EventsUntil(GetParam(), &p1);
    EXPECT_EQ(E_FAIL, static_cast<HRESULT>(p1));
}

INSTANTIATE_TEST_SUITE_P(Codes, AbortTest, ::testing::Values(EC_USERABORT, EC_ERRORABORT),
                         [](const auto& param_info) {
                             return std::string(param_info.param == EC_USERABORT ? "user" : "error");
                         });

TEST_F(GraphTest, TheEventHandleIsSetWhileEventsWait) {
    RecordingSink* sink = AddSink();
    OAEVENT handle = 0;
    ASSERT_EQ(S_OK, events->GetEventHandle(&handle));
    ASSERT_NE(0, handle);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // Drain what the graph may have posted already.
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) events->FreeEventParams(code, p1, p2);
    EXPECT_EQ(E_ABORT, events->GetEvent(&code, &p1, &p2, 0));
#if !defined(_WIN32)
    // Under Wine the system's handle stays signalled with an empty queue.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0));
#endif

    ASSERT_EQ(S_OK, sink->NotifyGraph(EC_ERRORABORT, 7, 8));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(reinterpret_cast<HANDLE>(handle), kDeadlineMs));
    ASSERT_EQ(S_OK, events->GetEvent(&code, &p1, &p2, 0));
    EXPECT_EQ(EC_ERRORABORT, code);
    EXPECT_EQ(7, p1);
    EXPECT_EQ(8, p2);
    EXPECT_EQ(S_OK, events->FreeEventParams(code, p1, p2));
#if !defined(_WIN32)
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0));
#endif
}

}  // namespace
}  // namespace qarn::testfilters

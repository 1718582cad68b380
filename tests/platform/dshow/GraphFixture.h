// A graph created through CoCreateInstance(CLSID_FilterGraph): ours on Linux, the system's on
// Windows. The same expectations hold for both unless a test says otherwise.
#pragma once

#include <gtest/gtest.h>
#include <platform/com.h>
#include <platform/comptr.h>
#include <platform/dshow.h>
#include <platform/kernel.h>
#include <testfilters/MediaType.h>
#include <testfilters/PushSource.h>
#include <testfilters/RecordingSink.h>
#include <testfilters/RefCount.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

namespace qarn::testfilters {

using namespace std::chrono_literals;

// Every wait in these tests ends here at the latest.
inline constexpr auto kDeadline = 10s;
inline constexpr LONG kDeadlineMs = 10000;

// Runs a control call that must not deadlock; a call past the deadline ends the program, since
// nothing can be cleaned up after a deadlock.
template <typename F>
auto WithinDeadline(const char* what, F&& f) {
    auto done = std::async(std::launch::async, std::forward<F>(f));
    if (done.wait_for(kDeadline) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: %s did not return within the deadline\n", what);
        std::fflush(stderr);
        std::_Exit(3);
    }
    return done.get();
}

class GraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         graph.put_void()));
        ASSERT_EQ(S_OK, graph.query(IID_IMediaControl, control));
        ASSERT_EQ(S_OK, graph.query(IID_IMediaEventEx, events));
    }
    void TearDown() override {
        if (control) WithinDeadline("Stop at teardown", [&] { return control->Stop(); });
        events = nullptr;
        control = nullptr;
        graph = nullptr;
        sources.clear();
        sinks.clear();
        EXPECT_EQ(0, LiveObjects()) << "test filter objects leaked";
        CoUninitialize();
    }

    PushSource* AddSource(PushSourceConfig config, LPCWSTR name = WSTR("source")) {
        sources.push_back(PushSource::Create(std::move(config)));
        EXPECT_TRUE(SUCCEEDED(graph->AddFilter(sources.back()->filter(), name)));
        return sources.back().get();
    }
    RecordingSink* AddSink(RecordingSinkConfig config = {}, LPCWSTR name = WSTR("sink")) {
        sinks.push_back(RecordingSink::Create(std::move(config)));
        EXPECT_TRUE(SUCCEEDED(graph->AddFilter(sinks.back()->filter(), name)));
        return sinks.back().get();
    }
    HRESULT Stop() {
        return WithinDeadline("IMediaControl::Stop", [&] { return control->Stop(); });
    }
    // Events until (and with) the first of `code`, failing at the deadline. GetEvent is asked
    // again when it gives up early: the system's graph under Wine answers E_ABORT at once while
    // its queue is empty, whatever the timeout.
    std::vector<LONG> EventsUntil(LONG code, LONG_PTR* param1 = nullptr, LONG_PTR* param2 = nullptr) {
        std::vector<LONG> seen;
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        for (;;) {
            LONG c = 0;
            LONG_PTR p1 = 0, p2 = 0;
            const HRESULT hr = events->GetEvent(&c, &p1, &p2, kDeadlineMs);
            if (hr != S_OK) {
                if (hr == E_ABORT && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::yield();
                    continue;
                }
                ADD_FAILURE() << "no event " << code << " before the deadline: " << std::hex << hr;
                return seen;
            }
            seen.push_back(c);
            if (c == code) {
                if (param1) *param1 = p1;
                if (param2) *param2 = p2;
            }
            events->FreeEventParams(c, p1, p2);
            if (c == code) return seen;
        }
    }

    com_ptr<IGraphBuilder> graph;
    com_ptr<IMediaControl> control;
    com_ptr<IMediaEventEx> events;
    std::vector<com_ptr<PushSource>> sources;
    std::vector<com_ptr<RecordingSink>> sinks;
};

inline MediaType VideoA() {
    return MediaType::Video(320, 240, 400000);
}
inline MediaType VideoB() {
    return MediaType::Video(640, 480, 333667);
}
inline MediaType Audio() {
    return MediaType::AudioPcm(48000, 2, 16);
}

// A pin script of `count` timed samples of `size` bytes, 40 ms apart.
inline OutputPinScript TimedScript(const MediaType& type, int count, LONG size = 100) {
    OutputPinScript script;
    script.types = {type};
    for (int i = 0; i < count; ++i) {
        ScriptedSample s;
        s.size = size;
        s.fill = static_cast<BYTE>(i + 1);
        s.start = i * 400000LL;
        s.stop = (i + 1) * 400000LL;
        script.samples.push_back(std::move(s));
    }
    return script;
}

}  // namespace qarn::testfilters

// A filter graph of push sources and the muxer core test filter, with the events it reports.
#pragma once

#include <avimuxwriter/CreateQARNAviWriterMSFileWriter.h>
#include <gtest/gtest.h>
#include <platform/com.h>
#include <platform/comptr.h>
#include <platform/dshow.h>
#include <platform/result.h>
#include <platform/wtext.h>
#include <testfilters/PushSource.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "MuxerCoreTestFilter.h"
#include "RecordingWriter.h"

namespace muxercore {

using qarn::testfilters::MediaType;
using qarn::testfilters::OutputPinScript;
using qarn::testfilters::PushSource;
using qarn::testfilters::PushSourceConfig;
using qarn::testfilters::ScriptedSample;

constexpr DWORD kDeadlineMs = 60000;
constexpr REFERENCE_TIME kFrame = 400000;  // 25 frames per second

struct GraphEvent {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
};

// A FOURCC that no reader decodes: ffprobe lists its packets with the key flags of the index and
// has no bitstream to complain about (uncompressed video would make every frame a key frame).
inline GUID FourccSubtype(char a, char b, char c, char d) {
    const DWORD fourcc =
        static_cast<DWORD>(static_cast<BYTE>(a)) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) |
        (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) | (static_cast<DWORD>(static_cast<BYTE>(d)) << 24);
    return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// Video frames of `size` bytes, each filled with its number, a key frame every keyEvery frames.
inline OutputPinScript VideoScript(int frames, int keyEvery, LONG size = 1000, LONG width = 64,
                                   LONG height = 48) {
    OutputPinScript pin;
    pin.name = WSTR("Video");
    pin.types = {MediaType::Video(width, height, kFrame, FourccSubtype('Q', 'M', 'X', 'T'), 24)};
    for (int i = 0; i < frames; ++i) {
        ScriptedSample s;
        s.size = size;
        s.fill = static_cast<BYTE>(i);
        s.start = i * kFrame;
        s.stop = (i + 1) * kFrame;
        s.sync_point = keyEvery > 0 && i % keyEvery == 0;
        pin.samples.push_back(s);
    }
    return pin;
}

// 48 kHz 16-bit stereo PCM, delivered in portions of 0.1 s.
inline OutputPinScript AudioScript(REFERENCE_TIME duration, BYTE fill = 0x40) {
    OutputPinScript pin;
    pin.name = WSTR("Audio");
    pin.types = {MediaType::AudioPcm(48000, 2, 16)};
    constexpr REFERENCE_TIME kPortion = 1000000;
    for (REFERENCE_TIME t = 0; t < duration; t += kPortion) {
        const REFERENCE_TIME end = std::min(duration, t + kPortion);
        ScriptedSample s;
        s.size = static_cast<LONG>((end - t) * 192000 / 10000000);
        s.fill = fill;
        s.start = t;
        s.stop = end;
        pin.samples.push_back(s);
    }
    return pin;
}

inline PushSourceConfig OnePin(OutputPinScript pin, LONGLONG stop = 0) {
    PushSourceConfig config;
    config.pins.push_back(std::move(pin));
    config.duration = stop;
    config.stop_position = stop;
    return config;
}

class MuxGraph : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   graph_.put_void()),
                  S_OK);
        ASSERT_EQ(graph_.query(IID_IMediaControl, control_), S_OK);
        ASSERT_EQ(graph_.query(IID_IMediaEventEx, events_), S_OK);
        // Every EC_COMPLETE reaches the test with its parameters.
        ASSERT_EQ(events_->CancelDefaultHandling(EC_COMPLETE), S_OK);
        ASSERT_EQ(CMuxerCoreTestFilter::Create(mux_.put()), S_OK);
        ASSERT_EQ(graph_->AddFilter(MuxFilter(), WSTR("muxer")), S_OK);
        ASSERT_EQ(mux_->QueryInterface(IID_IMediaSeeking, seeking_.put_void()), S_OK);
        ASSERT_EQ(mux_->QueryInterface(IID_IQARNWriterFileControl, fileControl_.put_void()), S_OK);
        ASSERT_EQ(mux_->QueryInterface(IID_IQARNWriterErrorInfo, errorInfo_.put_void()), S_OK);
        ASSERT_EQ(mux_->QueryInterface(IID_IFileSinkFilter, sink_.put_void()), S_OK);
    }

    void TearDown() override {
        if (control_) (void)control_->Stop();
        sources_.clear();
        sink_ = nullptr;
        errorInfo_ = nullptr;
        fileControl_ = nullptr;
        seeking_ = nullptr;
        mux_ = nullptr;
        events_ = nullptr;
        control_ = nullptr;
        graph_ = nullptr;
        EXPECT_EQ(CMuxerCoreTestFilter::LiveCount(), 0) << "a reference to the muxer was kept";
        EXPECT_EQ(RecordingWriter::LiveCount(), 0) << "a writer was kept";
        CoUninitialize();
    }

    IBaseFilter* MuxFilter() { return static_cast<IBaseFilter*>(mux_.get()); }

    PushSource* AddSource(PushSourceConfig config) {
        sources_.push_back(PushSource::Create(std::move(config)));
        PushSource* source = sources_.back().get();
        const qarn::wstring name = qarn::wformat_string(WSTR("source%d"), static_cast<int>(sources_.size()));
        EXPECT_EQ(graph_->AddFilter(source->filter(), name.c_str()), S_OK);
        return source;
    }

    // Connects the source's output pin to the muxer's input pin number `input`.
    HRESULT Connect(PushSource* source, size_t output, int input) {
        CBasePin* in = mux_->GetPin(input);
        if (!in) return E_INVALIDARG;
        return graph_->ConnectDirect(source->pin(output), in, nullptr);
    }

    PushSource* ConnectSource(PushSourceConfig config, int input) {
        PushSource* source = AddSource(std::move(config));
        EXPECT_EQ(Connect(source, 0, input), S_OK) << "input " << input;
        return source;
    }

    void SetFile(const std::string& path) {
        ASSERT_EQ(sink_->SetFileName(qarn::from_utf8(path).c_str(), nullptr), S_OK);
    }

    // Writers are the AVI writer wrapped in a recorder, or (fileless) a recorder alone.
    void RecordWriters(bool withFile) {
        IMediaSeeking* seeking = seeking_.get();
        CallLog* log = &log_;
        mux_->SetWriterFactory([log, seeking, withFile](IEMBaseMuxerWriter** out) -> HRESULT {
            qarn::com_ptr<IEMBaseMuxerWriter> inner;
            if (withFile) RETURN_IF_FAILED(CreateQARNAviWriterMSFileWriter(inner.put()));
            return RecordingWriter::Create(log, inner.get(), seeking, out);
        });
    }

    // Collects events until one of `until` arrives `count` times, or the deadline passes.
    std::vector<GraphEvent> WaitForEvents(std::initializer_list<LONG> until, int count = 1,
                                          DWORD deadlineMs = kDeadlineMs) {
        std::vector<GraphEvent> seen;
        int matched = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
        while (matched < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            GraphEvent e{};
            if (events_->GetEvent(&e.code, &e.param1, &e.param2, static_cast<LONG>(left.count())) != S_OK)
                continue;
            (void)events_->FreeEventParams(e.code, e.param1, e.param2);
            seen.push_back(e);
            for (LONG code : until)
                if (e.code == code) ++matched;
        }
        return seen;
    }
    // Events already queued, without waiting.
    std::vector<GraphEvent> PendingEvents() {
        std::vector<GraphEvent> seen;
        GraphEvent e{};
        while (events_->GetEvent(&e.code, &e.param1, &e.param2, 0) == S_OK) {
            (void)events_->FreeEventParams(e.code, e.param1, e.param2);
            seen.push_back(e);
        }
        return seen;
    }
    static std::vector<GraphEvent> OfCode(const std::vector<GraphEvent>& events, LONG code) {
        std::vector<GraphEvent> out;
        for (const auto& e : events)
            if (e.code == code) out.push_back(e);
        return out;
    }

    // Streams (the sources deliver and the muxer writes from Pause on) and waits for the muxer's
    // EC_COMPLETE of every connected input. Not Run: a graph manager may drop an EC_COMPLETE that
    // arrives while its Run is still switching the filters; tests that need the running state
    // hold their sources back at a gate until Run has returned.
    std::vector<GraphEvent> RunToCompletion(int connectedInputs) {
        EXPECT_EQ(control_->Pause(), S_OK);
        auto seen = WaitForEvents({EC_COMPLETE}, connectedInputs);
        EXPECT_EQ(static_cast<int>(OfCode(seen, EC_COMPLETE).size()), connectedInputs);
        return seen;
    }

    // Pauses the graph and waits until the worker has ended by itself; for runs that end before
    // any sample is written.
    std::vector<GraphEvent> PauseUntilTheWorkerEnds(int connectedInputs) {
        EXPECT_EQ(control_->Pause(), S_OK);
        EXPECT_EQ(WaitForSingleObject(mux_->FinishedEvent(), kDeadlineMs), WAIT_OBJECT_0);
        auto seen = connectedInputs > 0 ? WaitForEvents({EC_COMPLETE}, connectedInputs) : PendingEvents();
        EXPECT_EQ(static_cast<int>(OfCode(seen, EC_COMPLETE).size()), connectedInputs);
        return seen;
    }

    std::string LastRunErrorText(HRESULT* code) {
        BSTR text = nullptr;
        (void)errorInfo_->GetLastRunError(code, &text);
        std::string out = text ? qarn::to_utf8(text) : "";
        SysFreeString(text);
        return out;
    }

    // The run's one EC_COMPLETE carries a failure, which the filter keeps with the writer's own text
    // naming the file. Call it under ASSERT_NO_FATAL_FAILURE.
    void ExpectRunFailedNaming(const std::vector<GraphEvent>& seen, const std::string& fileName) {
        const auto complete = OfCode(seen, EC_COMPLETE);
        ASSERT_EQ(complete.size(), 1u);
        const HRESULT failure = static_cast<HRESULT>(complete[0].param1);
        EXPECT_TRUE(FAILED(failure));
        HRESULT code = S_OK;
        const std::string text = LastRunErrorText(&code);
        EXPECT_EQ(code, failure);
        EXPECT_NE(text.find(fileName), std::string::npos)
            << "the writer's own text, naming the file: " << text;
    }

    qarn::com_ptr<IGraphBuilder> graph_;
    qarn::com_ptr<IMediaControl> control_;
    qarn::com_ptr<IMediaEventEx> events_;
    qarn::com_ptr<CMuxerCoreTestFilter> mux_;
    qarn::com_ptr<IMediaSeeking> seeking_;
    qarn::com_ptr<IQARNWriterFileControl> fileControl_;
    qarn::com_ptr<IQARNWriterErrorInfo> errorInfo_;
    qarn::com_ptr<IFileSinkFilter> sink_;
    std::vector<qarn::com_ptr<PushSource>> sources_;
    CallLog log_;
};

}  // namespace muxercore

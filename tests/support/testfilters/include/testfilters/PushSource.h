// A source filter whose output pins deliver a script of samples, each pin on its own streaming
// thread, for tests of filters and graphs.
//
//   PushSourceConfig config;
//   OutputPinScript& video = config.pins.emplace_back();
//   video.types = {MediaType::Video(320, 240, 400000)};
//   video.samples = {{.size = 1000, .start = 0, .stop = 400000}, ...};
//   com_ptr<PushSource> source = PushSource::Create(config);
//   graph->AddFilter(source->filter(), WSTR("source"));
//
// The thread of a pin starts when the filter leaves the stopped state (Pause or Run) and plays
// the script once: for each sample it waits for the sample's gate and delay, takes a buffer from
// the negotiated allocator, fills it and calls Receive on the connected pin. It stops early when
// Receive returns anything but S_OK, and at the end calls EndOfStream (if the script says so).
// Stop wakes gates and delays, decommits the allocator and joins the thread; the next Pause plays
// the script again from its start. Pins are connected by IPin::Connect on the output pin with the
// script's types (a partial type picks among them), and accept nothing else. The filter and its
// pins are the base classes' CBaseFilter and CBaseOutputPin.
//
// The filter has IBaseFilter and IMediaSeeking (also on its pins, as sources usually do) and no
// IAMFilterMiscFlags.
#pragma once

#include <platform/comptr.h>
#include <platform/dshow.h>
#include <platform/wtext.h>
#include <testfilters/Gate.h>
#include <testfilters/MediaType.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace qarn::testfilters {

struct ScriptedSample {
    LONG size = 0;  // bytes delivered when `bytes` is empty, all equal to `fill`
    BYTE fill = 0;
    std::vector<BYTE> bytes;              // the exact payload, when not empty
    std::optional<REFERENCE_TIME> start;  // no start: IMediaSample::SetTime(nullptr, nullptr)
    std::optional<REFERENCE_TIME> stop;   // start without stop: SetTime(&start, nullptr)
    bool sync_point = true;
    bool discontinuity = false;
    bool preroll = false;
    std::optional<MediaType> media_type;  // attached with IMediaSample::SetMediaType
    std::shared_ptr<Gate> wait_for;       // delivery waits until this opens (or the pin stops)
    std::chrono::milliseconds delay{0};   // delivery waits this long first (Stop cuts it short)
};

struct OutputPinScript {
    wstring name = WSTR("Output");
    std::vector<MediaType> types;  // offered in this order and the only ones accepted
    // What the pin asks the allocator for; cbBuffer 0 means "the largest scripted sample".
    ALLOCATOR_PROPERTIES allocator{4, 0, 1, 0};
    bool own_allocator = false;  // skip the input pin's allocator, use a CLSID_MemoryAllocator
    std::vector<ScriptedSample> samples;
    bool end_of_stream = true;
    std::shared_ptr<Gate> end_of_stream_gate;  // EndOfStream waits until this opens
};

struct PushSourceConfig {
    wstring name = WSTR("Push source");
    std::vector<OutputPinScript> pins;
    // What IMediaSeeking reports.
    LONGLONG duration = 0;
    LONGLONG stop_position = 0;
    std::shared_ptr<CallLog> state_log;  // receives "<log_name>:Stop" and the like
    std::string log_name = "source";
};

// What one output pin did in its last run.
struct DeliveryReport {
    std::vector<HRESULT> receive_results;     // one per sample handed to Receive
    size_t receive_calls = 0;                 // Receive calls begun, returned or not
    HRESULT get_buffer_result = S_OK;         // the failure that ended the run early, if any
    HRESULT end_of_stream_result = S_FALSE;   // S_FALSE: not sent
    bool finished = false;                    // the thread has ended
    ALLOCATOR_PROPERTIES allocator_actual{};  // what the allocator agreed to
    bool input_pin_allocator = false;         // the allocator came from the input pin
};

class PushSource {
public:
    // The filter's IUnknown (com_ptr holds the filter through these).
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) = 0;
    STDMETHOD_(ULONG, AddRef)() = 0;
    STDMETHOD_(ULONG, Release)() = 0;

    static com_ptr<PushSource> Create(PushSourceConfig config);

    IBaseFilter* filter();
    IPin* pin(size_t index);
    size_t pin_count() const;

    // Waits until the pin's thread has played the script (or stopped early).
    bool WaitUntilDone(size_t pin, std::chrono::milliseconds timeout);
    DeliveryReport Report(size_t pin);
    // The allocator the pin negotiated (null before connection).
    com_ptr<IMemAllocator> Allocator(size_t pin);

    // Control-thread calls on the connected input pin.
    HRESULT DeliverBeginFlush(size_t pin);
    HRESULT DeliverEndFlush(size_t pin);
    HRESULT DeliverNewSegment(size_t pin, REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    // The last IMediaSeeking::SetPositions call (flags 0 when none).
    struct Positions {
        LONGLONG current = 0;
        DWORD current_flags = 0;
        LONGLONG stop = 0;
        DWORD stop_flags = 0;
    };
    Positions LastSetPositions();

protected:
    PushSource() = default;
    virtual ~PushSource() = default;
};

}  // namespace qarn::testfilters

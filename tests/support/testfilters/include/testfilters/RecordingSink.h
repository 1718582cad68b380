// A renderer-like sink filter that records everything its input pins receive, for tests of
// sources, transforms and graphs.
//
// Each input pin accepts the configured types (every type when the list is empty), offers its
// own list through EnumMediaTypes, hands out a CLSID_MemoryAllocator from GetAllocator (unless
// told not to), and records samples (bytes, times, flags, attached media type), EndOfStream,
// NewSegment and flush calls. On EndOfStream it sends EC_COMPLETE (param1 the configured status,
// param2 the filter) to the graph, as a renderer does: at once when running, else at the next Run.
// Receive can be held at a gate (Stop and BeginFlush release it), and received samples can be
// kept (so the upstream allocator runs out of buffers) until the test lets them go. The filter and
// its pins are the base classes' CBaseFilter and CBaseInputPin.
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

struct InputPinConfig {
    wstring name = WSTR("Input");
    std::vector<MediaType> offered;                    // EnumMediaTypes, in this order
    std::vector<MediaType> accepted;                   // patterns (GUID_NULL matches anything); empty: all
    std::optional<ALLOCATOR_PROPERTIES> requirements;  // GetAllocatorRequirements; E_NOTIMPL without
    bool provide_allocator = true;                     // false: GetAllocator returns VFW_E_NO_ALLOCATOR
    std::shared_ptr<Gate> receive_gate;                // each Receive waits here until it opens
    bool hold_samples = false;                         // keep a reference to every received sample
    HRESULT receive_result = S_OK;                     // what Receive returns after recording
};

struct RecordingSinkConfig {
    wstring name = WSTR("Recording sink");
    std::vector<InputPinConfig> pins{InputPinConfig{}};
    bool renderer_flag = true;       // IAMFilterMiscFlags says AM_FILTER_MISC_FLAGS_IS_RENDERER
    HRESULT complete_status = S_OK;  // param1 of the EC_COMPLETE it sends
    // Paused, GetState says VFW_S_STATE_INTERMEDIATE until the first sample arrives (as a
    // renderer that cues).
    bool cue_until_first_sample = false;
    bool seeking_passthrough = true;     // IMediaSeeking that asks the upstream pin or filter
    std::shared_ptr<CallLog> state_log;  // receives "<log_name>:Stop" and the like
    std::string log_name = "sink";
};

struct ReceivedSample {
    std::vector<BYTE> bytes;
    LONG buffer_size = 0;
    HRESULT time_result = S_OK;  // of IMediaSample::GetTime
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool sync_point = false;
    bool discontinuity = false;
    bool preroll = false;
    std::optional<MediaType> media_type;
};

struct ReceivedSegment {
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
    double rate;
};

struct PinRecord {
    std::vector<ReceivedSample> samples;
    int end_of_stream = 0;
    int begin_flush = 0;
    int end_flush = 0;
    int rejected = 0;  // Receive calls refused (stopped, flushing, after end of stream)
    std::vector<ReceivedSegment> segments;
    std::optional<MediaType> connection_type;
    int connections = 0;  // completed ReceiveConnection calls
    com_ptr<IMemAllocator> notified_allocator;
    BOOL notified_read_only = FALSE;
    ALLOCATOR_PROPERTIES notified_properties{};
};

class RecordingSink {
public:
    // The filter's IUnknown (com_ptr holds the filter through these).
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) = 0;
    STDMETHOD_(ULONG, AddRef)() = 0;
    STDMETHOD_(ULONG, Release)() = 0;

    static com_ptr<RecordingSink> Create(RecordingSinkConfig config = {});

    IBaseFilter* filter();
    IPin* pin(size_t index);
    size_t pin_count() const;

    PinRecord Record(size_t pin);
    bool WaitForSamples(size_t pin, size_t count, std::chrono::milliseconds timeout);
    bool WaitForEndOfStream(size_t pin, std::chrono::milliseconds timeout);
    bool WaitForConnections(size_t pin, int count, std::chrono::milliseconds timeout);
    // Waits until a Receive call is held at the pin's gate.
    bool WaitForBlockedReceive(size_t pin, std::chrono::milliseconds timeout);
    // Lets go of the samples kept by hold_samples.
    void ReleaseHeldSamples(size_t pin);
    // Calls the graph's IMediaEventSink::Notify as the filter would.
    HRESULT NotifyGraph(LONG code, LONG_PTR param1, LONG_PTR param2);

protected:
    RecordingSink() = default;
    virtual ~RecordingSink() = default;
};

}  // namespace qarn::testfilters

#include <testfilters/PushSource.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>

#include <platform/com.h>
#include <platform/result.h>

#include "Internal.h"

namespace qarn::testfilters {
namespace {

constexpr CLSID kPushSourceClsid = {0x6b1d7f21, 0x5c1e, 0x4a53, {0x9d, 0x1a, 0x3e, 0x51, 0x0c, 0x7a, 0x21, 0x01}};

class PushSourceImpl;

class SourceOutputPin final : public detail::PinBase {
public:
    SourceOutputPin(detail::FilterCore* core, IMediaSeeking* seeking, OutputPinScript script,
                    std::atomic<LONGLONG>* position)
        : PinBase(core, script.name, PINDIR_OUTPUT), seeking_(seeking), script_(std::move(script)),
          position_(position) {}
    ~SourceOutputPin() override { Inactive(); }

    STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    void Active();
    void Inactive();
    bool WaitUntilDone(std::chrono::milliseconds timeout);
    DeliveryReport Report();
    com_ptr<IMemAllocator> allocator();

protected:
    bool Accepts(const AM_MEDIA_TYPE& type) override {
        return std::any_of(script_.types.begin(), script_.types.end(),
                           [&](const MediaType& t) { return t.Matches(type); });
    }
    std::vector<MediaType> Offered() override { return script_.types; }
    HRESULT QueryOther(REFIID riid, void** ppv) override {
        if (riid == IID_IMediaSeeking) {
            *ppv = seeking_;
            seeking_->AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

private:
    HRESULT TryConnect(IPin* receiver, const AM_MEDIA_TYPE& type);
    HRESULT DecideAllocator(IPin* receiver);
    void Stream(com_ptr<IMemInputPin> input, com_ptr<IPin> peer, com_ptr<IMemAllocator> allocator);
    void WakeWaiters();

    IMediaSeeking* const seeking_;
    const OutputPinScript script_;
    std::atomic<LONGLONG>* const position_;

    com_ptr<IMemAllocator> allocator_;  // guarded by core_->lock
    com_ptr<IMemInputPin> input_;       // guarded by core_->lock
    std::thread thread_;                // started and joined under core_->lock

    std::atomic<bool> stop_{false};
    std::mutex report_lock_;
    std::condition_variable report_cv_;  // the script ended, or stop_ was set (for delays)
    DeliveryReport report_;              // guarded by report_lock_
};

HRESULT SourceOutputPin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    if (!pReceivePin) return E_POINTER;
    try {
        std::lock_guard<std::recursive_mutex> guard(core_->lock);
        if (connected_) return VFW_E_ALREADY_CONNECTED;
        if (core_->state != State_Stopped) return VFW_E_NOT_STOPPED;
        PIN_DIRECTION dir;
        RETURN_IF_FAILED(pReceivePin->QueryDirection(&dir));
        if (dir != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
        if (pmt) {
            MediaType wanted(*pmt);
            if (!wanted.IsPartial()) {
                if (!Accepts(*pmt)) return VFW_E_TYPE_NOT_ACCEPTED;
                return TryConnect(pReceivePin, *pmt);
            }
        }
        const MediaType pattern = pmt ? MediaType(*pmt) : MediaType();
        // Our own types first, then those the input pin proposes that we also accept.
        for (const MediaType& type : script_.types) {
            if (pattern.AcceptsAsPattern(type.get()) && SUCCEEDED(TryConnect(pReceivePin, type.get()))) return S_OK;
        }
        com_ptr<IEnumMediaTypes> theirs;
        if (SUCCEEDED(pReceivePin->EnumMediaTypes(theirs.put())) && theirs) {
            for (;;) {
                AM_MEDIA_TYPE* type = nullptr;
                ULONG fetched = 0;
                if (theirs->Next(1, &type, &fetched) != S_OK || !type) break;
                const MediaType proposal(*type);
                DeleteTaskMemMediaType(type);
                if (pattern.AcceptsAsPattern(proposal.get()) && Accepts(proposal.get()) &&
                    SUCCEEDED(TryConnect(pReceivePin, proposal.get())))
                    return S_OK;
            }
        }
        return VFW_E_NO_ACCEPTABLE_TYPES;
    }
    CATCH_RETURN()
}

HRESULT SourceOutputPin::TryConnect(IPin* receiver, const AM_MEDIA_TYPE& type) {
    connected_ = com_ptr<IPin>(receiver);
    type_ = MediaType(type);
    HRESULT hr = receiver->ReceiveConnection(this, &type);
    if (SUCCEEDED(hr)) {
        hr = DecideAllocator(receiver);
        if (SUCCEEDED(hr)) return S_OK;
        (void)receiver->Disconnect();
    }
    connected_ = nullptr;
    type_ = MediaType();
    input_ = nullptr;
    allocator_ = nullptr;
    return hr;
}

HRESULT SourceOutputPin::DecideAllocator(IPin* receiver) {
    com_ptr<IMemInputPin> input;
    if (FAILED(receiver->QueryInterface(IID_IMemInputPin, input.put_void())) || !input) return VFW_E_NO_TRANSPORT;
    ALLOCATOR_PROPERTIES wanted = script_.allocator;
    if (wanted.cbBuffer == 0) {
        for (const ScriptedSample& s : script_.samples)
            wanted.cbBuffer = std::max(wanted.cbBuffer, s.bytes.empty() ? s.size : static_cast<LONG>(s.bytes.size()));
        wanted.cbBuffer = std::max<LONG>(wanted.cbBuffer, 1);
    }
    if (wanted.cBuffers <= 0) wanted.cBuffers = 1;
    if (wanted.cbAlign <= 0) wanted.cbAlign = 1;
    ALLOCATOR_PROPERTIES theirs{};
    if (SUCCEEDED(input->GetAllocatorRequirements(&theirs))) {
        wanted.cBuffers = std::max(wanted.cBuffers, theirs.cBuffers);
        wanted.cbBuffer = std::max(wanted.cbBuffer, theirs.cbBuffer);
        wanted.cbAlign = std::max(wanted.cbAlign, theirs.cbAlign);
        wanted.cbPrefix = std::max(wanted.cbPrefix, theirs.cbPrefix);
    }
    auto offer = [&](IMemAllocator* allocator) -> HRESULT {
        ALLOCATOR_PROPERTIES actual{};
        RETURN_IF_FAILED(allocator->SetProperties(&wanted, &actual));
        RETURN_IF_FAILED(input->NotifyAllocator(allocator, FALSE));
        std::lock_guard<std::mutex> lock(report_lock_);
        report_.allocator_actual = actual;
        return S_OK;
    };
    com_ptr<IMemAllocator> allocator;
    if (!script_.own_allocator && SUCCEEDED(input->GetAllocator(allocator.put())) && allocator &&
        SUCCEEDED(offer(allocator.get()))) {
        std::lock_guard<std::mutex> lock(report_lock_);
        report_.input_pin_allocator = true;
    } else {
        RETURN_IF_FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                          allocator.put_void()));
        RETURN_IF_FAILED(offer(allocator.get()));
        std::lock_guard<std::mutex> lock(report_lock_);
        report_.input_pin_allocator = false;
    }
    allocator_ = allocator;
    input_ = input;
    return S_OK;
}

STDMETHODIMP SourceOutputPin::Disconnect() {
    std::lock_guard<std::recursive_mutex> guard(core_->lock);
    if (core_->state != State_Stopped) return VFW_E_NOT_STOPPED;
    if (!connected_) return S_FALSE;
    if (allocator_) (void)allocator_->Decommit();
    allocator_ = nullptr;
    input_ = nullptr;
    connected_ = nullptr;
    type_ = MediaType();
    return S_OK;
}

void SourceOutputPin::Active() {
    std::lock_guard<std::recursive_mutex> guard(core_->lock);
    if (!connected_ || thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(report_lock_);
        const ALLOCATOR_PROPERTIES actual = report_.allocator_actual;
        const bool from_input = report_.input_pin_allocator;
        report_ = DeliveryReport{};
        report_.allocator_actual = actual;
        report_.input_pin_allocator = from_input;
    }
    stop_ = false;
    const HRESULT hr = allocator_->Commit();
    if (FAILED(hr)) {
        std::lock_guard<std::mutex> lock(report_lock_);
        report_.get_buffer_result = hr;
        report_.finished = true;
        return;
    }
    thread_ = std::thread([this, input = input_, peer = connected_, allocator = allocator_] {
        Stream(input, peer, allocator);
    });
}

void SourceOutputPin::WakeWaiters() {
    for (const ScriptedSample& s : script_.samples)
        if (s.wait_for) s.wait_for->Wake();
    if (script_.end_of_stream_gate) script_.end_of_stream_gate->Wake();
    std::lock_guard<std::mutex> lock(report_lock_);
    report_cv_.notify_all();
}

void SourceOutputPin::Inactive() {
    std::lock_guard<std::recursive_mutex> guard(core_->lock);
    stop_ = true;
    WakeWaiters();
    // A thread waiting for a buffer gives up when the allocator is decommitted.
    if (allocator_) (void)allocator_->Decommit();
    if (thread_.joinable()) thread_.join();
}

void SourceOutputPin::Stream(com_ptr<IMemInputPin> input, com_ptr<IPin> peer, com_ptr<IMemAllocator> allocator) {
    bool played_all = true;
    for (const ScriptedSample& s : script_.samples) {
        if (stop_) {
            played_all = false;
            break;
        }
        if (s.wait_for && !s.wait_for->Wait(&stop_)) {
            played_all = false;
            break;
        }
        if (s.delay.count() > 0) {
            std::unique_lock<std::mutex> lock(report_lock_);
            if (report_cv_.wait_for(lock, s.delay, [&] { return stop_.load(); })) {
                played_all = false;
                break;
            }
        }
        com_ptr<IMediaSample> sample;
        HRESULT hr = allocator->GetBuffer(sample.put(), nullptr, nullptr, 0);
        BYTE* data = nullptr;
        const LONG length = s.bytes.empty() ? s.size : static_cast<LONG>(s.bytes.size());
        if (SUCCEEDED(hr)) hr = sample->GetPointer(&data);
        if (SUCCEEDED(hr)) hr = sample->SetActualDataLength(length);
        if (FAILED(hr)) {
            std::lock_guard<std::mutex> lock(report_lock_);
            report_.get_buffer_result = hr;
            played_all = false;
            break;
        }
        if (s.bytes.empty()) {
            std::memset(data, s.fill, static_cast<size_t>(length));
        } else {
            std::memcpy(data, s.bytes.data(), s.bytes.size());
        }
        REFERENCE_TIME start = s.start.value_or(0);
        REFERENCE_TIME stop = s.stop.value_or(0);
        (void)sample->SetTime(s.start ? &start : nullptr, s.start && s.stop ? &stop : nullptr);
        (void)sample->SetSyncPoint(s.sync_point);
        (void)sample->SetDiscontinuity(s.discontinuity);
        (void)sample->SetPreroll(s.preroll);
        if (s.media_type) {
            MediaType copy = *s.media_type;
            (void)sample->SetMediaType(copy.ptr());
        }
        hr = input->Receive(sample.get());
        sample = nullptr;
        if (s.start) {
            const LONGLONG reached = s.stop ? stop : start;
            LONGLONG seen = position_->load();
            while (reached > seen && !position_->compare_exchange_weak(seen, reached)) {
            }
        }
        {
            std::lock_guard<std::mutex> lock(report_lock_);
            report_.receive_results.push_back(hr);
        }
        if (hr != S_OK) {
            played_all = false;
            break;
        }
    }
    HRESULT eos = S_FALSE;
    if (played_all && script_.end_of_stream && !stop_ &&
        (!script_.end_of_stream_gate || script_.end_of_stream_gate->Wait(&stop_)))
        eos = peer->EndOfStream();
    std::lock_guard<std::mutex> lock(report_lock_);
    report_.end_of_stream_result = eos;
    report_.finished = true;
    report_cv_.notify_all();
}

bool SourceOutputPin::WaitUntilDone(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(report_lock_);
    return report_cv_.wait_for(lock, timeout, [&] { return report_.finished; });
}

DeliveryReport SourceOutputPin::Report() {
    std::lock_guard<std::mutex> lock(report_lock_);
    return report_;
}

com_ptr<IMemAllocator> SourceOutputPin::allocator() {
    std::lock_guard<std::recursive_mutex> guard(core_->lock);
    return allocator_;
}

class PushSourceImpl final : public PushSource {
public:
    explicit PushSourceImpl(PushSourceConfig config) : config_(std::move(config)) {
        detail::CountObject(1);
        core_.self = this;
        core_.name = config_.name;
        for (const OutputPinScript& script : config_.pins)
            pins_.push_back(std::make_unique<SourceOutputPin>(&core_, this, script, &position_));
    }
    ~PushSourceImpl() override {
        pins_.clear();
        detail::CountObject(-1);
    }

    SourceOutputPin* at(size_t i) { return pins_.at(i).get(); }
    size_t count() const { return pins_.size(); }
    PushSource::Positions positions() {
        std::lock_guard<std::recursive_mutex> guard(core_.lock);
        return positions_;
    }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter || riid == IID_IBaseFilter) {
            *ppv = static_cast<IBaseFilter*>(this);
        } else if (riid == IID_IMediaSeeking) {
            *ppv = static_cast<IMediaSeeking*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // IPersist, IMediaFilter, IBaseFilter
    STDMETHODIMP GetClassID(CLSID* pClassID) override {
        if (!pClassID) return E_POINTER;
        *pClassID = kPushSourceClsid;
        return S_OK;
    }
    void Log(const char* what) {
        if (config_.state_log) config_.state_log->Add(config_.log_name + ":" + what);
    }
    STDMETHODIMP Stop() override {
        std::lock_guard<std::recursive_mutex> guard(core_.lock);
        Log("Stop");
        core_.state = State_Stopped;
        for (auto& pin : pins_) pin->Inactive();
        return S_OK;
    }
    STDMETHODIMP Pause() override {
        std::lock_guard<std::recursive_mutex> guard(core_.lock);
        Log("Pause");
        if (core_.state == State_Stopped) {
            position_ = 0;
            for (auto& pin : pins_) pin->Active();
        }
        core_.state = State_Paused;
        return S_OK;
    }
    STDMETHODIMP Run(REFERENCE_TIME tStart) override {
        std::lock_guard<std::recursive_mutex> guard(core_.lock);
        if (core_.state == State_Stopped) RETURN_IF_FAILED(Pause());
        Log("Run");
        core_.start = tStart;
        core_.state = State_Running;
        return S_OK;
    }
    STDMETHODIMP GetState(DWORD, FILTER_STATE* State) override {
        if (!State) return E_POINTER;
        *State = core_.state;
        return S_OK;
    }
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override { return core_.SetSyncSource(pClock); }
    STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override { return core_.GetSyncSource(pClock); }
    STDMETHODIMP EnumPins(IEnumPins** ppEnum) override {
        if (!ppEnum) return E_POINTER;
        try {
            std::vector<com_ptr<IPin>> pins;
            for (auto& pin : pins_) pins.emplace_back(pin.get());
            *ppEnum = new detail::PinEnumerator(std::move(pins));
            return S_OK;
        }
        CATCH_RETURN()
    }
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override {
        if (!Id || !ppPin) return E_POINTER;
        *ppPin = nullptr;
        for (auto& pin : pins_) {
            if (pin->name() == Id) {
                *ppPin = pin.get();
                pin->AddRef();
                return S_OK;
            }
        }
        return VFW_E_NOT_FOUND;
    }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override { return core_.QueryFilterInfo(pInfo); }
    STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override {
        return core_.JoinFilterGraph(pGraph, pName);
    }
    STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override {
        if (pVendorInfo) *pVendorInfo = nullptr;
        return E_NOTIMPL;
    }

    // IMediaSeeking
    STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override {
        if (!pCapabilities) return E_POINTER;
        *pCapabilities = kCaps;
        return S_OK;
    }
    STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override {
        if (!pCapabilities) return E_POINTER;
        const DWORD wanted = *pCapabilities;
        *pCapabilities &= kCaps;
        return *pCapabilities == wanted ? S_OK : (*pCapabilities ? S_FALSE : E_FAIL);
    }
    STDMETHODIMP IsFormatSupported(const GUID* pFormat) override {
        if (!pFormat) return E_POINTER;
        return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
    }
    STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override { return GetTimeFormat(pFormat); }
    STDMETHODIMP GetTimeFormat(GUID* pFormat) override {
        if (!pFormat) return E_POINTER;
        *pFormat = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override { return IsFormatSupported(pFormat); }
    STDMETHODIMP SetTimeFormat(const GUID* pFormat) override {
        if (!pFormat) return E_POINTER;
        return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
    }
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override {
        if (!pDuration) return E_POINTER;
        *pDuration = config_.duration;
        return S_OK;
    }
    STDMETHODIMP GetStopPosition(LONGLONG* pStop) override {
        if (!pStop) return E_POINTER;
        *pStop = config_.stop_position;
        return S_OK;
    }
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override {
        if (!pCurrent) return E_POINTER;
        *pCurrent = position_.load();
        return S_OK;
    }
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override {
        if (!pTarget) return E_POINTER;
        const GUID target = pTargetFormat ? *pTargetFormat : TIME_FORMAT_MEDIA_TIME;
        const GUID source = pSourceFormat ? *pSourceFormat : TIME_FORMAT_MEDIA_TIME;
        if (target != TIME_FORMAT_MEDIA_TIME || source != TIME_FORMAT_MEDIA_TIME) return E_INVALIDARG;
        *pTarget = Source;
        return S_OK;
    }
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                              DWORD dwStopFlags) override {
        std::lock_guard<std::recursive_mutex> guard(core_.lock);
        positions_.current = pCurrent ? *pCurrent : 0;
        positions_.current_flags = dwCurrentFlags;
        positions_.stop = pStop ? *pStop : 0;
        positions_.stop_flags = dwStopFlags;
        return S_OK;
    }
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override {
        if (pCurrent) *pCurrent = position_.load();
        if (pStop) *pStop = config_.stop_position;
        return S_OK;
    }
    STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override {
        if (pEarliest) *pEarliest = 0;
        if (pLatest) *pLatest = config_.duration;
        return S_OK;
    }
    STDMETHODIMP SetRate(double dRate) override { return dRate == 1.0 ? S_OK : E_NOTIMPL; }
    STDMETHODIMP GetRate(double* pdRate) override {
        if (!pdRate) return E_POINTER;
        *pdRate = 1.0;
        return S_OK;
    }
    STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override {
        if (!pllPreroll) return E_POINTER;
        *pllPreroll = 0;
        return S_OK;
    }

private:
    static constexpr DWORD kCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                   AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                                   AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

    std::atomic<ULONG> refs_{1};
    const PushSourceConfig config_;
    detail::FilterCore core_;
    std::atomic<LONGLONG> position_{0};
    PushSource::Positions positions_;  // guarded by core_.lock
    std::vector<std::unique_ptr<SourceOutputPin>> pins_;
};

PushSourceImpl* Impl(PushSource* p) { return static_cast<PushSourceImpl*>(p); }

}  // namespace

com_ptr<PushSource> PushSource::Create(PushSourceConfig config) {
    com_ptr<PushSource> source;
    source.attach(new PushSourceImpl(std::move(config)));
    return source;
}

IPin* PushSource::pin(size_t index) { return Impl(this)->at(index); }
size_t PushSource::pin_count() const { return static_cast<const PushSourceImpl*>(this)->count(); }
bool PushSource::WaitUntilDone(size_t pin, std::chrono::milliseconds timeout) {
    return Impl(this)->at(pin)->WaitUntilDone(timeout);
}
DeliveryReport PushSource::Report(size_t pin) { return Impl(this)->at(pin)->Report(); }
com_ptr<IMemAllocator> PushSource::Allocator(size_t pin) { return Impl(this)->at(pin)->allocator(); }

HRESULT PushSource::DeliverBeginFlush(size_t pin) {
    com_ptr<IPin> peer = Impl(this)->at(pin)->peer();
    return peer ? peer->BeginFlush() : VFW_E_NOT_CONNECTED;
}
HRESULT PushSource::DeliverEndFlush(size_t pin) {
    com_ptr<IPin> peer = Impl(this)->at(pin)->peer();
    return peer ? peer->EndFlush() : VFW_E_NOT_CONNECTED;
}
HRESULT PushSource::DeliverNewSegment(size_t pin, REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    com_ptr<IPin> peer = Impl(this)->at(pin)->peer();
    return peer ? peer->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}
PushSource::Positions PushSource::LastSetPositions() { return Impl(this)->positions(); }

}  // namespace qarn::testfilters

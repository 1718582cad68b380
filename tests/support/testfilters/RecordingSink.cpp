#include <testfilters/RecordingSink.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>

#include <platform/com.h>
#include <platform/result.h>

#include "Internal.h"

namespace qarn::testfilters {
namespace {

constexpr CLSID kRecordingSinkClsid = {0x6b1d7f21, 0x5c1e, 0x4a53, {0x9d, 0x1a, 0x3e, 0x51, 0x0c, 0x7a, 0x21, 0x02}};

class RecordingSinkImpl;

class SinkInputPin final : public detail::PinBase, public IMemInputPin {
public:
    SinkInputPin(detail::FilterCore* core, RecordingSinkImpl* filter, InputPinConfig config)
        : PinBase(core, config.name, PINDIR_INPUT), filter_(filter), config_(std::move(config)) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return PinBase::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return PinBase::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return PinBase::Release(); }

    // IPin
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
    STDMETHODIMP ReceiveCanBlock() override;

    void Active();
    void Inactive();
    PinRecord Record();
    bool WaitFor(std::chrono::milliseconds timeout, const std::function<bool(const PinRecord&)>& done);
    bool WaitForBlocked(std::chrono::milliseconds timeout);
    void ReleaseHeld();
    bool received_any();

protected:
    bool Accepts(const AM_MEDIA_TYPE& type) override {
        if (config_.accepted.empty()) return true;
        return std::any_of(config_.accepted.begin(), config_.accepted.end(),
                           [&](const MediaType& t) { return t.Matches(type); });
    }
    std::vector<MediaType> Offered() override { return config_.offered; }
    HRESULT QueryOther(REFIID riid, void** ppv) override {
        if (riid == IID_IMemInputPin) {
            *ppv = static_cast<IMemInputPin*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

private:
    RecordingSinkImpl* const filter_;
    const InputPinConfig config_;
    com_ptr<IMemAllocator> own_allocator_;  // guarded by core_->lock

    std::mutex lock_;  // the streaming side: records, flags, held samples
    std::condition_variable changed_;
    PinRecord record_;                          // guarded by lock_
    std::vector<com_ptr<IMediaSample>> held_;   // guarded by lock_
    bool flushing_ = false;                     // guarded by lock_
    bool end_of_stream_ = false;                // guarded by lock_
    int blocked_ = 0;                           // guarded by lock_: Receive calls at the gate
    std::atomic<bool> abort_{false};            // releases Receive calls held at the gate
};

class RecordingSinkImpl final : public RecordingSink {
public:
    explicit RecordingSinkImpl(RecordingSinkConfig config) : config_(std::move(config)) {
        detail::CountObject(1);
        core_.self = this;
        core_.name = config_.name;
        for (const InputPinConfig& pin : config_.pins)
            pins_.push_back(std::make_unique<SinkInputPin>(&core_, this, pin));
    }
    ~RecordingSinkImpl() override {
        pins_.clear();
        detail::CountObject(-1);
    }

    SinkInputPin* at(size_t i) { return pins_.at(i).get(); }
    size_t count() const { return pins_.size(); }
    HRESULT Notify(LONG code, LONG_PTR p1, LONG_PTR p2) { return core_.Notify(code, p1, p2); }

    // A pin reached its end: EC_COMPLETE now when running, else when the graph runs.
    void PinEnded() {
        std::lock_guard<std::mutex> lock(complete_lock_);
        if (core_.state == State_Running) {
            (void)Notify(EC_COMPLETE, static_cast<LONG_PTR>(config_.complete_status),
                         reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
        } else {
            ++pending_completes_;
        }
    }
    void SampleArrived() {
        std::lock_guard<std::mutex> lock(complete_lock_);
        cue_cv_.notify_all();
    }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter || riid == IID_IBaseFilter) {
            *ppv = static_cast<IBaseFilter*>(this);
        } else if (riid == IID_IAMFilterMiscFlags && config_.renderer_flag) {
            *ppv = static_cast<IAMFilterMiscFlags*>(this);
        } else if (riid == IID_IMediaSeeking && config_.seeking_passthrough) {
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

    // IAMFilterMiscFlags
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    // IBaseFilter
    STDMETHODIMP GetClassID(CLSID* pClassID) override {
        if (!pClassID) return E_POINTER;
        *pClassID = kRecordingSinkClsid;
        return S_OK;
    }
    void Log(const char* what) {
        if (config_.state_log) config_.state_log->Add(config_.log_name + ":" + what);
    }
    STDMETHODIMP Stop() override {
        std::lock_guard<std::recursive_mutex> guard(core_.lock);
        Log("Stop");
        {
            std::lock_guard<std::mutex> lock(complete_lock_);
            core_.state = State_Stopped;
            pending_completes_ = 0;
        }
        for (auto& pin : pins_) pin->Inactive();
        return S_OK;
    }
    STDMETHODIMP Pause() override {
        std::lock_guard<std::recursive_mutex> guard(core_.lock);
        Log("Pause");
        if (core_.state == State_Stopped)
            for (auto& pin : pins_) pin->Active();
        std::lock_guard<std::mutex> lock(complete_lock_);
        core_.state = State_Paused;
        return S_OK;
    }
    STDMETHODIMP Run(REFERENCE_TIME tStart) override {
        std::lock_guard<std::recursive_mutex> guard(core_.lock);
        if (core_.state == State_Stopped) RETURN_IF_FAILED(Pause());
        Log("Run");
        core_.start = tStart;
        int pending = 0;
        {
            std::lock_guard<std::mutex> lock(complete_lock_);
            core_.state = State_Running;
            pending = std::exchange(pending_completes_, 0);
        }
        for (int i = 0; i < pending; ++i)
            (void)Notify(EC_COMPLETE, static_cast<LONG_PTR>(config_.complete_status),
                         reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
        return S_OK;
    }
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override {
        if (!State) return E_POINTER;
        *State = core_.state;
        if (!config_.cue_until_first_sample || *State != State_Paused) return S_OK;
        auto cued = [&] {
            return core_.state != State_Paused ||
                   std::any_of(pins_.begin(), pins_.end(), [](const auto& p) { return p->received_any(); });
        };
        std::unique_lock<std::mutex> lock(complete_lock_);
        if (dwMilliSecsTimeout == INFINITE) {
            cue_cv_.wait(lock, cued);
        } else {
            cue_cv_.wait_for(lock, std::chrono::milliseconds(dwMilliSecsTimeout), cued);
        }
        return cued() ? S_OK : VFW_S_STATE_INTERMEDIATE;
    }
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override { return core_.SetSyncSource(pClock); }
    STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override { return core_.GetSyncSource(pClock); }
    STDMETHODIMP EnumPins(IEnumPins** ppEnum) override {
        if (!ppEnum) return E_POINTER;
        try {
            std::vector<com_ptr<IPin>> pins;
            for (auto& pin : pins_) pins.emplace_back(static_cast<IPin*>(pin.get()));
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
                *ppPin = static_cast<IPin*>(pin.get());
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

    // IMediaSeeking: whatever the upstream side answers.
    com_ptr<IMediaSeeking> Upstream() {
        for (auto& pin : pins_) {
            com_ptr<IPin> peer = pin->peer();
            if (!peer) continue;
            com_ptr<IMediaSeeking> seeking;
            if (SUCCEEDED(peer->QueryInterface(IID_IMediaSeeking, seeking.put_void())) && seeking) return seeking;
            PIN_INFO info{};
            if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) {
                com_ptr<IBaseFilter> owner;
                owner.attach(info.pFilter);
                if (SUCCEEDED(owner->QueryInterface(IID_IMediaSeeking, seeking.put_void())) && seeking) return seeking;
            }
        }
        return nullptr;
    }
#define QARN_PASS_THROUGH(call)              \
    com_ptr<IMediaSeeking> up = Upstream(); \
    if (!up) return E_NOTIMPL;              \
    return up->call
    STDMETHODIMP GetCapabilities(DWORD* p) override { QARN_PASS_THROUGH(GetCapabilities(p)); }
    STDMETHODIMP CheckCapabilities(DWORD* p) override { QARN_PASS_THROUGH(CheckCapabilities(p)); }
    STDMETHODIMP IsFormatSupported(const GUID* p) override { QARN_PASS_THROUGH(IsFormatSupported(p)); }
    STDMETHODIMP QueryPreferredFormat(GUID* p) override { QARN_PASS_THROUGH(QueryPreferredFormat(p)); }
    STDMETHODIMP GetTimeFormat(GUID* p) override { QARN_PASS_THROUGH(GetTimeFormat(p)); }
    STDMETHODIMP IsUsingTimeFormat(const GUID* p) override { QARN_PASS_THROUGH(IsUsingTimeFormat(p)); }
    STDMETHODIMP SetTimeFormat(const GUID* p) override { QARN_PASS_THROUGH(SetTimeFormat(p)); }
    STDMETHODIMP GetDuration(LONGLONG* p) override { QARN_PASS_THROUGH(GetDuration(p)); }
    STDMETHODIMP GetStopPosition(LONGLONG* p) override { QARN_PASS_THROUGH(GetStopPosition(p)); }
    STDMETHODIMP GetCurrentPosition(LONGLONG* p) override { QARN_PASS_THROUGH(GetCurrentPosition(p)); }
    STDMETHODIMP ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s, const GUID* sf) override {
        QARN_PASS_THROUGH(ConvertTimeFormat(t, tf, s, sf));
    }
    STDMETHODIMP SetPositions(LONGLONG* c, DWORD cf, LONGLONG* s, DWORD sf) override {
        QARN_PASS_THROUGH(SetPositions(c, cf, s, sf));
    }
    STDMETHODIMP GetPositions(LONGLONG* c, LONGLONG* s) override { QARN_PASS_THROUGH(GetPositions(c, s)); }
    STDMETHODIMP GetAvailable(LONGLONG* e, LONGLONG* l) override { QARN_PASS_THROUGH(GetAvailable(e, l)); }
    STDMETHODIMP SetRate(double r) override { QARN_PASS_THROUGH(SetRate(r)); }
    STDMETHODIMP GetRate(double* r) override { QARN_PASS_THROUGH(GetRate(r)); }
    STDMETHODIMP GetPreroll(LONGLONG* p) override { QARN_PASS_THROUGH(GetPreroll(p)); }
#undef QARN_PASS_THROUGH

private:
    std::atomic<ULONG> refs_{1};
    const RecordingSinkConfig config_;
    detail::FilterCore core_;
    std::mutex complete_lock_;  // state changes against EndOfStream, and the cue wait
    std::condition_variable cue_cv_;
    int pending_completes_ = 0;  // guarded by complete_lock_
    std::vector<std::unique_ptr<SinkInputPin>> pins_;
};

// SinkInputPin ----------------------------------------------------------------------------------

STDMETHODIMP SinkInputPin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
    if (!pConnector || !pmt) return E_POINTER;
    try {
        std::lock_guard<std::recursive_mutex> guard(core_->lock);
        if (connected_) return VFW_E_ALREADY_CONNECTED;
        if (core_->state != State_Stopped) return VFW_E_NOT_STOPPED;
        PIN_DIRECTION dir;
        RETURN_IF_FAILED(pConnector->QueryDirection(&dir));
        if (dir != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
        if (!Accepts(*pmt)) return VFW_E_TYPE_NOT_ACCEPTED;
        connected_ = com_ptr<IPin>(pConnector);
        type_ = MediaType(*pmt);
        std::lock_guard<std::mutex> lock(lock_);
        ++record_.connections;
        record_.connection_type = type_;
        changed_.notify_all();
        return S_OK;
    }
    CATCH_RETURN()
}

STDMETHODIMP SinkInputPin::Disconnect() {
    std::lock_guard<std::recursive_mutex> guard(core_->lock);
    if (core_->state != State_Stopped) return VFW_E_NOT_STOPPED;
    if (!connected_) return S_FALSE;
    connected_ = nullptr;
    type_ = MediaType();
    std::lock_guard<std::mutex> lock(lock_);
    record_.notified_allocator = nullptr;
    return S_OK;
}

STDMETHODIMP SinkInputPin::EndOfStream() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (core_->state == State_Stopped) return VFW_E_WRONG_STATE;
        if (flushing_) return S_FALSE;
        ++record_.end_of_stream;
        end_of_stream_ = true;
        changed_.notify_all();
    }
    filter_->PinEnded();
    return S_OK;
}

STDMETHODIMP SinkInputPin::BeginFlush() {
    std::lock_guard<std::mutex> lock(lock_);
    flushing_ = true;
    ++record_.begin_flush;
    abort_ = true;
    if (config_.receive_gate) config_.receive_gate->Wake();
    changed_.notify_all();
    return S_OK;
}

STDMETHODIMP SinkInputPin::EndFlush() {
    std::lock_guard<std::mutex> lock(lock_);
    flushing_ = false;
    end_of_stream_ = false;
    ++record_.end_flush;
    abort_ = core_->state == State_Stopped;
    changed_.notify_all();
    return S_OK;
}

STDMETHODIMP SinkInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    std::lock_guard<std::mutex> lock(lock_);
    record_.segments.push_back(ReceivedSegment{tStart, tStop, dRate});
    changed_.notify_all();
    return S_OK;
}

STDMETHODIMP SinkInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator) return E_POINTER;
    *ppAllocator = nullptr;
    if (!config_.provide_allocator) return VFW_E_NO_ALLOCATOR;
    std::lock_guard<std::recursive_mutex> guard(core_->lock);
    if (!own_allocator_)
        RETURN_IF_FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                          own_allocator_.put_void()));
    return own_allocator_.copy_to(ppAllocator);
}

STDMETHODIMP SinkInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    if (!pAllocator) return E_POINTER;
    ALLOCATOR_PROPERTIES props{};
    (void)pAllocator->GetProperties(&props);
    std::lock_guard<std::mutex> lock(lock_);
    record_.notified_allocator = com_ptr<IMemAllocator>(pAllocator);
    record_.notified_read_only = bReadOnly;
    record_.notified_properties = props;
    changed_.notify_all();
    return S_OK;
}

STDMETHODIMP SinkInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
    if (!pProps) return E_POINTER;
    if (!config_.requirements) return E_NOTIMPL;
    *pProps = *config_.requirements;
    return S_OK;
}

STDMETHODIMP SinkInputPin::Receive(IMediaSample* pSample) {
    if (!pSample) return E_POINTER;
    try {
        std::unique_lock<std::mutex> lock(lock_);
        auto refuse = [&](HRESULT hr) {
            ++record_.rejected;
            changed_.notify_all();
            return hr;
        };
        if (core_->state == State_Stopped) return refuse(VFW_E_WRONG_STATE);
        if (flushing_) return refuse(S_FALSE);
        if (end_of_stream_) return refuse(VFW_E_SAMPLE_REJECTED_EOS);
        if (config_.receive_gate) {
            ++blocked_;
            changed_.notify_all();
            lock.unlock();
            const bool open = config_.receive_gate->Wait(&abort_);
            lock.lock();
            --blocked_;
            if (!open) return refuse(flushing_ ? S_FALSE : VFW_E_WRONG_STATE);
        }
        ReceivedSample r;
        BYTE* data = nullptr;
        const LONG length = pSample->GetActualDataLength();
        if (SUCCEEDED(pSample->GetPointer(&data)) && data && length > 0) r.bytes.assign(data, data + length);
        r.buffer_size = pSample->GetSize();
        r.time_result = pSample->GetTime(&r.start, &r.stop);
        r.sync_point = pSample->IsSyncPoint() == S_OK;
        r.discontinuity = pSample->IsDiscontinuity() == S_OK;
        r.preroll = pSample->IsPreroll() == S_OK;
        AM_MEDIA_TYPE* type = nullptr;
        if (pSample->GetMediaType(&type) == S_OK && type) {
            r.media_type = MediaType(*type);
            DeleteTaskMemMediaType(type);
        }
        record_.samples.push_back(std::move(r));
        if (config_.hold_samples) held_.emplace_back(pSample);
        changed_.notify_all();
        lock.unlock();
        filter_->SampleArrived();
        return config_.receive_result;
    }
    CATCH_RETURN()
}

STDMETHODIMP SinkInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) {
    if (!pSamples || !nSamplesProcessed) return E_POINTER;
    *nSamplesProcessed = 0;
    HRESULT hr = S_OK;
    for (LONG i = 0; i < nSamples && hr == S_OK; ++i) {
        hr = Receive(pSamples[i]);
        if (hr == S_OK) ++*nSamplesProcessed;
    }
    return hr;
}

STDMETHODIMP SinkInputPin::ReceiveCanBlock() { return config_.receive_gate || config_.hold_samples ? S_OK : S_FALSE; }

void SinkInputPin::Active() {
    std::lock_guard<std::mutex> lock(lock_);
    abort_ = false;
    flushing_ = false;
    end_of_stream_ = false;
}

void SinkInputPin::Inactive() {
    com_ptr<IMemAllocator> allocator;
    {
        std::lock_guard<std::mutex> lock(lock_);
        abort_ = true;
        if (config_.receive_gate) config_.receive_gate->Wake();
        changed_.notify_all();
        allocator = record_.notified_allocator;
    }
    // As input pins do: the upstream thread waiting for a buffer gives up.
    if (allocator) (void)allocator->Decommit();
}

PinRecord SinkInputPin::Record() {
    std::lock_guard<std::mutex> lock(lock_);
    return record_;
}

bool SinkInputPin::WaitFor(std::chrono::milliseconds timeout, const std::function<bool(const PinRecord&)>& done) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, timeout, [&] { return done(record_); });
}

bool SinkInputPin::WaitForBlocked(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, timeout, [&] { return blocked_ > 0; });
}

void SinkInputPin::ReleaseHeld() {
    std::vector<com_ptr<IMediaSample>> held;
    {
        std::lock_guard<std::mutex> lock(lock_);
        held.swap(held_);
    }
}

bool SinkInputPin::received_any() {
    std::lock_guard<std::mutex> lock(lock_);
    return !record_.samples.empty();
}

RecordingSinkImpl* Impl(RecordingSink* p) { return static_cast<RecordingSinkImpl*>(p); }

}  // namespace

com_ptr<RecordingSink> RecordingSink::Create(RecordingSinkConfig config) {
    com_ptr<RecordingSink> sink;
    sink.attach(new RecordingSinkImpl(std::move(config)));
    return sink;
}

IPin* RecordingSink::pin(size_t index) { return static_cast<IPin*>(Impl(this)->at(index)); }
size_t RecordingSink::pin_count() const { return static_cast<const RecordingSinkImpl*>(this)->count(); }
PinRecord RecordingSink::Record(size_t pin) { return Impl(this)->at(pin)->Record(); }
bool RecordingSink::WaitForSamples(size_t pin, size_t count, std::chrono::milliseconds timeout) {
    return Impl(this)->at(pin)->WaitFor(timeout, [&](const PinRecord& r) { return r.samples.size() >= count; });
}
bool RecordingSink::WaitForEndOfStream(size_t pin, std::chrono::milliseconds timeout) {
    return Impl(this)->at(pin)->WaitFor(timeout, [](const PinRecord& r) { return r.end_of_stream > 0; });
}
bool RecordingSink::WaitForConnections(size_t pin, int count, std::chrono::milliseconds timeout) {
    return Impl(this)->at(pin)->WaitFor(timeout, [&](const PinRecord& r) { return r.connections >= count; });
}
bool RecordingSink::WaitForBlockedReceive(size_t pin, std::chrono::milliseconds timeout) {
    return Impl(this)->at(pin)->WaitForBlocked(timeout);
}
void RecordingSink::ReleaseHeldSamples(size_t pin) { Impl(this)->at(pin)->ReleaseHeld(); }
HRESULT RecordingSink::NotifyGraph(LONG code, LONG_PTR param1, LONG_PTR param2) {
    return Impl(this)->Notify(code, param1, param2);
}

}  // namespace qarn::testfilters

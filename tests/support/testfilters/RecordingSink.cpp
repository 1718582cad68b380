/*
 * Acts as the end of a filter graph: its input pins store what arrives, and tests read the records
 * or wait for them through RecordingSink. Receive and the other streaming calls write a pin's
 * record under that pin's lock_ and signal changed_, on which the waits sleep. The filter then
 * learns of samples and ends of stream through SampleArrived and PinEnded, which feed the cue wait
 * in GetState and the EC_COMPLETE events. Locks nest in one direction: GetState takes a pin's
 * lock_ while holding complete_lock_, so a pin must let go of lock_ before calling the filter.
 */
#include <platform/com.h>
#include <platform/result.h>
#include <strmbase/streams.h>
#include <testfilters/RecordingSink.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>

#include "LiveObjects.h"

namespace qarn::testfilters {
namespace {

constexpr CLSID kRecordingSinkClsid = {
    0x6b1d7f21, 0x5c1e, 0x4a53, {0x9d, 0x1a, 0x3e, 0x51, 0x0c, 0x7a, 0x21, 0x02}};

class RecordingSinkImpl;

class SinkInputPin final : public CBaseInputPin {
public:
    // The filter comes in twice because RecordingSinkImpl is still an incomplete type here and
    // cannot be converted to its CBaseFilter base.
    SinkInputPin(RecordingSinkImpl* filter, CBaseFilter* base, CCritSec* lock, InputPinConfig config,
                 HRESULT* phr)
        : CBaseInputPin(WSTR("recording sink input"), base, lock, phr, config.name.c_str()),
          filter_(filter),
          config_(std::move(config)) {}

    // An empty list accepts everything. Otherwise the entries are patterns, in which GUID_NULL
    // fields match any value.
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        if (config_.accepted.empty()) return S_OK;
        return std::any_of(config_.accepted.begin(), config_.accepted.end(),
                           [&](const MediaType& t) { return t.AcceptsAsPattern(*pmt); })
                   ? S_OK
                   : S_FALSE;
    }
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override {
        if (iPosition < 0) return E_INVALIDARG;
        if (static_cast<size_t>(iPosition) >= config_.offered.size()) return VFW_S_NO_MORE_ITEMS;
        return pMediaType->Set(config_.offered[static_cast<size_t>(iPosition)].get());
    }
    // Counted only after the base has agreed, so a refused connection leaves no trace in the
    // record.
    HRESULT CompleteConnect(IPin* pReceivePin) override {
        RETURN_IF_FAILED(CBaseInputPin::CompleteConnect(pReceivePin));
        std::lock_guard<std::mutex> lock(lock_);
        ++record_.connections;
        record_.connection_type = MediaType(static_cast<const AM_MEDIA_TYPE&>(m_mt));
        changed_.notify_all();
        return S_OK;
    }
    HRESULT BreakConnect() override {
        {
            std::lock_guard<std::mutex> lock(lock_);
            // The record holds a reference; without this line it would keep the allocator alive
            // after the connection is gone. The other notified values stay readable.
            record_.notified_allocator = nullptr;
        }
        return CBaseInputPin::BreakConnect();
    }

    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP ReceiveCanBlock() override {
        // Holding samples counts as blocking too, since held buffers are missing from the
        // allocator's pool.
        return config_.receive_gate || config_.hold_samples ? S_OK : S_FALSE;
    }

    // Clears the flags of the previous run before streaming can begin. record_ is not cleared, so
    // its counts and samples add up over several runs.
    HRESULT Active() override {
        {
            std::lock_guard<std::mutex> lock(lock_);
            abort_ = false;
            end_of_stream_ = false;
        }
        return CBaseInputPin::Active();
    }
    // abort_ is set before the gate is woken, so a Receive call leaving its wait finds the reason.
    // lock_ is released before the base is called.
    HRESULT Inactive() override {
        {
            std::lock_guard<std::mutex> lock(lock_);
            abort_ = true;
            if (config_.receive_gate) config_.receive_gate->Wake();
            changed_.notify_all();
        }
        // The base decommits the allocator: an upstream thread waiting for a buffer gives up.
        return CBaseInputPin::Inactive();
    }

    PinRecord Record() {
        std::lock_guard<std::mutex> lock(lock_);
        return record_;
    }
    // The predicate runs with lock_ held and lock_ is not recursive, so it may look only at the
    // record it is given and must not call back into the pin.
    bool WaitFor(std::chrono::milliseconds timeout, const std::function<bool(const PinRecord&)>& done) {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, timeout, [&] { return done(record_); });
    }
    bool WaitForBlocked(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, timeout, [&] { return blocked_ > 0; });
    }
    void ReleaseHeld() {
        // Declared before the lock and so destroyed after it: the samples are released once lock_
        // is free, and returning buffers to the allocator does not happen under it.
        std::vector<com_ptr<IMediaSample>> held;
        std::lock_guard<std::mutex> lock(lock_);
        held.swap(held_);
    }
    bool received_any() {
        std::lock_guard<std::mutex> lock(lock_);
        return !record_.samples.empty();
    }

private:
    RecordingSinkImpl* const filter_;
    const InputPinConfig config_;

    std::mutex lock_;  // the streaming side: records, flags, held samples
    std::condition_variable changed_;
    PinRecord record_;                         // guarded by lock_
    // Only ReleaseHeld empties this; stopping or flushing does not, and the rest goes when the pin
    // is destroyed.
    std::vector<com_ptr<IMediaSample>> held_;  // guarded by lock_
    bool end_of_stream_ = false;               // guarded by lock_
    int blocked_ = 0;                          // guarded by lock_: Receive calls at the gate
    // Atomic because the gate reads it through a pointer while the waiting Receive call does not
    // hold lock_.
    std::atomic<bool> abort_{false};           // releases Receive calls held at the gate
};

// Constructed before and destroyed after the filter base, which keeps a pointer to the lock.
struct FilterLock {
    CCritSec lock_;
};

class RecordingSinkImpl final : private FilterLock,
                                public CBaseFilter,
                                public IAMFilterMiscFlags,
                                public IMediaSeeking,
                                public RecordingSink {
public:
    explicit RecordingSinkImpl(RecordingSinkConfig config)
        : CBaseFilter(WSTR("recording sink"), nullptr, &lock_, kRecordingSinkClsid),
          config_(std::move(config)) {
        detail::CountObject(1);
        HRESULT hr = S_OK;
        // The same object is passed as the sink and as its CBaseFilter base.
        for (const InputPinConfig& pin : config_.pins)
            pins_.push_back(std::make_unique<SinkInputPin>(this, this, &lock_, pin, &hr));
    }
    ~RecordingSinkImpl() override {
        pins_.clear();
        detail::CountObject(-1);
    }

    // Throws std::out_of_range for a bad index, and so do the RecordingSink methods that go
    // through it.
    SinkInputPin* at(size_t i) { return pins_.at(i).get(); }
    size_t count() const { return pins_.size(); }

    // A pin reached its end: EC_COMPLETE now when running, else when the graph runs.
    void PinEnded() {
        // The same lock guards the switch to running in Run, so an end of stream is either sent
        // here or counted for Run, not both and not neither. Each ended pin produces its own
        // event.
        std::lock_guard<std::mutex> lock(complete_lock_);
        if (running_) {
            (void)NotifyEvent(EC_COMPLETE, static_cast<LONG_PTR>(config_.complete_status), 0);
        } else {
            ++pending_completes_;
        }
    }
    void SampleArrived() {
        // The samples are guarded by the pin's lock, not this one. Taking complete_lock_ before
        // notifying keeps a GetState call that has just tested its condition from missing the
        // wake-up.
        std::lock_guard<std::mutex> lock(complete_lock_);
        cue_cv_.notify_all();
    }

    // One IUnknown for the filter's interfaces and the test's handle.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        return GetOwner()->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
    // The two optional interfaces are visible only when the configuration asks for them, so a test
    // can present the sink with or without the renderer flag and seeking.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IAMFilterMiscFlags && config_.renderer_flag)
            return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
        if (riid == IID_IMediaSeeking && config_.seeking_passthrough)
            return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }

    int GetPinCount() override { return static_cast<int>(pins_.size()); }
    CBasePin* GetPin(int n) override {
        return n >= 0 && static_cast<size_t>(n) < pins_.size() ? pins_[static_cast<size_t>(n)].get()
                                                               : nullptr;
    }

    // IAMFilterMiscFlags
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    void Log(const char* what) {
        if (config_.state_log) config_.state_log->Add(config_.log_name + ":" + what);
    }
    STDMETHODIMP Stop() override {
        CAutoLock lock(&lock_);
        Log("Stop");
        {
            std::lock_guard<std::mutex> guard(complete_lock_);
            running_ = false;
            paused_ = false;
            // Ends of stream that were waiting for a run are dropped, so they raise no EC_COMPLETE
            // in the next one.
            pending_completes_ = 0;
            // Clearing paused_ satisfies the cue condition, so a GetState call still waiting is
            // let go.
            cue_cv_.notify_all();
        }
        return CBaseFilter::Stop();
    }
    STDMETHODIMP Pause() override {
        CAutoLock lock(&lock_);
        Log("Pause");
        // The flags change only after the base has succeeded; a failed pause leaves them as they
        // were.
        RETURN_IF_FAILED(CBaseFilter::Pause());
        std::lock_guard<std::mutex> guard(complete_lock_);
        running_ = false;
        paused_ = true;
        return S_OK;
    }
    STDMETHODIMP Run(REFERENCE_TIME tStart) override {
        CAutoLock lock(&lock_);
        // Makes a start from stopped log Pause and then Run; the nested call takes the recursive
        // filter lock a second time.
        if (m_State == State_Stopped) RETURN_IF_FAILED(Pause());
        Log("Run");
        RETURN_IF_FAILED(CBaseFilter::Run(tStart));
        int pending = 0;
        {
            std::lock_guard<std::mutex> guard(complete_lock_);
            running_ = true;
            paused_ = false;
            // Taken and zeroed in the same locked step that sets running_. If two pins ended while
            // paused, pending is 2 and two events follow; a later Run finds 0.
            pending = std::exchange(pending_completes_, 0);
            cue_cv_.notify_all();
        }
        // Sent after complete_lock_ is released, so the graph is not called with it held.
        for (int i = 0; i < pending; ++i)
            (void)NotifyEvent(EC_COMPLETE, static_cast<LONG_PTR>(config_.complete_status), 0);
        return S_OK;
    }
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override {
        // The base is asked without a timeout; any waiting is done below, and only for a paused
        // filter configured to cue.
        RETURN_IF_FAILED(CBaseFilter::GetState(0, State));
        if (!config_.cue_until_first_sample || *State != State_Paused) return S_OK;
        // Not under the filter lock: the first sample (or a state change) ends the wait.
        auto cued = [&] {
            return !paused_ ||
                   std::any_of(pins_.begin(), pins_.end(), [](const auto& p) { return p->received_any(); });
        };
        std::unique_lock<std::mutex> lock(complete_lock_);
        // INFINITE needs its own branch: as a number of milliseconds it would be a finite timeout
        // of about 49.7 days.
        if (dwMilliSecsTimeout == INFINITE) {
            cue_cv_.wait(lock, cued);
        } else {
            cue_cv_.wait_for(lock, std::chrono::milliseconds(dwMilliSecsTimeout), cued);
        }
        // Tested once more because the timed wait also ends by timeout; the intermediate code then
        // says that the pause is not complete yet.
        return cued() ? S_OK : VFW_S_STATE_INTERMEDIATE;
    }

    // IMediaSeeking: whatever the upstream side answers.
    com_ptr<IMediaSeeking> Upstream() {
        for (auto& pin : pins_) {
            com_ptr<IPin> peer;
            if (FAILED(pin->ConnectedTo(peer.put())) || !peer) continue;
            com_ptr<IMediaSeeking> seeking;
            if (SUCCEEDED(peer->QueryInterface(IID_IMediaSeeking, seeking.put_void())) && seeking)
                return seeking;
            PIN_INFO info{};
            if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) {
                com_ptr<IBaseFilter> owner;
                // QueryPinInfo returns pFilter with a reference added; attach takes that one over,
                // so it is released without a further AddRef.
                owner.attach(info.pFilter);
                if (SUCCEEDED(owner->QueryInterface(IID_IMediaSeeking, seeking.put_void())) && seeking)
                    return seeking;
            }
        }
        return nullptr;
    }
// Expands to a whole method body, including the return. The local up keeps the upstream interface
// referenced until the forwarded call has finished.
#define QARN_PASS_THROUGH(call)             \
    com_ptr<IMediaSeeking> up = Upstream(); \
    if (!up) return E_NOTIMPL;              \
    return up->call
    STDMETHODIMP GetCapabilities(DWORD* p) override {
        QARN_PASS_THROUGH(GetCapabilities(p));
    }
    STDMETHODIMP CheckCapabilities(DWORD* p) override {
        QARN_PASS_THROUGH(CheckCapabilities(p));
    }
    STDMETHODIMP IsFormatSupported(const GUID* p) override {
        QARN_PASS_THROUGH(IsFormatSupported(p));
    }
    STDMETHODIMP QueryPreferredFormat(GUID* p) override {
        QARN_PASS_THROUGH(QueryPreferredFormat(p));
    }
    STDMETHODIMP GetTimeFormat(GUID* p) override {
        QARN_PASS_THROUGH(GetTimeFormat(p));
    }
    STDMETHODIMP IsUsingTimeFormat(const GUID* p) override {
        QARN_PASS_THROUGH(IsUsingTimeFormat(p));
    }
    STDMETHODIMP SetTimeFormat(const GUID* p) override {
        QARN_PASS_THROUGH(SetTimeFormat(p));
    }
    STDMETHODIMP GetDuration(LONGLONG* p) override {
        QARN_PASS_THROUGH(GetDuration(p));
    }
    STDMETHODIMP GetStopPosition(LONGLONG* p) override {
        QARN_PASS_THROUGH(GetStopPosition(p));
    }
    STDMETHODIMP GetCurrentPosition(LONGLONG* p) override {
        QARN_PASS_THROUGH(GetCurrentPosition(p));
    }
    STDMETHODIMP ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s, const GUID* sf) override {
        QARN_PASS_THROUGH(ConvertTimeFormat(t, tf, s, sf));
    }
    STDMETHODIMP SetPositions(LONGLONG* c, DWORD cf, LONGLONG* s, DWORD sf) override {
        QARN_PASS_THROUGH(SetPositions(c, cf, s, sf));
    }
    STDMETHODIMP GetPositions(LONGLONG* c, LONGLONG* s) override {
        QARN_PASS_THROUGH(GetPositions(c, s));
    }
    STDMETHODIMP GetAvailable(LONGLONG* e, LONGLONG* l) override {
        QARN_PASS_THROUGH(GetAvailable(e, l));
    }
    STDMETHODIMP SetRate(double r) override {
        QARN_PASS_THROUGH(SetRate(r));
    }
    STDMETHODIMP GetRate(double* r) override {
        QARN_PASS_THROUGH(GetRate(r));
    }
    STDMETHODIMP GetPreroll(LONGLONG* p) override {
        QARN_PASS_THROUGH(GetPreroll(p));
    }
#undef QARN_PASS_THROUGH

private:
    const RecordingSinkConfig config_;
    std::mutex complete_lock_;  // state as the streaming side sees it, and the cue wait
    std::condition_variable cue_cv_;
    bool running_ = false;       // guarded by complete_lock_
    bool paused_ = false;        // guarded by complete_lock_
    int pending_completes_ = 0;  // guarded by complete_lock_
    std::vector<std::unique_ptr<SinkInputPin>> pins_;
};

// SinkInputPin ----------------------------------------------------------------------------------

STDMETHODIMP SinkInputPin::EndOfStream() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        const HRESULT hr = CheckStreaming();  // stopped, flushing
        // A refused call is neither counted nor passed to the filter.
        if (hr != S_OK) return hr;
        ++record_.end_of_stream;
        end_of_stream_ = true;
        changed_.notify_all();
    }
    // Outside the block above because PinEnded takes complete_lock_, which must not be requested
    // while lock_ is held.
    filter_->PinEnded();
    return S_OK;
}

STDMETHODIMP SinkInputPin::BeginFlush() {
    // The base marks the pin as flushing first. A Receive call then released from the gate sees
    // IsFlushing and answers S_FALSE; in the opposite order it could answer VFW_E_WRONG_STATE.
    RETURN_IF_FAILED(CBaseInputPin::BeginFlush());
    std::lock_guard<std::mutex> lock(lock_);
    ++record_.begin_flush;
    abort_ = true;
    if (config_.receive_gate) config_.receive_gate->Wake();
    changed_.notify_all();
    return S_OK;
}

STDMETHODIMP SinkInputPin::EndFlush() {
    RETURN_IF_FAILED(CBaseInputPin::EndFlush());
    std::lock_guard<std::mutex> lock(lock_);
    // Samples are welcome again after a flush, even if the end of stream had been reached.
    end_of_stream_ = false;
    ++record_.end_flush;
    // A pin that was stopped during the flush must go on turning callers away from the gate, so
    // abort_ is cleared only if the filter is not stopped.
    abort_ = IsStopped() != FALSE;
    changed_.notify_all();
    return S_OK;
}

STDMETHODIMP SinkInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    RETURN_IF_FAILED(CBaseInputPin::NewSegment(tStart, tStop, dRate));
    std::lock_guard<std::mutex> lock(lock_);
    // Each segment is appended, so the record shows them in the order of arrival.
    record_.segments.push_back(ReceivedSegment{tStart, tStop, dRate});
    changed_.notify_all();
    return S_OK;
}

// The out pointer is cleared before a refusal. With provide_allocator off, the upstream pin has to
// bring its own allocator.
STDMETHODIMP SinkInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator) return E_POINTER;
    *ppAllocator = nullptr;
    if (!config_.provide_allocator) return VFW_E_NO_ALLOCATOR;
    return CBaseInputPin::GetAllocator(ppAllocator);
}

STDMETHODIMP SinkInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    RETURN_IF_FAILED(CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly));
    // The properties are read before lock_ is taken, so the allocator is not called under it. They
    // are a snapshot from this moment; later changes do not reach the record.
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
    // E_NOTIMPL tells the upstream pin that there are no wishes; the structure is left untouched.
    if (!config_.requirements) return E_NOTIMPL;
    *pProps = *config_.requirements;
    return S_OK;
}

// Checks the sample, optionally waits at the gate, copies everything into a ReceivedSample and
// returns the configured result. Refused samples raise rejected and are not stored.
STDMETHODIMP SinkInputPin::Receive(IMediaSample* pSample) {
    if (!pSample) return E_POINTER;
    try {
        std::unique_lock<std::mutex> lock(lock_);
        // Must be called with lock_ held, as it changes the record; that is why the lock is taken
        // again after the gate.
        auto refuse = [&](HRESULT hr) {
            ++record_.rejected;
            changed_.notify_all();
            return hr;
        };
        // Stopped (VFW_E_WRONG_STATE), flushing (S_FALSE) and type changes, as the base checks them.
        const HRESULT checked = CBaseInputPin::Receive(pSample);
        if (checked != S_OK) return refuse(checked);
        if (end_of_stream_) return refuse(VFW_E_SAMPLE_REJECTED_EOS);
        if (config_.receive_gate) {
            ++blocked_;
            changed_.notify_all();
            // lock_ has to be free during the wait: BeginFlush and Inactive need it to set abort_,
            // and tests need it to see blocked_ and the record.
            lock.unlock();
            const bool open = config_.receive_gate->Wait(&abort_);
            lock.lock();
            --blocked_;
            // A closed gate means abort_ ended the wait. Flushing and stopping both set it, and
            // the pin's state tells which answer fits.
            if (!open) return refuse(IsFlushing() ? S_FALSE : VFW_E_WRONG_STATE);
        }
        ReceivedSample r;
        BYTE* data = nullptr;
        const LONG length = pSample->GetActualDataLength();
        // The bytes are copied because the buffer goes back to the allocator and is reused. An
        // empty sample is stored with no bytes.
        if (SUCCEEDED(pSample->GetPointer(&data)) && data && length > 0) r.bytes.assign(data, data + length);
        r.buffer_size = pSample->GetSize();
        // The result is kept beside the times, since it tells whether the sample carried a start,
        // a stop or neither.
        r.time_result = pSample->GetTime(&r.start, &r.stop);
        r.sync_point = pSample->IsSyncPoint() == S_OK;
        r.discontinuity = pSample->IsDiscontinuity() == S_OK;
        r.preroll = pSample->IsPreroll() == S_OK;
        AM_MEDIA_TYPE* type = nullptr;
        // S_OK comes with a task-memory type owned by the caller, so it is copied and then
        // deleted; S_FALSE means the type has not changed.
        if (pSample->GetMediaType(&type) == S_OK && type) {
            r.media_type = MediaType(*type);
            DeleteTaskMemMediaType(type);
        }
        record_.samples.push_back(std::move(r));
        // The extra reference keeps the buffer out of the pool. With two buffers, two held samples
        // leave the upstream thread waiting for a third until ReleaseHeld.
        if (config_.hold_samples) held_.emplace_back(pSample);
        changed_.notify_all();
        lock.unlock();
        // Called after the unlock to keep the lock order that GetState depends on.
        filter_->SampleArrived();
        return config_.receive_result;
    }
    // Copying the sample can throw, for instance bad_alloc, and an exception must not leave a COM
    // method.
    CATCH_RETURN()
}

// An unchecked cast that relies on the object having been made by RecordingSink::Create.
RecordingSinkImpl* Impl(RecordingSink* p) {
    return static_cast<RecordingSinkImpl*>(p);
}

}  // namespace

com_ptr<RecordingSink> RecordingSink::Create(RecordingSinkConfig config) {
    return com_ptr<RecordingSink>(new RecordingSinkImpl(std::move(config)));
}

IBaseFilter* RecordingSink::filter() {
    return static_cast<IBaseFilter*>(Impl(this));
}
IPin* RecordingSink::pin(size_t index) {
    return Impl(this)->at(index);
}
size_t RecordingSink::pin_count() const {
    return static_cast<const RecordingSinkImpl*>(this)->count();
}
PinRecord RecordingSink::Record(size_t pin) {
    return Impl(this)->at(pin)->Record();
}
// Counts samples since the sink was created, not since the last start. A count of 0 is met at
// once.
bool RecordingSink::WaitForSamples(size_t pin, size_t count, std::chrono::milliseconds timeout) {
    return Impl(this)->at(pin)->WaitFor(timeout,
                                        [&](const PinRecord& r) { return r.samples.size() >= count; });
}
bool RecordingSink::WaitForEndOfStream(size_t pin, std::chrono::milliseconds timeout) {
    return Impl(this)->at(pin)->WaitFor(timeout, [](const PinRecord& r) { return r.end_of_stream > 0; });
}
// Connections are counted as they are made and not subtracted when broken: connect, disconnect and
// connect again gives 2.
bool RecordingSink::WaitForConnections(size_t pin, int count, std::chrono::milliseconds timeout) {
    return Impl(this)->at(pin)->WaitFor(timeout, [&](const PinRecord& r) { return r.connections >= count; });
}
// Returns true once a Receive call is waiting at the gate, so a test can flush or stop knowing
// that the upstream thread is inside.
bool RecordingSink::WaitForBlockedReceive(size_t pin, std::chrono::milliseconds timeout) {
    return Impl(this)->at(pin)->WaitForBlocked(timeout);
}
void RecordingSink::ReleaseHeldSamples(size_t pin) {
    Impl(this)->at(pin)->ReleaseHeld();
}
HRESULT RecordingSink::NotifyGraph(LONG code, LONG_PTR param1, LONG_PTR param2) {
    return Impl(this)->NotifyEvent(code, param1, param2);
}

}  // namespace qarn::testfilters

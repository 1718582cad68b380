/*
 * Plays a fixed script of samples from a source filter into whatever its output pins are connected
 * to, and reports what came back. Connecting settles the type and the allocator; leaving the
 * stopped state calls Active on a connected pin, which starts a thread running Stream, and
 * stopping calls Inactive, which wakes and joins it. Stream sends the samples in script order,
 * then end of stream if all of them were accepted. Test threads look on through PushSource, which
 * forwards to a pin by index. The filter lock covers state and connections, report_lock_ covers a
 * pin's report, and the pins' threads share the atomic position_.
 */
#include <platform/com.h>
#include <platform/result.h>
#include <strmbase/streams.h>
#include <testfilters/PushSource.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "LiveObjects.h"

namespace qarn::testfilters {
namespace {

constexpr CLSID kPushSourceClsid = {
    0x6b1d7f21, 0x5c1e, 0x4a53, {0x9d, 0x1a, 0x3e, 0x51, 0x0c, 0x7a, 0x21, 0x01}};

class SourceOutputPin final : public CBaseOutputPin {
public:
    // The base is initialised before script_, so script.name is read before the script is moved
    // from.
    SourceOutputPin(CBaseFilter* filter, CCritSec* lock, IMediaSeeking* seeking, OutputPinScript script,
                    std::atomic<LONGLONG>* position, HRESULT* phr)
        : CBaseOutputPin(WSTR("push source output"), filter, lock, phr, script.name.c_str()),
          seeking_(seeking),
          script_(std::move(script)),
          position_(position) {
        // Our own types first, then those of the input pin that we also accept.
        m_bTryMyTypesFirst = true;
    }
    // A std::thread destroyed while still joinable ends the program, so the join has to come
    // before the members go.
    ~SourceOutputPin() override { StopThread(); }

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IMediaSeeking) return GetInterface(seeking_, ppv);
        return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
    }

    // Only an exact match with a scripted type passes, format block included; there are no
    // wildcards here, unlike on the recording sink.
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return std::any_of(script_.types.begin(), script_.types.end(),
                           [&](const MediaType& t) { return t.Matches(*pmt); })
                   ? S_OK
                   : S_FALSE;
    }
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override {
        if (iPosition < 0) return E_INVALIDARG;
        if (static_cast<size_t>(iPosition) >= script_.types.size()) return VFW_S_NO_MORE_ITEMS;
        return pMediaType->Set(script_.types[static_cast<size_t>(iPosition)].get());
    }

    // Notes whose allocator the connection ended up with. made_own_ is cleared first and set by
    // InitAllocator, which the base also calls when it falls back from the input pin's allocator,
    // so a successful result with the flag still clear means the input pin's was used.
    HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override {
        made_own_ = false;
        HRESULT hr;
        if (script_.own_allocator) {
            // The input pin's allocator is not even asked for.
            hr = InitAllocator(ppAlloc);
            if (SUCCEEDED(hr)) {
                ALLOCATOR_PROPERTIES requirements{};
                (void)pPin->GetAllocatorRequirements(&requirements);
                hr = DecideBufferSize(*ppAlloc, &requirements);
            }
            if (SUCCEEDED(hr)) hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
            // On failure the caller must not find a half-configured allocator, so the reference is
            // dropped and the pointer cleared.
            if (FAILED(hr) && *ppAlloc) {
                (*ppAlloc)->Release();
                *ppAlloc = nullptr;
            }
        } else {
            hr = CBaseOutputPin::DecideAllocator(pPin, ppAlloc);
        }
        std::lock_guard<std::mutex> lock(report_lock_);
        report_.input_pin_allocator = SUCCEEDED(hr) && !made_own_;
        return hr;
    }
    HRESULT InitAllocator(IMemAllocator** ppAlloc) override {
        made_own_ = true;
        return CBaseOutputPin::InitAllocator(ppAlloc);
    }
    // Merges the script's wishes with the input pin's requirements by taking the larger value of
    // each field. With cbBuffer left at 0 the largest sample decides: samples of 100 and 300 bytes
    // and a requirement of 256 ask for 300. Counts, sizes and alignment come out as at least 1.
    // What the allocator really granted goes into the report.
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override {
        ALLOCATOR_PROPERTIES wanted = script_.allocator;
        if (wanted.cbBuffer == 0) {
            for (const ScriptedSample& s : script_.samples)
                wanted.cbBuffer =
                    std::max(wanted.cbBuffer, s.bytes.empty() ? s.size : static_cast<LONG>(s.bytes.size()));
            wanted.cbBuffer = std::max<LONG>(wanted.cbBuffer, 1);
        }
        wanted.cBuffers = std::max({wanted.cBuffers, pProp->cBuffers, LONG{1}});
        wanted.cbBuffer = std::max(wanted.cbBuffer, pProp->cbBuffer);
        wanted.cbAlign = std::max({wanted.cbAlign, pProp->cbAlign, LONG{1}});
        wanted.cbPrefix = std::max(wanted.cbPrefix, pProp->cbPrefix);
        ALLOCATOR_PROPERTIES actual{};
        RETURN_IF_FAILED(pAlloc->SetProperties(&wanted, &actual));
        std::lock_guard<std::mutex> lock(report_lock_);
        report_.allocator_actual = actual;
        return S_OK;
    }

    // Under the filter lock, for connected pins.
    HRESULT Active() override {
        {
            std::lock_guard<std::mutex> lock(report_lock_);
            const ALLOCATOR_PROPERTIES actual = report_.allocator_actual;
            const bool from_input = report_.input_pin_allocator;
            report_ = DeliveryReport{};
            report_.allocator_actual = actual;
            report_.input_pin_allocator = from_input;
        }
        // Must be reset before the thread starts, or Stream would see the stop of the previous run
        // and leave at once.
        stop_ = false;
        const HRESULT hr = CBaseOutputPin::Active();
        if (FAILED(hr)) {
            // No thread will run, so the report is closed here; otherwise a later WaitUntilDone
            // would sit out its whole timeout.
            std::lock_guard<std::mutex> lock(report_lock_);
            report_.get_buffer_result = hr;
            report_.finished = true;
            return hr;
        }
        thread_ = std::thread([this] { Stream(); });
        return S_OK;
    }
    // The order matters: stop_ is set, then sleepers are woken, then the base decommits the
    // allocator, and only then is the thread joined. Joining earlier could wait forever. The
    // filter lock is held during the join, so nothing that Stream calls may take that lock.
    HRESULT Inactive() override {
        // A thread waiting for a buffer gives up when the allocator is decommitted.
        stop_ = true;
        WakeWaiters();
        const HRESULT hr = CBaseOutputPin::Inactive();
        StopThread();
        return hr;
    }

    // False means the timeout passed first. The predicate is tested before sleeping, so a script
    // that has already ended returns true immediately.
    bool WaitUntilDone(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(report_lock_);
        return report_cv_.wait_for(lock, timeout, [&] { return report_.finished; });
    }
    DeliveryReport Report() {
        std::lock_guard<std::mutex> lock(report_lock_);
        return report_;
    }
    // Connecting and disconnecting change m_pAllocator under the filter lock, hence the lock here
    // rather than report_lock_.
    com_ptr<IMemAllocator> allocator() {
        CAutoLock lock(m_pLock);
        return com_ptr<IMemAllocator>(m_pAllocator);
    }

private:
    void StopThread() {
        if (thread_.joinable()) thread_.join();
    }
    // Reaches the places where Stream can sleep on its own account: the sample gates, the
    // end-of-stream gate and the delay.
    void WakeWaiters() {
        for (const ScriptedSample& s : script_.samples)
            if (s.wait_for) s.wait_for->Wake();
        if (script_.end_of_stream_gate) script_.end_of_stream_gate->Wake();
        // stop_ is set without this lock. Taking it before notifying means a thread between
        // testing stop_ and falling asleep in its delay cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(report_lock_);
        report_cv_.notify_all();
    }
    void Stream();

    IMediaSeeking* const seeking_;
    const OutputPinScript script_;
    std::atomic<LONGLONG>* const position_;
    bool made_own_ = false;  // under the filter lock, while connecting
    std::thread thread_;     // started and joined under the filter lock

    std::atomic<bool> stop_{false};
    std::mutex report_lock_;
    std::condition_variable report_cv_;  // the script ended, or stop_ was set (for delays)
    DeliveryReport report_;              // guarded by report_lock_
};

// Body of the pin's thread. It plays the samples in order and leaves the loop at the first stop,
// failed buffer or answer other than S_OK; played_all then keeps the end of stream from being
// sent. Each way out of the loop still reaches the final block that marks the report finished.
void SourceOutputPin::Stream() {
    // m_pAllocator and m_pInputPin stay while the pin is active: connections change only when
    // stopped, and Inactive joins this thread.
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
            // The wait doubles as the delay: true means stop_ was set meanwhile, false means the
            // full delay passed and the sample is due.
            if (report_cv_.wait_for(lock, s.delay, [&] { return stop_.load(); })) {
                played_all = false;
                break;
            }
        }
        com_ptr<IMediaSample> sample;
        // Blocks while the allocator has no free buffer; the decommit in Inactive makes it fail
        // and so frees the thread.
        HRESULT hr = GetDeliveryBuffer(sample.put(), nullptr, nullptr, 0);
        BYTE* data = nullptr;
        const LONG length = s.bytes.empty() ? s.size : static_cast<LONG>(s.bytes.size());
        if (SUCCEEDED(hr)) hr = sample->GetPointer(&data);
        if (SUCCEEDED(hr)) hr = sample->SetActualDataLength(length);
        // get_buffer_result also takes a failure of GetPointer or SetActualDataLength. Leaving
        // here when the sample refuses the length keeps the fill below from running past the
        // buffer.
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
        // A stop time is passed on only together with a start time; a script entry with just a
        // stop is sent without any time.
        REFERENCE_TIME start = s.start.value_or(0);
        REFERENCE_TIME stop = s.stop.value_or(0);
        (void)sample->SetTime(s.start ? &start : nullptr, s.start && s.stop ? &stop : nullptr);
        (void)sample->SetSyncPoint(s.sync_point);
        (void)sample->SetDiscontinuity(s.discontinuity);
        (void)sample->SetPreroll(s.preroll);
        if (s.media_type) {
            // The script is const while SetMediaType takes a non-const pointer, so a copy is
            // handed over.
            MediaType copy = *s.media_type;
            (void)sample->SetMediaType(copy.ptr());
        }
        {
            // Counted before the call and the result stored after it: while Receive is blocked
            // downstream, receive_calls is one ahead of the number of receive_results.
            std::lock_guard<std::mutex> lock(report_lock_);
            ++report_.receive_calls;
        }
        hr = Deliver(sample.get());
        // Gives up the buffer before the result is published, so whoever sees the result knows
        // this thread no longer holds the sample.
        sample = nullptr;
        if (s.start) {
            const LONGLONG reached = s.stop ? stop : start;
            // Raises the shared position to the maximum reached by any pin and never lowers it
            // here. If one pin has reached 400000, another arriving at 200000 changes nothing. A
            // failed exchange reloads seen, so the comparison is repeated against the current
            // value.
            LONGLONG seen = position_->load();
            while (reached > seen && !position_->compare_exchange_weak(seen, reached)) {
            }
        }
        {
            std::lock_guard<std::mutex> lock(report_lock_);
            report_.receive_results.push_back(hr);
        }
        // S_FALSE, the answer of a flushing pin, ends the script just like an error does.
        if (hr != S_OK) {
            played_all = false;
            break;
        }
    }
    // S_FALSE stays in the report when end of stream was not sent.
    HRESULT eos = S_FALSE;
    if (played_all && script_.end_of_stream && !stop_ &&
        (!script_.end_of_stream_gate || script_.end_of_stream_gate->Wait(&stop_)))
        eos = DeliverEndOfStream();
    std::lock_guard<std::mutex> lock(report_lock_);
    report_.end_of_stream_result = eos;
    report_.finished = true;
    report_cv_.notify_all();
}

// Constructed before and destroyed after the filter base, which keeps a pointer to the lock.
struct FilterLock {
    CCritSec lock_;
};

// FilterLock stands first in the base list because bases are constructed in that order and
// destroyed in reverse; moving it behind CBaseFilter would break the lock's lifetime.
class PushSourceImpl final : private FilterLock, public CBaseFilter, public IMediaSeeking, public PushSource {
public:
    explicit PushSourceImpl(PushSourceConfig config)
        : CBaseFilter(WSTR("push source"), nullptr, &lock_, kPushSourceClsid), config_(std::move(config)) {
        detail::CountObject(1);
        HRESULT hr = S_OK;
        for (const OutputPinScript& script : config_.pins)
            pins_.push_back(std::make_unique<SourceOutputPin>(this, &lock_, this, script, &position_, &hr));
    }
    ~PushSourceImpl() override {
        // Destroying the pins joins their threads, and this happens before the count drops and
        // while position_, to which the pins point, still exists.
        pins_.clear();
        detail::CountObject(-1);
    }

    // An index out of range throws std::out_of_range, which the PushSource methods pass on to the
    // test. GetPin, called by the base, answers null instead.
    SourceOutputPin* at(size_t i) { return pins_.at(i).get(); }
    size_t count() const { return pins_.size(); }
    PushSource::Positions positions() {
        CAutoLock lock(&lock_);
        return positions_;
    }

    // One IUnknown for the filter's interfaces and the test's handle.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        return GetOwner()->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }

    int GetPinCount() override { return static_cast<int>(pins_.size()); }
    CBasePin* GetPin(int n) override {
        return n >= 0 && static_cast<size_t>(n) < pins_.size() ? pins_[static_cast<size_t>(n)].get()
                                                               : nullptr;
    }

    // Entries read like "name:Pause". They are written before the base does its work, so a failing
    // transition is logged as well.
    void Log(const char* what) {
        if (config_.state_log) config_.state_log->Add(config_.log_name + ":" + what);
    }
    STDMETHODIMP Stop() override {
        CAutoLock lock(&lock_);
        Log("Stop");
        return CBaseFilter::Stop();
    }
    STDMETHODIMP Pause() override {
        CAutoLock lock(&lock_);
        Log("Pause");
        // Only a start from stopped rewinds; pausing a running filter keeps the position. It must
        // precede the base call, which starts the threads that advance position_.
        if (m_State == State_Stopped) position_ = 0;
        return CBaseFilter::Pause();
    }
    STDMETHODIMP Run(REFERENCE_TIME tStart) override {
        CAutoLock lock(&lock_);
        // Pausing first gives a start from stopped the log order Pause, Run. The filter lock is
        // recursive, so Pause can take it again.
        if (m_State == State_Stopped) RETURN_IF_FAILED(Pause());
        Log("Run");
        return CBaseFilter::Run(tStart);
    }

    // IMediaSeeking
    STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override {
        if (!pCapabilities) return E_POINTER;
        *pCapabilities = kCaps;
        return S_OK;
    }
    // Leaves the supported subset in place of the request: S_OK if nothing was removed, S_FALSE if
    // something is left, E_FAIL if nothing is. A request of 0 counts as fully met.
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
    // Media time is the one format known, so a conversion is a plain copy. A null format pointer
    // stands for the current format, which is the same.
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override {
        if (!pTarget) return E_POINTER;
        const GUID target = pTargetFormat ? *pTargetFormat : TIME_FORMAT_MEDIA_TIME;
        const GUID source = pSourceFormat ? *pSourceFormat : TIME_FORMAT_MEDIA_TIME;
        if (target != TIME_FORMAT_MEDIA_TIME || source != TIME_FORMAT_MEDIA_TIME) return E_INVALIDARG;
        *pTarget = Source;
        return S_OK;
    }
    // The request is only stored for LastSetPositions; neither position_ nor the script moves. A
    // null pointer is stored as 0, so the flags are needed to tell it from a real position 0.
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                              DWORD dwStopFlags) override {
        CAutoLock lock(&lock_);
        positions_.current = pCurrent ? *pCurrent : 0;
        positions_.current_flags = dwCurrentFlags;
        positions_.stop = pStop ? *pStop : 0;
        positions_.stop_flags = dwStopFlags;
        return S_OK;
    }
    // Reports the position reached and the configured stop, not the values last given to
    // SetPositions. Null pointers are skipped.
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

    const PushSourceConfig config_;
    std::atomic<LONGLONG> position_{0};
    PushSource::Positions positions_;  // guarded by lock_
    std::vector<std::unique_ptr<SourceOutputPin>> pins_;
};

// The cast is unchecked and relies on the object having come from PushSource::Create.
PushSourceImpl* Impl(PushSource* p) {
    return static_cast<PushSourceImpl*>(p);
}

}  // namespace

com_ptr<PushSource> PushSource::Create(PushSourceConfig config) {
    return com_ptr<PushSource>(new PushSourceImpl(std::move(config)));
}

IBaseFilter* PushSource::filter() {
    return static_cast<IBaseFilter*>(Impl(this));
}
IPin* PushSource::pin(size_t index) {
    return Impl(this)->at(index);
}
size_t PushSource::pin_count() const {
    return static_cast<const PushSourceImpl*>(this)->count();
}
bool PushSource::WaitUntilDone(size_t pin, std::chrono::milliseconds timeout) {
    return Impl(this)->at(pin)->WaitUntilDone(timeout);
}
// Returns a copy, so it can be taken while the script is still running.
DeliveryReport PushSource::Report(size_t pin) {
    return Impl(this)->at(pin)->Report();
}
com_ptr<IMemAllocator> PushSource::Allocator(size_t pin) {
    return Impl(this)->at(pin)->allocator();
}

// Runs on the caller's thread beside Stream. A sample that the flushing pin answers with S_FALSE
// ends the script, and DeliverEndFlush does not restart it.
HRESULT PushSource::DeliverBeginFlush(size_t pin) {
    return Impl(this)->at(pin)->DeliverBeginFlush();
}
HRESULT PushSource::DeliverEndFlush(size_t pin) {
    return Impl(this)->at(pin)->DeliverEndFlush();
}
HRESULT PushSource::DeliverNewSegment(size_t pin, REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return Impl(this)->at(pin)->DeliverNewSegment(start, stop, rate);
}
PushSource::Positions PushSource::LastSetPositions() {
    return Impl(this)->positions();
}

}  // namespace qarn::testfilters

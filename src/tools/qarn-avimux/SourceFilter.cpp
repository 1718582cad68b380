#include "SourceFilter.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include <platform/result.h>
#include <strmbase/CAutoLock.h>
#include <strmbase/CMediaType.h>

#include "PacketSample.h"

namespace avimux {
namespace {

// How far the demuxer may run ahead of the written position, and how far the writer must catch up
// before it reads on: reading in bursts of two seconds keeps the threads from waking each other for
// every few packets.
constexpr REFERENCE_TIME kReadAhead = 4 * 10000000LL;
// High-rate media (raw video) are held to what this many bytes last, so that memory stays bounded
// whatever the bit rate: the writer needs no more than a round ahead, and a few frames of raw
// video are already more. The window never gets shorter than kShortestAhead (one frame at 25 fps).
constexpr double kBytesAhead = 4.0 * 1024 * 1024;
constexpr REFERENCE_TIME kShortestAhead = 400000;

// A pin thread is woken once a batch is queued or the demuxer is about to wait, not for each
// packet; a short wait bounds what a slow input (a pipe, a live source) costs in latency.
constexpr size_t kWakeBatch = 128;
// Packets handed to the input in one call. The input copies them all before the call returns
// them, so a batch also ends at a size: large packets (raw video) go one by one.
constexpr size_t kDeliverBatch = 128;
constexpr size_t kDeliverBytes = 256 * 1024;
constexpr auto kMaxHold = std::chrono::milliseconds(20);
// Packets, or bytes, read between two looks at the pacing.
constexpr size_t kPacingEveryPackets = 16;
constexpr double kPacingEveryBytes = 1024 * 1024;
// How long a writer that has been handed everything may stand still before the demuxer reads on:
// WriterStallTime, from 300 ms up to three of its slowest recent rounds.
// A writer that takes nothing while this much waits for it is not waiting for input: the run ends.
constexpr size_t kStalledBytes = 1024u * 1024 * 1024;
// What a stalled writer is read ahead for per step: one read-ahead of high-rate media. The steps of
// one stall come at the stall time, then twice that apart, up to kLongestStep: a writer waiting for
// input needs one or two (streams that lag are read on for by the pacing itself), while each step
// handed to a writer blocked in a long write only adds to memory.
constexpr double kStallReadOn = kBytesAhead;
constexpr auto kLongestStep = std::chrono::seconds(2);
constexpr auto kStalledGiveUp = std::chrono::seconds(60);
// The stop position given for an input of unknown length: the writer reports no position past it.
constexpr REFERENCE_TIME kUnknownLength = 1000LL * 3600 * 10000000;  // a thousand hours

}  // namespace

SourcePin::SourcePin(SourceFilter* filter, CCritSec* lock, const StreamFormat& format, HRESULT* phr)
    : CBaseOutputPin(WSTR("source pin"), filter, lock, phr,
                     format.is_video ? WSTR("Video") : WSTR("Audio")),
      filter_(filter),
      format_(format) {}

SourcePin::~SourcePin() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

STDMETHODIMP SourcePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT SourcePin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    if (!IsEqualGUID(pmt->majortype, format_.majortype) || !IsEqualGUID(pmt->subtype, format_.subtype) ||
        !IsEqualGUID(pmt->formattype, format_.formattype) || pmt->cbFormat != format_.format.size())
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT SourcePin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (!pMediaType) return E_POINTER;
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    pMediaType->SetType(&format_.majortype);
    pMediaType->SetSubtype(&format_.subtype);
    pMediaType->SetFormatType(&format_.formattype);
    if (!pMediaType->SetFormat(const_cast<BYTE*>(format_.format.data()), static_cast<ULONG>(format_.format.size())))
        return E_OUTOFMEMORY;
    if (format_.sample_size) {
        pMediaType->SetSampleSize(format_.sample_size);
    } else {
        pMediaType->SetVariableSize();
    }
    pMediaType->SetTemporalCompression(format_.is_video && format_.sample_size == 0);
    return S_OK;
}

HRESULT SourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    // Samples lend the packets' own memory; the allocator only completes the handshake.
    if (!pAlloc || !pRequest) return E_POINTER;
    if (pRequest->cBuffers < 1) pRequest->cBuffers = 1;
    if (pRequest->cbBuffer < 1) pRequest->cbBuffer = 1;
    if (pRequest->cbAlign < 1) pRequest->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    return pAlloc->SetProperties(pRequest, &actual);
}

HRESULT SourcePin::Active() {
    RETURN_IF_FAILED(CBaseOutputPin::Active());
    {
        std::lock_guard guard(mutex_);
        stopping_ = false;
        finished_ = false;
        input_ended_ = false;
        queue_.clear();
        queued_until_ = kNoTime;
        queued_bytes_ = 0;
    }
    thread_ = std::thread([this] { DeliveryLoop(); });
    return S_OK;
}

HRESULT SourcePin::Inactive() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    return CBaseOutputPin::Inactive();
}

void SourcePin::Push(MediaPacket packet, bool may_hand_over) {
    {
        std::lock_guard guard(mutex_);
        if (packet.stop != kNoTime) queued_until_ = packet.stop;
        // A pin whose peer stopped taking samples drops them, so memory stays bounded.
        if (finished_ || stopping_) return;
        queued_bytes_ += static_cast<size_t>(packet.packet->size);
        queue_.push_back(std::move(packet));
        if (queue_.size() < kWakeBatch) return;
    }
    if (may_hand_over && DeliverQueued()) return;
    wake_.notify_one();
}

void SourcePin::Flush(bool may_hand_over) {
    {
        std::lock_guard guard(mutex_);
        if (queue_.empty()) return;
    }
    if (may_hand_over && DeliverQueued()) return;
    {
        std::lock_guard guard(mutex_);
        flush_ = true;
    }
    wake_.notify_one();
}

bool SourcePin::DeliverQueued() {
    std::unique_lock delivering(deliver_mutex_, std::try_to_lock);
    if (!delivering.owns_lock()) return false;
    bool drained = false;
    for (;;) {
        {
            std::lock_guard guard(mutex_);
            if (queue_.empty() || finished_ || stopping_) return true;
        }
        if (!DeliverBatch(&drained)) return true;
    }
}

bool SourcePin::DeliverBatch(bool* drained) {
    size_t bytes = 0;
    {
        std::lock_guard guard(mutex_);
        while (!queue_.empty() && batch_.size() < kDeliverBatch && bytes < kDeliverBytes) {
            bytes += static_cast<size_t>(queue_.front().packet->size);
            batch_.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        *drained = queue_.empty() && std::exchange(flush_, false);
        queued_bytes_ -= bytes;
    }
    if (batch_.empty()) return true;
    // One hand-over per batch: the input appends them together and wakes its reader once.
    for (MediaPacket& packet : batch_) samples_.push_back(new PacketSample(std::move(packet), filter_));
    batch_.clear();
    LONG done = 0;
    const HRESULT hr = m_pInputPin ? m_pInputPin->ReceiveMultiple(samples_.data(), LONG(samples_.size()), &done)
                                   : VFW_E_NOT_CONNECTED;
    for (IMediaSample* sample : samples_) sample->Release();
    samples_.clear();
    std::lock_guard guard(mutex_);
    delivered_ += static_cast<unsigned long long>(done);
    if (hr == S_OK) return true;
    finished_ = true;
    queue_.clear();
    queued_bytes_ = 0;
    return false;
}

void SourcePin::EndOfInput() {
    {
        std::lock_guard guard(mutex_);
        input_ended_ = true;
    }
    wake_.notify_one();
}

REFERENCE_TIME SourcePin::QueuedUntil() {
    std::lock_guard guard(mutex_);
    return queued_until_;
}

bool SourcePin::Finished() {
    std::lock_guard guard(mutex_);
    return finished_ || input_ended_;
}

unsigned long long SourcePin::Delivered() {
    std::lock_guard guard(mutex_);
    return delivered_;
}

size_t SourcePin::QueuedBytes() {
    std::lock_guard guard(mutex_);
    return queued_bytes_;
}

void SourcePin::DeliveryLoop() {
    {
        std::lock_guard delivering(deliver_mutex_);
        batch_.reserve(kDeliverBatch);
        samples_.reserve(kDeliverBatch);
    }
    for (;;) {
        {
            std::unique_lock guard(mutex_);
            if (queue_.empty() && !input_ended_ && !stopping_) {
                // Asleep until a batch has gathered or a short while has passed; the queue is then
                // drained without waiting.
                wake_.wait_for(guard, kMaxHold, [&] {
                    return stopping_ || queue_.size() >= kWakeBatch || input_ended_ || flush_;
                });
                wake_.wait(guard, [&] { return stopping_ || !queue_.empty() || input_ended_; });
            }
            if (stopping_) return;
            if (queue_.empty()) {
                // The demuxer hands over nothing after the end of the input.
                finished_ = true;
                guard.unlock();
                DeliverEndOfStream();
                filter_->Nudge();
                return;
            }
        }
        // The demuxer may have handed the queue over meanwhile: then this finds it empty.
        bool drained = false;
        bool delivering = true;
        {
            std::lock_guard hand_over(deliver_mutex_);
            delivering = DeliverBatch(&drained);
        }
        // The demuxer waits for the writer; what it handed over before waiting is written now.
        if (drained) filter_->Nudge();
        if (!delivering) return;
    }
}

STDMETHODIMP SourcePin::GetCapabilities(DWORD* pCapabilities) {
    if (!pCapabilities) return E_POINTER;
    *pCapabilities = AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetStopPos;
    return S_OK;
}
STDMETHODIMP SourcePin::CheckCapabilities(DWORD* pCapabilities) {
    if (!pCapabilities) return E_POINTER;
    const DWORD have = AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetStopPos;
    const DWORD asked = *pCapabilities;
    *pCapabilities &= have;
    return *pCapabilities == asked ? S_OK : (*pCapabilities ? S_FALSE : E_FAIL);
}
STDMETHODIMP SourcePin::IsFormatSupported(const GUID* pFormat) {
    if (!pFormat) return E_POINTER;
    return IsEqualGUID(*pFormat, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}
STDMETHODIMP SourcePin::QueryPreferredFormat(GUID* pFormat) { return GetTimeFormat(pFormat); }
STDMETHODIMP SourcePin::GetTimeFormat(GUID* pFormat) {
    if (!pFormat) return E_POINTER;
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}
STDMETHODIMP SourcePin::IsUsingTimeFormat(const GUID* pFormat) { return IsFormatSupported(pFormat); }
STDMETHODIMP SourcePin::SetTimeFormat(const GUID* pFormat) {
    if (!pFormat) return E_POINTER;
    return IsEqualGUID(*pFormat, TIME_FORMAT_MEDIA_TIME) ? S_OK : E_INVALIDARG;
}
STDMETHODIMP SourcePin::GetDuration(LONGLONG* pDuration) {
    if (!pDuration) return E_POINTER;
    // An interrupted recording has no length; 0 would hold the writer's position at 0.
    *pDuration = filter_->Duration() > 0 ? filter_->Duration() : kUnknownLength;
    return S_OK;
}
STDMETHODIMP SourcePin::GetStopPosition(LONGLONG* pStop) { return GetDuration(pStop); }
STDMETHODIMP SourcePin::GetCurrentPosition(LONGLONG*) { return E_NOTIMPL; }
STDMETHODIMP SourcePin::ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) { return E_NOTIMPL; }
STDMETHODIMP SourcePin::SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) { return E_NOTIMPL; }
STDMETHODIMP SourcePin::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    if (pCurrent) *pCurrent = 0;
    return pStop ? GetDuration(pStop) : S_OK;
}
STDMETHODIMP SourcePin::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
    if (pEarliest) *pEarliest = 0;
    return pLatest ? GetDuration(pLatest) : S_OK;
}
STDMETHODIMP SourcePin::SetRate(double dRate) { return dRate == 1.0 ? S_OK : E_NOTIMPL; }
STDMETHODIMP SourcePin::GetRate(double* pdRate) {
    if (!pdRate) return E_POINTER;
    *pdRate = 1.0;
    return S_OK;
}
STDMETHODIMP SourcePin::GetPreroll(LONGLONG* pllPreroll) {
    if (!pllPreroll) return E_POINTER;
    *pllPreroll = 0;
    return S_OK;
}

SourceFilter::SourceFilter(PacketSource& source, HRESULT* phr)
    : CBaseFilter(WSTR("qarn-avimux source"), nullptr, &lock_, CLSID_AviMuxSource),
      source_(source),
      backlog_(source.streams()) {
    const auto& streams = source_.streams();
    for (size_t i = 0; i < streams.size(); ++i) {
        HRESULT hr = S_OK;
        pins_.push_back(new SourcePin(this, &lock_, streams[i], &hr));
        if (FAILED(hr) && phr) *phr = hr;
    }
}

SourceFilter::~SourceFilter() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (demux_.joinable()) demux_.join();
    for (SourcePin* pin : pins_) delete pin;
}

CBasePin* SourceFilter::GetPin(int n) {
    return n >= 0 && static_cast<size_t>(n) < pins_.size() ? pins_[n] : nullptr;
}

STDMETHODIMP SourceFilter::Pause() {
    CAutoLock lock(&lock_);
    const bool starting = m_State == State_Stopped;
    RETURN_IF_FAILED(CBaseFilter::Pause());
    if (starting) {
        {
            std::lock_guard guard(mutex_);
            stopping_ = false;
        }
        last_written_ = kNoTime;
        stalled_ = false;
        stall_time_ = WriterStallTime{};
        pacing_poll_ = PacingPoll{};
        backlog_ = WriterBacklog(source_.streams());
        demux_ = std::thread([this] { DemuxLoop(); });
    }
    return S_OK;
}

STDMETHODIMP SourceFilter::Stop() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (demux_.joinable()) demux_.join();
    CAutoLock lock(&lock_);
    return CBaseFilter::Stop();
}

std::string SourceFilter::Error() {
    std::lock_guard guard(mutex_);
    return error_;
}

void SourceFilter::Nudge() { wake_.notify_all(); }

void SourceFilter::Retire(PacketPtr packet) {
    std::lock_guard guard(retired_mutex_);
    retired_.push_back(std::move(packet));
    has_retired_.store(true, std::memory_order_release);
}

REFERENCE_TIME SourceFilter::ReadAheadWindow() const {
    if (pushed_until_ <= 0 || pushed_bytes_ <= 0) return kReadAhead;
    const double bytes_per_unit = pushed_bytes_ / static_cast<double>(pushed_until_);
    const auto window = static_cast<REFERENCE_TIME>(kBytesAhead / bytes_per_unit);
    return std::clamp(window, kShortestAhead, kReadAhead);
}

SourceFilter::Writer SourceFilter::WriterState(REFERENCE_TIME written) {
    const auto now = std::chrono::steady_clock::now();
    unsigned long long delivered = 0;
    size_t queued = 0;
    for (SourcePin* pin : pins_) {
        delivered += pin->Delivered();
        queued += pin->QueuedBytes();
    }
    if (written != last_written_) {
        if (last_written_ != kNoTime) stall_time_.Moved(now - last_move_, stalled_);
        last_written_ = written;
        last_progress_ = now;
        last_move_ = now;
        stalled_ = false;  // once stalled, reading on lasts until the position moves
    }
    const auto stall_time = stall_time_.Current();
    if (delivered != last_delivered_) {
        last_delivered_ = delivered;
        last_progress_ = now;
    }
    if (!stalled_ && now - last_progress_ >= stall_time) {
        stalled_ = true;
        stall_steps_ = 0;
        stall_budget_from_ = pushed_bytes_;
        stall_budget_since_ = now;
    }
    if (stalled_ && pushed_bytes_ - stall_budget_from_ >= kStallReadOn) {
        // A writer that only writes slowly (a throttled disk) looks stalled too: reading on for it
        // goes in steps instead of at the speed of the input.
        const auto step_time = std::min<std::chrono::steady_clock::duration>(
            stall_time * (1 << std::min(stall_steps_, 8)), kLongestStep);
        if (now - stall_budget_since_ < step_time) return Writer::StalledPaced;
        ++stall_steps_;
        stall_budget_from_ = pushed_bytes_;
        stall_budget_since_ = now;
    }
    if (stalled_ && queued >= kStalledBytes) {
        if (now - last_progress_ >= kStalledGiveUp)
            throw std::runtime_error("the AVI writer has taken no data for " +
                                     std::to_string(kStalledGiveUp.count()) + " s while " +
                                     std::to_string(queued >> 20) + " MiB were read ahead for it");
        return Writer::StalledFull;
    }
    return stalled_ ? Writer::Stalled : Writer::Moving;
}

bool SourceFilter::MayHandOver(size_t stream) const {
    // Without the writer's position nothing tells how much its inputs hold.
    return last_written_ != kNoTime && backlog_.MayHandOver(stream);
}

bool SourceFilter::MustWait(REFERENCE_TIME ahead) {
    if (!written_) return false;
    const REFERENCE_TIME written = written_();
    switch (WriterState(written)) {
        case Writer::Stalled:
            return false;
        case Writer::StalledFull:
        case Writer::StalledPaced:
            return true;  // reading further would only fill memory
        case Writer::Moving:
            break;
    }
    const REFERENCE_TIME limit = written + ahead;
    // Read on while any stream still needs data up to the limit: a badly interleaved input
    // (all video first) must reach its audio, whatever that costs in memory.
    for (SourcePin* pin : pins_) {
        if (pin->Finished()) continue;
        const REFERENCE_TIME until = pin->QueuedUntil();
        if (until == kNoTime || until < limit) return false;
    }
    return true;
}

void SourceFilter::DemuxLoop() {
    std::vector<PacketPtr> done;
    size_t packets = 0;
    double bytes = 0;
    try {
        for (;;) {
            // Packets handed back are freed at once (raw video frames are large) ...
            if (has_retired_.exchange(false, std::memory_order_acquire)) {
                {
                    std::lock_guard retired(retired_mutex_);
                    done.swap(retired_);
                }
                done.clear();  // both vectors keep their room
            }
            // ... but the pacing is looked at only every few packets or bytes: each look takes
            // every pin's lock, which the pin threads hold while they hand packets on.
            if (packets >= kPacingEveryPackets || bytes >= kPacingEveryBytes || packets == 0) {
                packets = 0;
                bytes = 0;
                std::unique_lock guard(mutex_);
                // The writer's position is polled: it has no way to call us back.
                const REFERENCE_TIME ahead = ReadAheadWindow();
                const bool waiting = !stopping_ && MustWait(ahead);
                if (last_written_ != kNoTime) backlog_.Written(last_written_);
                if (waiting) {
                    // Not under the lock: a hand-over runs the writer's Receive, which copies
                    // megabytes of raw video or waits for room, and Stop takes the lock.
                    guard.unlock();
                    for (size_t i = 0; i < pins_.size(); ++i) pins_[i]->Flush(MayHandOver(i));
                    guard.lock();
                    const auto began = std::chrono::steady_clock::now();
                    const auto poll = pacing_poll_.Interval();
                    while (!stopping_ && MustWait(ahead / 2)) wake_.wait_for(guard, poll);
                    pacing_poll_.Waited(std::chrono::steady_clock::now() - began);
                }
                if (stopping_) return;
            }
            ++packets;
            MediaPacket packet;
            if (!source_.Read(packet)) break;
            pushed_bytes_ += static_cast<double>(packet.packet->size);
            bytes += static_cast<double>(packet.packet->size);
            if (packet.stop != kNoTime) pushed_until_ = std::max(pushed_until_, packet.stop);
            const size_t stream = packet.stream;
            backlog_.Pushed(stream, packet.start, packet.stop);
            pins_[stream]->Push(std::move(packet), MayHandOver(stream));
        }
    } catch (const std::exception& e) {
        {
            std::lock_guard guard(mutex_);
            error_ = e.what();
        }
        NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
    }
    for (SourcePin* pin : pins_) pin->EndOfInput();
}

}  // namespace avimux

// The remuxer's source filter: one output pin per stream with a queue of its own, fed by one
// demuxing thread that keeps two to four seconds ahead of what has been written. The demuxer hands
// batches to the writer itself while the writer's inputs are far from full (WriterBacklog); beyond
// that each pin delivers on its own thread, which may then wait in the writer's Receive.
// The demuxer waits only while the writer moves on or takes packets: a writer that stands still and
// takes nothing waits for input (audio held until a chunk fills, a position that cannot advance), so
// reading on is the only way out, and no wait can be circular. Should it take nothing however much
// is read ahead, the run ends with an error rather than waiting for ever.
#pragma once

#include <platform/dshow.h>
#include <strmbase/CBaseFilter.h>
#include <strmbase/CBaseOutputPin.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PacketSample.h"
#include "PacketSource.h"
#include "PacingPoll.h"
#include "WriterBacklog.h"
#include "WriterStallTime.h"

namespace avimux {

QARN_DEFINE_GUID(CLSID_AviMuxSource, 0x5b0e3f1a, 0x8c2d, 0x4e61, 0x9a, 0x47, 0x1d, 0x6f, 0x30, 0xc2, 0x58, 0xe4);

class SourceFilter;

class SourcePin final : public CBaseOutputPin, public IMediaSeeking {
public:
    SourcePin(SourceFilter* filter, CCritSec* lock, const StreamFormat& format, HRESULT* phr);
    ~SourcePin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    STDMETHODIMP Notify(IBaseFilter*, Quality) override { return E_NOTIMPL; }

    // IMediaSeeking: the writer asks upstream for the duration and stop position.
    STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
    STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
    STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP GetRate(double* pdRate) override;
    STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

    // Called by the demuxing thread. With `may_hand_over` (the writer cannot block on this input
    // now: WriterBacklog), a full batch is handed to the writer on the calling thread instead of
    // waking the pin's own thread, unless that thread is handing over already.
    void Push(MediaPacket packet, bool may_hand_over);
    void EndOfInput();
    // Hands over what is queued now, batch or not: the demuxer is about to wait.
    void Flush(bool may_hand_over);
    // The stop time of the last packet queued, for pacing; kNoTime while nothing was queued.
    REFERENCE_TIME QueuedUntil();
    bool Finished();
    // How many packets the writer has taken so far.
    unsigned long long Delivered();
    // The bytes queued and not yet taken.
    size_t QueuedBytes();

private:
    void DeliveryLoop();
    // One batch of the queue to the writer; the caller holds deliver_mutex_. Sets `drained` when
    // that emptied the queue of a flush. False when the writer refused it: the pin is finished.
    bool DeliverBatch(bool* drained);
    // All that is queued, on the calling thread; false when the pin's thread is handing over.
    bool DeliverQueued();

    SourceFilter* const filter_;
    const StreamFormat& format_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<MediaPacket> queue_;  // guarded by mutex_
    // One hand-over at a time, so that batches reach the writer in queue order.
    std::mutex deliver_mutex_;
    std::vector<MediaPacket> batch_;     // guarded by deliver_mutex_
    std::vector<IMediaSample*> samples_;  // guarded by deliver_mutex_
    REFERENCE_TIME queued_until_ = kNoTime;  // guarded by mutex_
    bool input_ended_ = false;               // guarded by mutex_
    bool stopping_ = false;                  // guarded by mutex_
    bool finished_ = false;                  // guarded by mutex_: delivery ended or refused
    bool flush_ = false;                     // guarded by mutex_
    unsigned long long delivered_ = 0;       // guarded by mutex_
    size_t queued_bytes_ = 0;                // guarded by mutex_
};

class SourceFilter final : public CBaseFilter, public PacketRetirer {
public:
    SourceFilter(PacketSource& source, HRESULT* phr);
    ~SourceFilter() override;

    int GetPinCount() override { return static_cast<int>(pins_.size()); }
    CBasePin* GetPin(int n) override;

    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;

    // How far the downstream writer has got, for pacing.
    void SetWrittenPosition(std::function<REFERENCE_TIME()> written) { written_ = std::move(written); }
    // A read error of the input, or empty.
    std::string Error();
    REFERENCE_TIME Duration() const { return source_.Duration(); }
    // Wakes the demuxing thread when a stream has ended, so that pacing looks again.
    void Nudge();
    // Delivered packets go back to the demuxing thread: freeing memory on the thread that
    // allocated it keeps the threads from queueing on the allocator's lock.
    void Retire(PacketPtr packet) override;

private:
    void DemuxLoop();
    bool MustWait(REFERENCE_TIME ahead);
    // Whether the demuxing thread may hand packets to the writer's input for `stream` itself.
    bool MayHandOver(size_t stream) const;
    // Whether the writer moves (its position, or the packets it takes), stands still (it waits for
    // input), or stands still although much waits for it. Throws once that has lasted long.
    enum class Writer { Moving, Stalled, StalledPaced, StalledFull };
    Writer WriterState(REFERENCE_TIME written);
    // How far ahead of the writer to read: two seconds, or less for high-rate media.
    REFERENCE_TIME ReadAheadWindow() const;

    CCritSec lock_;
    PacketSource& source_;
    std::vector<SourcePin*> pins_;
    std::function<REFERENCE_TIME()> written_;
    std::thread demux_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;  // guarded by mutex_
    std::string error_;      // guarded by mutex_
    double pushed_bytes_ = 0;            // the demuxing thread's
    REFERENCE_TIME pushed_until_ = 0;    // the demuxing thread's
    REFERENCE_TIME last_written_ = kNoTime;                // the demuxing thread's
    unsigned long long last_delivered_ = 0;                // the demuxing thread's
    std::chrono::steady_clock::time_point last_progress_;  // the demuxing thread's
    std::chrono::steady_clock::time_point last_move_;      // the demuxing thread's: of the position
    WriterStallTime stall_time_;                           // the demuxing thread's
    PacingPoll pacing_poll_;                               // the demuxing thread's
    WriterBacklog backlog_;                                // the demuxing thread's
    bool stalled_ = false;                                 // the demuxing thread's
    int stall_steps_ = 0;                                  // the demuxing thread's: of this stall
    double stall_budget_from_ = 0;                         // the demuxing thread's
    std::chrono::steady_clock::time_point stall_budget_since_;  // the demuxing thread's
    std::mutex retired_mutex_;
    std::vector<PacketPtr> retired_;  // guarded by retired_mutex_
    std::atomic<bool> has_retired_{false};
};

}  // namespace avimux

// The queue half of a muxer input: a bounded FIFO of muxer samples between the upstream
// streaming thread (Receive) and the muxer's worker thread.
#pragma once

#include <muxer/CEMBaseMuxerSynchronizer.h>
#include <muxer/IEMBaseMuxerInputQueue.h>
#include <muxer/IEMBaseMuxerInputQueueControl.h>
#include <platform/dshow.h>
#include <strmbase/CAutoLock.h>
#include <strmbase/CBaseInputPin.h>
#include <strmbase/CCritSec.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

inline constexpr ULONG EM_DEFAULT_SAMPLE_LIMIT = 2048;
inline constexpr ULONG EM_DEFAULT_BYTE_LIMIT = 0x1800000;

class CEMBaseMuxerInputQueue : public CBaseInputPin,
                               public IEMBaseMuxerInputQueue,
                               public IEMBaseMuxerInputQueueControl {
public:
    CEMBaseMuxerInputQueue(CBaseFilter* filter, CCritSec* filterLock, LPCWSTR name, HRESULT* phr);
    ~CEMBaseMuxerInputQueue() override;

    // Convert one media sample (directly or through the synchronizer) and append the result.
    virtual HRESULT AddMediaSample(IMediaSample* mediaSample);
    virtual CEMBaseMuxerSynchronizer* CreateDefaultSynchronizer();
    virtual const AM_MEDIA_TYPE* GetConnectionMediaType() = 0;
    // Installs synchronizer (owned from here on, even on failure) or re-inits the installed one.
    virtual HRESULT SetSynchronizer(REFERENCE_TIME chunkDuration, CEMBaseMuxerSynchronizer* synchronizer);
    // Also IEMSourceStream operations of the pin, hence the COM calling convention.
    STDMETHOD_(LONG, GetStreamId)() PURE;
    STDMETHOD_(const AM_MEDIA_TYPE*, GetMediaType)() PURE;
    using CBasePin::GetMediaType;
    virtual HRESULT CreateSample(IEMBaseMuxerSample** out, IMediaSample* mediaSample);

    // IEMBaseMuxerInputQueue (worker side).
    HRESULT GetSample(IEMBaseMuxerSample** sample) override;
    HRESULT PeekSampleTimes(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    bool IsEndOfStream() override;
    ULONG GetQueuedAmount() override;
    LONG GetLimitMode() override;
    bool WaitForSample(DWORD timeoutMs) override;
    bool IsNextSampleSyncPoint() override;

    // IEMBaseMuxerInputQueueControl.
    HRESULT SetQueueLimit(ULONG value, LONG mode) override;
    HRESULT GetQueueLimit(ULONG* value, LONG* mode) override;

    // Producer side and state changes, called by the pin.
    // The body of Receive; the caller holds the state lock. May block on a full queue.
    HRESULT QueueMediaSample(IMediaSample* mediaSample);
    // The body of ReceiveMultiple: as QueueMediaSample for each sample in turn, but the results
    // are appended together and the worker is woken once, not once per sample. Flow control is
    // the same per sample: before one that would take the queue over its limit, what is ready is
    // appended and the call waits once. The caller holds the state lock.
    HRESULT QueueMediaSamples(IMediaSample** samples, LONG count, LONG* processed);
    void ResetQueue();         // activation
    void AbortQueue();         // deactivation: releases a blocked Receive and a waiting worker
    void SignalEndOfStream();  // caller holds the state lock
    bool IsStopped();

    CCritSec* StateLock() { return &m_stateLock; }
    CEMBaseMuxerSynchronizer* GetSynchronizer() const { return m_synchronizer.get(); }

private:
    HRESULT AppendLocked(IEMBaseMuxerSample* sample);  // queue lock held; takes a reference
    // Appends every entry (queue lock held) and signals once; S_FALSE when some were dropped.
    HRESULT AppendBatchLocked(EMMuxerSampleList& ready);
    bool OverLimitLocked(size_t pendingSamples, ULONG pendingBytes) const;
    void ReleaseAllLocked();
    void SignalSampleLocked();
    void SignalSpaceLocked();

    // Guards the FIFO, queued bytes, limits, the two signals and the end-of-stream flag.
    std::mutex m_queueLock;
    std::condition_variable m_changed;
    std::deque<IEMBaseMuxerSample*> m_fifo;         // guarded by m_queueLock
    ULONG m_sampleLimit = EM_DEFAULT_SAMPLE_LIMIT;  // guarded by m_queueLock
    ULONG m_byteLimit = EM_DEFAULT_BYTE_LIMIT;      // guarded by m_queueLock
    ULONG m_queuedBytes = 0;                        // guarded by m_queueLock
    // Auto-reset signals, each consumed by the one wait it satisfies.
    bool m_sampleSignal = false;  // guarded by m_queueLock
    bool m_spaceSignal = false;   // guarded by m_queueLock
    // Written under a lock, read without one by the worker.
    std::atomic<bool> m_endOfStream{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<LONG> m_limitMode{EMQueueLimitBySamples};
    std::unique_ptr<CEMBaseMuxerSynchronizer> m_synchronizer;
    // Scratch lists of QueueMediaSamples, guarded by the state lock its caller holds.
    EMMuxerSampleList m_batchReady;
    EMMuxerSampleList m_batchCut;

protected:
    // Serialises Receive, end of stream, activation, limit changes and the segment data.
    CCritSec m_stateLock;
};

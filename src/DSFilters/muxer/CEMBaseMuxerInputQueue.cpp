/*
 * Keeps copies of incoming media samples in a first-in, first-out queue between the upstream
 * thread that delivers them and the worker that takes them out. Delivery waits while the queue is
 * over its limit, then copies the sample as it is or lets the synchronizer cut it into chunks, and
 * appends the result. Appending and taking raise a sample signal and a space signal, which share
 * one condition variable. m_stateLock serialises delivery and setup and is taken before
 * m_queueLock, which guards the list, the byte count and the signals. After AbortQueue, samples
 * are refused until ResetQueue is called.
 */
#include <muxer/CEMBaseMuxerInputQueue.h>
#include <muxer/CEMBaseMuxerInputSample.h>
#include <muxer/CEMMuxerAudioSynchronizer.h>
#include <platform/result.h>

#include <chrono>
#include <new>

CEMBaseMuxerInputQueue::CEMBaseMuxerInputQueue(CBaseFilter* filter, CCritSec* filterLock, LPCWSTR name,
                                               HRESULT* phr)
    : CBaseInputPin(WSTR("CEMBaseMuxerInputPin"), filter, filterLock, phr, name) {}

CEMBaseMuxerInputQueue::~CEMBaseMuxerInputQueue() {
    m_synchronizer.reset();
    // m_fifo holds plain pointers that each own a reference, so destroying the container alone
    // would leak the samples.
    std::lock_guard<std::mutex> lock(m_queueLock);
    ReleaseAllLocked();
}

// The caller must hold m_queueLock. The byte count is reset together with the list, because the
// byte limit is judged by it alone.
void CEMBaseMuxerInputQueue::ReleaseAllLocked() {
    for (IEMBaseMuxerSample* s : m_fifo) {
        if (s) s->Release();
    }
    m_fifo.clear();
    m_queuedBytes = 0;
}

void CEMBaseMuxerInputQueue::SignalSampleLocked() {
    m_sampleSignal = true;
    // Threads waiting for a sample and threads waiting for space sleep on the same condition
    // variable, so all are woken; waking just one could pick a thread whose condition has not
    // changed.
    m_changed.notify_all();
}

void CEMBaseMuxerInputQueue::SignalSpaceLocked() {
    m_spaceSignal = true;
    m_changed.notify_all();
}

// Adds one sample under m_queueLock, which the caller holds. S_FALSE means that the sample was not
// queued and that its reference count is unchanged.
HRESULT CEMBaseMuxerInputQueue::AppendLocked(IEMBaseMuxerSample* sample) {
    // The copy is made outside the queue lock: a deactivation that emptied the queue meanwhile
    // must not find this sample there afterwards (the worker would write it past the discarded ones).
    if (m_stopped.load()) return S_FALSE;
    try {
        m_fifo.push_back(sample);
    } catch (const std::bad_alloc&) {
        return S_FALSE;
    }
    // The queue takes its own reference only after push_back has succeeded, so a failed allocation
    // leaves nothing to undo. GetSample later passes this reference on to its caller.
    sample->AddRef();
    m_queuedBytes += static_cast<ULONG>(sample->GetActualDataLength());
    SignalSampleLocked();
    return S_OK;
}

// Publishes a whole batch under one hold of the lock and with one signal. ready is emptied on
// every path, which drops the batch's references; the queue keeps its own for what it took.
HRESULT CEMBaseMuxerInputQueue::AppendBatchLocked(EMMuxerSampleList& ready) {
    HRESULT hr = S_OK;
    if (m_stopped.load()) hr = S_FALSE;
    for (size_t i = 0; i < ready.size() && hr == S_OK; ++i) {
        try {
            m_fifo.push_back(ready[i].get());
        } catch (const std::bad_alloc&) {
            hr = S_FALSE;
            break;
        }
        ready[i]->AddRef();
        m_queuedBytes += static_cast<ULONG>(ready[i]->GetActualDataLength());
    }
    if (!ready.empty() && hr == S_OK) SignalSampleLocked();
    ready.clear();
    return hr;
}

// Pending amounts are samples prepared but not yet queued. The comparison is strict, so a limit of
// 3 lets a fourth sample in: with 3 queued, 3 > 3 is false, and only at 4 does the next delivery
// wait. With any other mode there is no limit.
bool CEMBaseMuxerInputQueue::OverLimitLocked(size_t pendingSamples, ULONG pendingBytes) const {
    const LONG mode = m_limitMode.load();
    return (mode == EMQueueLimitBySamples && m_fifo.size() + pendingSamples > m_sampleLimit) ||
           (mode == EMQueueLimitByBytes && m_queuedBytes + pendingBytes > m_byteLimit);
}

CEMBaseMuxerSynchronizer* CEMBaseMuxerInputQueue::CreateDefaultSynchronizer() {
    // nothrow makes an allocation failure a null pointer, which SetSynchronizer turns into
    // E_OUTOFMEMORY.
    return new (std::nothrow) CEMMuxerAudioSynchronizer();
}

HRESULT CEMBaseMuxerInputQueue::CreateSample(IEMBaseMuxerSample** out, IMediaSample* mediaSample) {
    const AM_MEDIA_TYPE* mt = GetMediaType();
    const GUID major = mt ? mt->majortype : GUID_NULL;
    const HRESULT hr =
        CreateSampleFromMediaSample(mediaSample, out, GetStreamId(), &major, m_endOfStream.load());
    return FAILED(hr) ? E_FAIL : hr;
}

// Appends what one media sample yields, without looking at the limit; QueueMediaSample has done
// the waiting before. Without a synchronizer that is one copy, with one it is whatever list
// Process fills, possibly nothing.
HRESULT CEMBaseMuxerInputQueue::AddMediaSample(IMediaSample* mediaSample) {
    if (!mediaSample) return E_POINTER;
    if (m_stopped.load()) return S_FALSE;

    if (!m_synchronizer) {
        // The copy is made before the queue lock is taken: the worker never waits for a memcpy.
        qarn::com_ptr<IEMBaseMuxerSample> sample;
        RETURN_IF_FAILED(CreateSample(sample.put(), mediaSample));
        if (!sample || !sample->HasData()) return S_FALSE;
        std::lock_guard<std::mutex> lock(m_queueLock);
        return AppendLocked(sample.get());
    }

    const AM_MEDIA_TYPE* mt = GetMediaType();
    const GUID major = mt ? mt->majortype : GUID_NULL;
    EMMuxerSampleList list;
    RETURN_IF_FAILED(m_synchronizer->Process(list, mediaSample, GetStreamId(), &major));
    for (const auto& sample : list) {
        // The lock is taken anew for each chunk, so the worker can take the first ones while the
        // rest are being appended. If the queue stops half way, the remaining chunks are released
        // with the list.
        std::lock_guard<std::mutex> lock(m_queueLock);
        if (!sample) return E_FAIL;
        // An empty chunk keeps its place: it stands for a round without audio (a chunk duration
        // shorter than one compressed frame), so that the rounds stay in step.
        if (AppendLocked(sample.get()) != S_OK) return S_FALSE;
    }
    return S_OK;
}

// Must be called with m_stateLock held, as Receive does: the wait, the synchronizer and the order
// of samples rely on there being one delivery at a time.
HRESULT CEMBaseMuxerInputQueue::QueueMediaSample(IMediaSample* mediaSample) {
    if (!mediaSample) return E_POINTER;
    if (m_stopped.load()) return S_FALSE;
    {
        // The level check, the reset of the space signal and the wait happen under one lock, so a
        // sample taken in between counts as the awaited removal.
        std::unique_lock<std::mutex> lock(m_queueLock);
        if (OverLimitLocked(0, 0) && !m_stopped.load()) {
            m_spaceSignal = false;
            // The wait releases m_queueLock, so GetSample can get in and raise the signal. One
            // removal ends it and the level is not measured again: with a byte limit of 1000 and
            // 1500 queued, taking 200 leaves 1300, and the waiting sample still goes in.
            m_changed.wait(lock, [&] { return m_spaceSignal || m_stopped.load(); });
            m_spaceSignal = false;
        }
    }
    // The wait also ends when the queue is aborted, so the flag is read again before any copying.
    if (m_stopped.load()) return S_FALSE;
    const HRESULT hr = AddMediaSample(mediaSample);
    // AddMediaSample answers S_FALSE for a sample without data. Upstream would read S_FALSE from
    // Receive as a request to stop sending, so it becomes S_OK.
    return FAILED(hr) ? hr : S_OK;
}

// Handles a batch like repeated Receive calls but collects the results in ready and publishes them
// together, which saves a lock and a wake-up for each sample. The caller must hold m_stateLock,
// since the two lists are members. processed counts input samples that were handled, including
// those that yielded nothing to queue.
HRESULT CEMBaseMuxerInputQueue::QueueMediaSamples(IMediaSample** samples, LONG count, LONG* processed) {
    if (!samples || !processed) return E_POINTER;
    *processed = 0;
    const AM_MEDIA_TYPE* mt = GetMediaType();
    const GUID major = mt ? mt->majortype : GUID_NULL;
    // Kept between calls (the state lock serialises them), so that a batch allocates nothing.
    EMMuxerSampleList& ready = m_batchReady;
    EMMuxerSampleList& list = m_batchCut;
    ready.clear();
    ULONG readyBytes = 0;
    auto publish = [&] {
        std::lock_guard<std::mutex> lock(m_queueLock);
        // AppendBatchLocked empties ready, so the byte count that goes with it starts again from
        // zero.
        readyBytes = 0;
        return AppendBatchLocked(ready);
    };
    HRESULT result = S_OK;
    for (LONG i = 0; i < count; ++i) {
        IMediaSample* mediaSample = samples[i];
        if (!mediaSample) {
            result = E_POINTER;
            break;
        }
        if (mediaSample->GetActualDataLength() > mediaSample->GetSize()) {
            result = E_FAIL;
            break;
        }
        if (m_stopped.load()) {
            result = S_FALSE;
            break;
        }
        bool over;
        {
            std::lock_guard<std::mutex> lock(m_queueLock);
            // Samples in ready count as if they were queued already; otherwise a large batch could
            // pass the limit unnoticed.
            over = OverLimitLocked(ready.size(), readyBytes);
        }
        // The worker cannot see samples in ready, so waiting without publishing them could mean
        // waiting for a removal from an empty queue. With a limit of 3, one sample queued and
        // three ready, 4 > 3 holds: publishing makes four in the queue, and the wait starts unless
        // the worker has taken one by then.
        if (over) {
            // What is ready goes first; then the wait and its level check are Receive's.
            if (publish() != S_OK) {
                result = S_FALSE;
                break;
            }
            std::unique_lock<std::mutex> lock(m_queueLock);
            if (OverLimitLocked(0, 0) && !m_stopped.load()) {
                m_spaceSignal = false;
                m_changed.wait(lock, [&] { return m_spaceSignal || m_stopped.load(); });
                m_spaceSignal = false;
            }
        }
        // An abort during the wait lands here, before the sample is copied or given to the
        // synchronizer.
        if (m_stopped.load()) {
            result = S_FALSE;
            break;
        }
        if (!m_synchronizer) {
            qarn::com_ptr<IEMBaseMuxerSample> sample;
            const HRESULT hr = CreateSample(sample.put(), mediaSample);
            if (FAILED(hr)) {
                result = hr;
                break;
            }
            if (sample && sample->HasData()) {
                readyBytes += static_cast<ULONG>(sample->GetActualDataLength());
                ready.push_back(std::move(sample));
            }
        } else {
            list.clear();
            const HRESULT hr = m_synchronizer->Process(list, mediaSample, GetStreamId(), &major);
            if (FAILED(hr)) {
                result = hr;
                break;
            }
            bool nullEntry = false;
            for (auto& sample : list) {
                // A null entry fails the whole input sample, which is then not counted in
                // processed, though chunks moved to ready before it are still published.
                if (!sample) {
                    nullEntry = true;
                    break;
                }
                if (!sample->HasData()) continue;
                readyBytes += static_cast<ULONG>(sample->GetActualDataLength());
                ready.push_back(std::move(sample));
            }
            if (nullEntry) {
                result = E_FAIL;
                break;
            }
        }
        ++*processed;
    }
    // Runs after a break as well, so what was prepared before a bad sample is not lost. For two
    // good samples followed by a null pointer, both are queued, processed is 2 and the result is
    // E_POINTER.
    const HRESULT appended = publish();
    list.clear();
    // An earlier error is kept; a refused append only replaces S_OK.
    if (result == S_OK && appended != S_OK) result = S_FALSE;
    return result;
}

// Takes ownership of a synchronizer that is passed in. With null, the present one is initialised
// again, or a default is created if the connection is audio; other streams go without one and
// their samples are queued whole. The state lock keeps this from happening in the middle of a
// Process call.
HRESULT CEMBaseMuxerInputQueue::SetSynchronizer(REFERENCE_TIME chunkDuration,
                                                CEMBaseMuxerSynchronizer* synchronizer) {
    CAutoLock state(&m_stateLock);
    const AM_MEDIA_TYPE* mt = GetConnectionMediaType();
    if (synchronizer) {
        m_synchronizer.reset(synchronizer);
        return m_synchronizer->Init(mt, chunkDuration);
    }
    if (m_synchronizer) return m_synchronizer->Init(mt, chunkDuration);
    if (mt && mt->majortype == MEDIATYPE_Audio) {
        CEMBaseMuxerSynchronizer* created = CreateDefaultSynchronizer();
        if (!created) return E_OUTOFMEMORY;
        m_synchronizer.reset(created);
        return m_synchronizer->Init(mt, chunkDuration);
    }
    return S_OK;
}

// Hands the queue's reference to the caller, who must release it. *sample must be null or a valid
// sample on entry: an old one is released, but only when there is a new one to give, so an empty
// queue leaves it untouched.
HRESULT CEMBaseMuxerInputQueue::GetSample(IEMBaseMuxerSample** sample) {
    if (!sample) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_fifo.empty()) return E_ACCESSDENIED;
    if (*sample) {
        (*sample)->Release();
        *sample = nullptr;
    }
    IEMBaseMuxerSample* taken = m_fifo.front();
    m_fifo.pop_front();
    // With samples left the signal stays up, since it stands for a queue that is not empty.
    if (m_fifo.empty()) m_sampleSignal = false;
    SignalSpaceLocked();
    if (!taken) return E_FAIL;
    m_queuedBytes -= static_cast<ULONG>(taken->GetActualDataLength());
    *sample = taken;
    return S_OK;
}

// Looks at the head without removing it or adding a reference. The result is the sample's own time
// status, so success codes other than S_OK may come back; E_ACCESSDENIED stands for an empty
// queue.
HRESULT CEMBaseMuxerInputQueue::PeekSampleTimes(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_fifo.empty() || !m_fifo.front()) return E_ACCESSDENIED;
    IEMBaseMuxerSample* s = m_fifo.front();
    if (start) *start = s->GetStartTime();
    if (stop) *stop = s->GetStopTime();
    return s->GetTimeStatus();
}

bool CEMBaseMuxerInputQueue::IsEndOfStream() {
    return m_endOfStream.load();
}

ULONG CEMBaseMuxerInputQueue::GetQueuedAmount() {
    std::lock_guard<std::mutex> lock(m_queueLock);
    switch (m_limitMode.load()) {
        case EMQueueLimitBySamples:
            return static_cast<ULONG>(m_fifo.size());
        case EMQueueLimitByBytes:
            if (m_fifo.empty()) m_queuedBytes = 0;
            return m_queuedBytes;
        default:
            // Without a limit the answer is 0 even when samples are queued, so it cannot serve as
            // a test for an empty queue.
            return 0;
    }
}

LONG CEMBaseMuxerInputQueue::GetLimitMode() {
    return m_limitMode.load();
}

// Returns false only on timeout. True can also mean end of stream or stop, so the caller must
// still expect E_ACCESSDENIED from GetSample.
bool CEMBaseMuxerInputQueue::WaitForSample(DWORD timeoutMs) {
    if (m_endOfStream.load() || m_stopped.load()) return true;
    std::unique_lock<std::mutex> lock(m_queueLock);
    // A queued sample counts even when the signal was taken already: an empty round chunk adds no
    // bytes, so a queue limited by bytes reports nothing queued while it holds one.
    auto ready = [&] {
        return m_sampleSignal || !m_fifo.empty() || m_endOfStream.load() || m_stopped.load();
    };
    bool satisfied;
    if (timeoutMs == INFINITE) {
        m_changed.wait(lock, ready);
        satisfied = true;
    } else {
        satisfied = m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    // Lowering the signal loses nothing, because the condition also looks at the list itself.
    m_sampleSignal = false;
    return satisfied;
}

bool CEMBaseMuxerInputQueue::IsNextSampleSyncPoint() {
    std::lock_guard<std::mutex> lock(m_queueLock);
    return !m_fifo.empty() && m_fifo.front() && m_fifo.front()->IsSyncPoint();
}

// Holds the state lock, so a limit never changes under a delivery that is waiting on it. A mode
// that is neither samples nor bytes removes the limit and is answered with S_FALSE.
HRESULT CEMBaseMuxerInputQueue::SetQueueLimit(ULONG value, LONG mode) {
    CAutoLock state(&m_stateLock);
    if (m_stopped.load()) return E_ACCESSDENIED;
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_limitMode.store(mode);
    if (mode == EMQueueLimitBySamples) {
        m_sampleLimit = value;
    } else if (mode == EMQueueLimitByBytes) {
        m_byteLimit = value;
    } else {
        m_sampleLimit = 0;
        m_byteLimit = 0;
        return S_FALSE;
    }
    return S_OK;
}

HRESULT CEMBaseMuxerInputQueue::GetQueueLimit(ULONG* value, LONG* mode) {
    std::lock_guard<std::mutex> lock(m_queueLock);
    const LONG current = m_limitMode.load();
    // When no limit is in force *value is left as it was, so the caller should look at the mode
    // first.
    if (value) {
        if (current == EMQueueLimitBySamples) *value = m_sampleLimit;
        if (current == EMQueueLimitByBytes) *value = m_byteLimit;
    }
    if (mode) *mode = current;
    return S_OK;
}

// Reopens the queue for a new run. The state lock comes first, as elsewhere; the flags and signals
// are lowered together with the emptying, so no waiter acts on a signal from the last run.
void CEMBaseMuxerInputQueue::ResetQueue() {
    CAutoLock state(&m_stateLock);
    std::lock_guard<std::mutex> lock(m_queueLock);
    ReleaseAllLocked();
    m_endOfStream.store(false);
    m_stopped.store(false);
    m_sampleSignal = false;
    m_spaceSignal = false;
}

void CEMBaseMuxerInputQueue::AbortQueue() {
    // No state lock: a Receive blocked on a full queue holds it.
    m_stopped.store(true);
    // The flag is set before this lock is taken, and AppendLocked tests it under the same lock. A
    // sample is thus either appended earlier and released below, or refused; none can stay behind
    // in the stopped queue.
    std::lock_guard<std::mutex> lock(m_queueLock);
    SignalSpaceLocked();
    SignalSampleLocked();
    ReleaseAllLocked();
}

// Called with m_stateLock held, so that Finish cannot overlap a Process call. It runs before the
// queue lock is taken, so the worker is not held up by it.
void CEMBaseMuxerInputQueue::SignalEndOfStream() {
    // What the synchronizer still holds (the last round of whole frames) comes before the end.
    EMMuxerSampleList rest;
    if (m_synchronizer) {
        const AM_MEDIA_TYPE* mt = GetMediaType();
        const GUID major = mt ? mt->majortype : GUID_NULL;
        (void)m_synchronizer->Finish(rest, GetStreamId(), &major);
    }
    std::lock_guard<std::mutex> lock(m_queueLock);
    for (const auto& sample : rest)
        if (sample && !m_stopped.load()) (void)AppendLocked(sample.get());
    // Set after the remaining samples are in the list: a worker that sees the end of stream, even
    // without the lock, finds them already queued.
    m_endOfStream.store(true);
    SignalSampleLocked();
    SignalSpaceLocked();
}

bool CEMBaseMuxerInputQueue::IsStopped() {
    CAutoLock state(&m_stateLock);
    return m_stopped.load();
}

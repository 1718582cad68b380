// The worker's view of an input queue. A plain abstract class: reached by cast from the pin.
#pragma once

#include <muxer/IEMBaseMuxerSample.h>

class IEMBaseMuxerInputQueue {
public:
    // Takes the oldest sample (the reference passes to the caller); E_ACCESSDENIED when empty.
    virtual HRESULT GetSample(IEMBaseMuxerSample** sample) = 0;
    // Times of the oldest sample; returns its time status, E_ACCESSDENIED when empty.
    virtual HRESULT PeekSampleTimes(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
    virtual bool IsEndOfStream() = 0;
    // Samples (limit mode 1) or bytes (mode 2) queued; 0 in any other mode.
    virtual ULONG GetQueuedAmount() = 0;
    virtual LONG GetLimitMode() = 0;
    // True at once after end of stream or deactivation; else waits for a new sample.
    virtual bool WaitForSample(DWORD timeoutMs) = 0;
    virtual bool IsNextSampleSyncPoint() = 0;

protected:
    ~IEMBaseMuxerInputQueue() = default;
};

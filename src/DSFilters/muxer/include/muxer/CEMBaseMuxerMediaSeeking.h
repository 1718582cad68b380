// IMediaSeeking of the muxer filter: how far the worker has written, and the stop position and
// duration of the upstream filters.
#pragma once

#include <platform/dshow.h>
#include <strmbase/streams.h>

#include <atomic>

class CEMBaseMuxerFilter;

class CEMBaseMuxerMediaSeeking : public IMediaSeeking {
public:
    explicit CEMBaseMuxerMediaSeeking(CEMBaseMuxerFilter* owner);
    CEMBaseMuxerMediaSeeking(const CEMBaseMuxerMediaSeeking&) = delete;
    CEMBaseMuxerMediaSeeking& operator=(const CEMBaseMuxerMediaSeeking&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetCapabilities(DWORD* capabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD* capabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* format) override;
    STDMETHODIMP QueryPreferredFormat(GUID* format) override;
    STDMETHODIMP GetTimeFormat(GUID* format) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
    STDMETHODIMP SetTimeFormat(const GUID* format) override;
    STDMETHODIMP GetDuration(LONGLONG* duration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                   const GUID* sourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                              DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
    STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double* rate) override;
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

    virtual ~CEMBaseMuxerMediaSeeking();

    // Recomputes the stop position from the upstream filters; called when an input connects.
    virtual HRESULT UpdateStopPosition();

    // The worker's position: ignored when not set or past the stop position.
    void SetCurrentPosition(REFERENCE_TIME time);
    // At worker start: back to 0 when a stop position is known.
    void ResetCurrentPosition();
    REFERENCE_TIME StopPosition() const { return m_stopPosition.load(); }

private:
    template <typename F>
    void ForEachUpstreamSeeking(F&& f);

    CEMBaseMuxerFilter* m_owner;
    REFERENCE_TIME m_currentPosition = 0;  // guarded by m_seekingLock
    std::atomic<REFERENCE_TIME> m_stopPosition{0};
    CCritSec m_seekingLock;
};

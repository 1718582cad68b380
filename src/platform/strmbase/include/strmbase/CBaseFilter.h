// The common part of every filter: state, clock, graph membership, name and pin enumeration.
// State changes run under the filter lock given at construction, which the pins share.
#pragma once

#include <platform/dshow.h>
#include <strmbase/CCritSec.h>
#include <strmbase/CRefTime.h>
#include <strmbase/CUnknown.h>
#include <strmbase/FilterSetup.h>

#include <atomic>

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
    friend class CBasePin;

public:
    CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid);
    CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    // IBaseFilter, IMediaFilter, IPersist and IAMovieSetup.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist
    STDMETHODIMP GetClassID(CLSID* pClsID) override;

    // IMediaFilter. Stop calls Inactive, Pause (from stopped) Active and Run each connected pin's Run.
    STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
    // Keeps the graph and its event sink without references: the graph owns the filter.
    STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

    // IAMovieSetup: registers through IFilterMapper with GetSetupData.
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;

    // The pins, counted from 0. GetPin returns no reference.
    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;

    // Stream time of the running filter: clock time minus the start time; VFW_E_NO_CLOCK without one.
    virtual HRESULT StreamTime(CRefTime& rtStream);

    // Lock-free, for streaming threads: a Receive must never wait for the lock a Stop holds.
    BOOL IsActive() const { return m_State.load() != State_Stopped; }
    BOOL IsStopped() const { return m_State.load() == State_Stopped; }

    // Sends an event to the graph; EC_COMPLETE carries this filter as its second parameter.
    // E_NOTIMPL when the filter is not in a graph.
    HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);

    IFilterGraph* GetFilterGraph() { return m_pGraph; }
    // Asks the graph to reconnect pPin, with pmt when the graph offers IFilterGraph2.
    HRESULT ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt);

    // Pin enumerators see a change of this version as a change of the pin set.
    virtual LONG GetPinVersion();
    void IncrementPinVersion();

    // Registration data for IAMovieSetup; none by default.
    virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

protected:
    // Written under *m_pLock; streaming threads read it without the lock (IsStopped).
    std::atomic<FILTER_STATE> m_State{State_Stopped};
    IReferenceClock* m_pClock = nullptr;  // guarded by *m_pLock; holds a reference
    CRefTime m_tStart;                    // guarded by *m_pLock
    CLSID m_clsid;
    CCritSec* const m_pLock;
    WCHAR* m_pName = nullptr;                        // guarded by *m_pLock
    IFilterGraph* m_pGraph = nullptr;                // no reference
    std::atomic<IMediaEventSink*> m_pSink{nullptr};  // no reference; read by streaming threads
    std::atomic<LONG> m_PinVersion{1};
};

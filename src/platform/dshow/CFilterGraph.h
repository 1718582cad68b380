// The filter graph manager: filters and connections, state changes, events, the clock and seeking.
#pragma once

#include <platform/comptr.h>
#include <platform/dshow.h>
#include <platform/handles.h>
#include <platform/ref_counted.h>
#include <platform/wtext.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "GraphEventQueue.h"

namespace qarn::posix::dshow {

// graph_lock_ serialises the application's calls (membership, connections, state, seeking); the
// event queue has a lock of its own.
class CFilterGraph final : public RefCounted<IGraphBuilder, IMediaControl, IMediaEventEx, IMediaEventSink,
                                             IMediaFilter, IMediaSeeking> {
public:
    // The COM creation entry: no aggregation.
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

    CFilterGraph(const CFilterGraph&) = delete;
    CFilterGraph& operator=(const CFilterGraph&) = delete;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;

    // IFilterGraph
    STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
    STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override;
    STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override;
    STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
    STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Reconnect(IPin* ppin) override;
    STDMETHODIMP Disconnect(IPin* ppin) override;
    STDMETHODIMP SetDefaultSyncSource() override;

    // IGraphBuilder
    STDMETHODIMP Connect(IPin* ppinOut, IPin* ppinIn) override;
    STDMETHODIMP Render(IPin* ppinOut) override;
    STDMETHODIMP RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) override;
    STDMETHODIMP AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName,
                                 IBaseFilter** ppFilter) override;
    STDMETHODIMP SetLogFile(DWORD_PTR hFile) override;
    STDMETHODIMP Abort() override;
    STDMETHODIMP ShouldOperationContinue() override;

    // IDispatch (of IMediaControl and IMediaEventEx): no type information.
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                               DISPID* rgDispId) override;
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    // IMediaControl (Stop and Pause are shared with IMediaFilter)
    STDMETHODIMP Run() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP GetState(LONG msTimeout, OAFilterState* pfs) override;
    STDMETHODIMP RenderFile(BSTR strFilename) override;
    STDMETHODIMP AddSourceFilter(BSTR strFilename, IDispatch** ppUnk) override;
    STDMETHODIMP get_FilterCollection(IDispatch** ppUnk) override;
    STDMETHODIMP get_RegFilterCollection(IDispatch** ppUnk) override;
    STDMETHODIMP StopWhenReady() override;

    // IMediaEvent, IMediaEventEx
    STDMETHODIMP GetEventHandle(OAEVENT* hEvent) override;
    STDMETHODIMP GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) override;
    STDMETHODIMP WaitForCompletion(LONG msTimeout, LONG* pEvCode) override;
    STDMETHODIMP CancelDefaultHandling(LONG lEvCode) override;
    STDMETHODIMP RestoreDefaultHandling(LONG lEvCode) override;
    STDMETHODIMP FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) override;
    STDMETHODIMP SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) override;
    STDMETHODIMP SetNotifyFlags(LONG lNoNotifyFlags) override;
    STDMETHODIMP GetNotifyFlags(LONG* lplNoNotifyFlags) override;

    // IMediaEventSink
    STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

    // IPersist, IMediaFilter
    STDMETHODIMP GetClassID(CLSID* pClassID) override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

    // IMediaSeeking: positions come from the renderers (the slowest one is the graph's position).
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
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                              DWORD dwStopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP GetRate(double* pdRate) override;
    STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

private:
    struct Member {
        com_ptr<IBaseFilter> filter;
        wstring name;
    };
    CFilterGraph();
    ~CFilterGraph();

    // All under graph_lock_.
    Member* Find(IBaseFilter* filter);
    bool InGraph(IPin* pin);
    wstring UniqueName(LPCWSTR wanted, bool* renamed);
    std::vector<com_ptr<IBaseFilter>> DownstreamFirst();
    std::vector<com_ptr<IBaseFilter>> Renderers();
    LONG CountRendererInputs();
    HRESULT EnsureClock();
    HRESULT PauseFilters();
    HRESULT StopFilters();
    HRESULT RunFilters(REFERENCE_TIME start);
    HRESULT PauseLocked();
    HRESULT RunLocked(const REFERENCE_TIME* start);
    HRESULT StopLocked();
    HRESULT SetSyncSourceLocked(IReferenceClock* clock);
    HRESULT GetStateLocked(DWORD timeout, FILTER_STATE* state);
    HRESULT RemoveLocked(size_t index);
    // Both pins in this graph, the graph stopped, an output and an input; under graph_lock_.
    HRESULT CheckConnectable(IPin* out, IPin* in);
    HRESULT ConnectWithTypes(IPin* out, IPin* in, IEnumMediaTypes* types, bool* tried);
    template <typename F>
    HRESULT ForRenderersSeeking(F&& f);
    // One time of all renderers through `get`: the latest (or, with latest false, the earliest).
    HRESULT CombineRenderersTime(HRESULT (STDMETHODCALLTYPE IMediaSeeking::*get)(LONGLONG*), bool latest,
                                 LONGLONG* out);

    std::recursive_mutex graph_lock_;
    std::vector<Member> members_;                     // guarded by graph_lock_; order of addition
    std::atomic<FILTER_STATE> state_{State_Stopped};  // written under graph_lock_
    com_ptr<IReferenceClock> clock_;                  // guarded by graph_lock_
    bool clock_chosen_ = false;                       // guarded by graph_lock_: SetSyncSource was called
    REFERENCE_TIME start_time_ = 0;                   // guarded by graph_lock_: stream time 0 on the clock
    REFERENCE_TIME pause_time_ = 0;                   // guarded by graph_lock_: clock time of the last pause
    bool paused_from_run_ = false;                    // guarded by graph_lock_
    GUID time_format_ = TIME_FORMAT_MEDIA_TIME;       // guarded by graph_lock_

    GraphEventQueue events_;
};

}  // namespace qarn::posix::dshow

// The graph manager's IMediaSeeking, answered by its renderers.
#include "CFilterGraph.h"

#include <platform/result.h>

#include <algorithm>

namespace qarn::posix::dshow {

// Answers the graph's seeking calls by asking each renderer that exposes IMediaSeeking and merging
// the replies: capabilities are intersected, times reduced to a maximum or minimum, and seeks and
// rates sent to all of them. The helper below does the walk and reports only whether a seekable
// renderer exists, S_OK or E_NOTIMPL, so its callbacks must record their own failures in captured
// variables. Its callers take graph_lock_ first and hold it while the renderers are called. Time
// formats are handled without the renderers, since media time is the only one accepted.
template <typename F>
HRESULT CFilterGraph::ForRenderersSeeking(F&& f) {
    bool any = false;
    for (const auto& filter : Renderers()) {
        com_ptr<IMediaSeeking> seeking;
        if (FAILED(filter->QueryInterface(IID_IMediaSeeking, seeking.put_void())) || !seeking) continue;
        any = true;
        f(seeking.get());
    }
    return any ? S_OK : E_NOTIMPL;
}

STDMETHODIMP CFilterGraph::GetCapabilities(DWORD* pCapabilities) {
    if (!pCapabilities) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(graph_lock_);
    // Starts with all bits set so that each AND can only clear some: renderers reporting 0x7 and
    // 0x5 give 0x5. If every query fails, the untouched mask would claim everything, hence the
    // separate answered flag, which turns that case into 0.
    DWORD caps = ~DWORD{0};
    bool answered = false;
    RETURN_IF_FAILED(ForRenderersSeeking([&](IMediaSeeking* s) {
        DWORD c = 0;
        if (SUCCEEDED(s->GetCapabilities(&c))) {
            caps &= c;
            answered = true;
        }
    }));
    *pCapabilities = answered ? caps : 0;
    return S_OK;
}

STDMETHODIMP CFilterGraph::CheckCapabilities(DWORD* pCapabilities) {
    if (!pCapabilities) return E_POINTER;
    DWORD have = 0;
    RETURN_IF_FAILED(GetCapabilities(&have));
    // The argument is both request and reply, so the request is saved before the overlap replaces
    // it. Wanting 0x3 with 0x5 available stores 0x1 and returns S_FALSE; no overlap gives E_FAIL,
    // while a request of 0 matches itself and gives S_OK.
    const DWORD wanted = *pCapabilities;
    *pCapabilities = wanted & have;
    if (*pCapabilities == wanted) return S_OK;
    return *pCapabilities ? S_FALSE : E_FAIL;
}

STDMETHODIMP CFilterGraph::IsFormatSupported(const GUID* pFormat) {
    if (!pFormat) return E_POINTER;
    return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

STDMETHODIMP CFilterGraph::QueryPreferredFormat(GUID* pFormat) {
    if (!pFormat) return E_POINTER;
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP CFilterGraph::GetTimeFormat(GUID* pFormat) {
    if (!pFormat) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(graph_lock_);
    *pFormat = time_format_;
    return S_OK;
}

STDMETHODIMP CFilterGraph::IsUsingTimeFormat(const GUID* pFormat) {
    if (!pFormat) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(graph_lock_);
    return *pFormat == time_format_ ? S_OK : S_FALSE;
}

STDMETHODIMP CFilterGraph::SetTimeFormat(const GUID* pFormat) {
    if (!pFormat) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(graph_lock_);
    // The state is tested before the format, so a graph that isn't stopped refuses even the format
    // already in use.
    if (state_ != State_Stopped) return VFW_E_WRONG_STATE;
    if (*pFormat != TIME_FORMAT_MEDIA_TIME) return E_INVALIDARG;
    time_format_ = *pFormat;
    return S_OK;
}

HRESULT CFilterGraph::CombineRenderersTime(HRESULT (STDMETHODCALLTYPE IMediaSeeking::*get)(LONGLONG*),
                                           bool latest, LONGLONG* out) {
    if (!out) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(graph_lock_);
    LONGLONG combined = 0;
    HRESULT result = E_NOTIMPL;
    (void)ForRenderersSeeking([&](IMediaSeeking* s) {
        LONGLONG t = 0;
        if (SUCCEEDED((s->*get)(&t))) {
            // Until one renderer has succeeded, result is not S_OK and its time is taken as is;
            // comparing with the initial 0 would pin the minimum at 0. Times 40 and 30 give 40 for
            // latest and 30 for earliest. Renderers that fail are left out.
            combined = result != S_OK ? t : latest ? std::max(combined, t) : std::min(combined, t);
            result = S_OK;
        }
    });
    *out = combined;
    return result;
}

// Duration and stop position are the longest of the renderers'; the current position the slowest.
STDMETHODIMP CFilterGraph::GetDuration(LONGLONG* pDuration) {
    return CombineRenderersTime(&IMediaSeeking::GetDuration, true, pDuration);
}

STDMETHODIMP CFilterGraph::GetStopPosition(LONGLONG* pStop) {
    return CombineRenderersTime(&IMediaSeeking::GetStopPosition, true, pStop);
}

STDMETHODIMP CFilterGraph::GetCurrentPosition(LONGLONG* pCurrent) {
    return CombineRenderersTime(&IMediaSeeking::GetCurrentPosition, false, pCurrent);
}

STDMETHODIMP CFilterGraph::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                             const GUID* pSourceFormat) {
    if (!pTarget) return E_POINTER;
    // A null format on either side stands for media time. Only equal formats pass, so the value
    // needs no arithmetic.
    const GUID target = pTargetFormat ? *pTargetFormat : TIME_FORMAT_MEDIA_TIME;
    const GUID source = pSourceFormat ? *pSourceFormat : TIME_FORMAT_MEDIA_TIME;
    if (target != source) return E_INVALIDARG;
    *pTarget = Source;
    return S_OK;
}

STDMETHODIMP CFilterGraph::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                        DWORD dwStopFlags) {
    std::lock_guard<std::recursive_mutex> lock(graph_lock_);
    HRESULT result = S_OK;
    RETURN_IF_FAILED(ForRenderersSeeking([&](IMediaSeeking* s) {
        // Each renderer gets fresh copies because the call may write through its pointers, and one
        // renderer's adjusted position must not become the next one's request. A null pointer is
        // passed on as null.
        LONGLONG current = pCurrent ? *pCurrent : 0;
        LONGLONG stop = pStop ? *pStop : 0;
        const HRESULT hr = s->SetPositions(pCurrent ? &current : nullptr, dwCurrentFlags,
                                           pStop ? &stop : nullptr, dwStopFlags);
        // Keeps the first failure but still seeks the remaining renderers.
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }));
    return result;
}

STDMETHODIMP CFilterGraph::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    // Either pointer may be null to skip that value. If the stop position fails, the current one
    // has already been stored.
    if (pCurrent) RETURN_IF_FAILED(GetCurrentPosition(pCurrent));
    if (pStop) RETURN_IF_FAILED(GetStopPosition(pStop));
    return S_OK;
}

STDMETHODIMP CFilterGraph::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
    std::lock_guard<std::recursive_mutex> lock(graph_lock_);
    HRESULT result = E_NOTIMPL;
    (void)ForRenderersSeeking([&](IMediaSeeking* s) {
        // The walk can't be broken off, so later callbacks return at once after the first S_OK.
        // Without one, the last renderer's result is returned.
        if (result == S_OK) return;
        result = s->GetAvailable(pEarliest, pLatest);
    });
    return result;
}

STDMETHODIMP CFilterGraph::SetRate(double dRate) {
    // Zero and reverse rates are refused before any renderer is called.
    if (dRate <= 0) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(graph_lock_);
    HRESULT result = S_OK;
    RETURN_IF_FAILED(ForRenderersSeeking([&](IMediaSeeking* s) {
        const HRESULT hr = s->SetRate(dRate);
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }));
    return result;
}

STDMETHODIMP CFilterGraph::GetRate(double* pdRate) {
    if (!pdRate) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(graph_lock_);
    *pdRate = 1.0;
    HRESULT result = E_NOTIMPL;
    (void)ForRenderersSeeking([&](IMediaSeeking* s) {
        if (result == S_OK) return;
        result = s->GetRate(pdRate);
    });
    // Other success codes are folded into S_OK. With no seekable renderer the result is E_NOTIMPL,
    // though the output already holds 1.0.
    return SUCCEEDED(result) ? S_OK : result;
}

STDMETHODIMP CFilterGraph::GetPreroll(LONGLONG* pllPreroll) {
    if (!pllPreroll) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(graph_lock_);
    *pllPreroll = 0;
    // One successful renderer is enough for S_OK, and the largest preroll wins: 0, 20 and 50 give
    // 50.
    HRESULT result = E_NOTIMPL;
    (void)ForRenderersSeeking([&](IMediaSeeking* s) {
        LONGLONG p = 0;
        if (SUCCEEDED(s->GetPreroll(&p))) {
            *pllPreroll = std::max(*pllPreroll, p);
            result = S_OK;
        }
    });
    return result;
}

}  // namespace qarn::posix::dshow

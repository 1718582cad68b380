/*
 * Answers seeking calls for the muxer by asking the filters upstream of its input pins. Durations
 * and stop positions are gathered as the maximum over the connected inputs, and SetPositions is
 * passed on to each of them. The current position comes from the muxer itself through
 * SetCurrentPosition and is guarded by m_seekingLock, while the stop position is a cached value
 * that UpdateStopPosition refreshes. Media time is the one time format and 1.0 the one rate.
 */
#include <muxer/CEMBaseMuxerFilter.h>
#include <muxer/CEMBaseMuxerMediaSeeking.h>
#include <platform/comptr.h>
#include <platform/result.h>

#include <cmath>

namespace {

constexpr DWORD kCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                                AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
// The most negative 64-bit value, so it compares as earlier than any real time.
constexpr REFERENCE_TIME kTimeNotSet = static_cast<REFERENCE_TIME>(0x8000000000000000ULL);

bool IsMediaTime(const GUID* format) {
    return format && *format == TIME_FORMAT_MEDIA_TIME;
}

}  // namespace

CEMBaseMuxerMediaSeeking::CEMBaseMuxerMediaSeeking(CEMBaseMuxerFilter* owner) : m_owner(owner) {}

CEMBaseMuxerMediaSeeking::~CEMBaseMuxerMediaSeeking() = default;

// Identity and lifetime belong to the owner's outer object: the three IUnknown methods forward to
// it, and no count is kept here. Without an owner the count methods return a constant 1.
STDMETHODIMP CEMBaseMuxerMediaSeeking::QueryInterface(REFIID iid, void** object) {
    if (!m_owner) {
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    return m_owner->GetOwner()->QueryInterface(iid, object);
}

STDMETHODIMP_(ULONG) CEMBaseMuxerMediaSeeking::AddRef() {
    return m_owner ? m_owner->GetOwner()->AddRef() : 1;
}

STDMETHODIMP_(ULONG) CEMBaseMuxerMediaSeeking::Release() {
    return m_owner ? m_owner->GetOwner()->Release() : 1;
}

STDMETHODIMP CEMBaseMuxerMediaSeeking::GetCapabilities(DWORD* capabilities) {
    if (!capabilities) return E_POINTER;
    *capabilities = kCapabilities;
    return S_OK;
}

STDMETHODIMP CEMBaseMuxerMediaSeeking::CheckCapabilities(DWORD* capabilities) {
    if (!capabilities) return E_POINTER;
    const DWORD requested = *capabilities;
    // Asking for nothing succeeds. Otherwise S_OK means that everything asked for is offered,
    // S_FALSE a part and E_FAIL none: CanSeekAbsolute with CanPlayBackwards gives S_FALSE,
    // CanPlayBackwards alone E_FAIL.
    if (requested == 0) return S_OK;
    const DWORD offered = requested & kCapabilities;
    if (offered == 0) return E_FAIL;
    return offered == requested ? S_OK : S_FALSE;
}

STDMETHODIMP CEMBaseMuxerMediaSeeking::IsFormatSupported(const GUID* format) {
    if (!format) return E_POINTER;
    return IsMediaTime(format) ? S_OK : S_FALSE;
}

STDMETHODIMP CEMBaseMuxerMediaSeeking::QueryPreferredFormat(GUID* format) {
    return GetTimeFormat(format);
}

STDMETHODIMP CEMBaseMuxerMediaSeeking::GetTimeFormat(GUID* format) {
    if (!format) return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP CEMBaseMuxerMediaSeeking::IsUsingTimeFormat(const GUID* format) {
    return IsFormatSupported(format);
}

STDMETHODIMP CEMBaseMuxerMediaSeeking::SetTimeFormat(const GUID* format) {
    return IsFormatSupported(format) == S_OK ? S_OK : E_INVALIDARG;
}

// Calls f once for each connected input pin whose upstream side offers IMediaSeeking. Pins that
// fail a step are passed over, so one silent input does not stop the others. m_owner is used
// unchecked: callers must test it first.
template <typename F>
void CEMBaseMuxerMediaSeeking::ForEachUpstreamSeeking(F&& f) {
    for (int i = 0;; ++i) {
        CBasePin* pin = m_owner->GetPin(i);
        if (!pin) break;
        PIN_DIRECTION direction;
        if (FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_INPUT) continue;
        qarn::com_ptr<IPin> peer;
        if (FAILED(pin->ConnectedTo(peer.put())) || !peer) continue;
        // The connected output pin is asked first, and its filter is the fallback.
        qarn::com_ptr<IMediaSeeking> seeking = peer.try_query<IMediaSeeking>(IID_IMediaSeeking);
        if (!seeking) {
            PIN_INFO info{};
            if (FAILED(peer->QueryPinInfo(&info))) continue;
            qarn::com_ptr<IBaseFilter> filter;
            // QueryPinInfo hands out a counted filter pointer; attach takes over that reference,
            // so it is released with the smart pointer.
            filter.attach(info.pFilter);
            seeking = filter.try_query<IMediaSeeking>(IID_IMediaSeeking);
        }
        if (seeking) f(seeking.get());
    }
}

STDMETHODIMP CEMBaseMuxerMediaSeeking::GetDuration(LONGLONG* duration) {
    if (!m_owner || !duration) return E_POINTER;
    // With no upstream, or none that answers, the duration is 0 and the call still succeeds.
    LONGLONG longest = 0;
    ForEachUpstreamSeeking([&](IMediaSeeking* upstream) {
        LONGLONG d = 0;
        if (SUCCEEDED(upstream->GetDuration(&d)) && d > longest) longest = d;
    });
    *duration = longest;
    return S_OK;
}

HRESULT CEMBaseMuxerMediaSeeking::UpdateStopPosition() {
    if (!m_owner) return E_POINTER;
    // Starting at -1 lets a stop position of 0 count as an answer. Inputs that report 0 and 500
    // give 500; if none reports a position, the longest duration is stored instead.
    LONGLONG latest = -1;
    ForEachUpstreamSeeking([&](IMediaSeeking* upstream) {
        LONGLONG stop = 0;
        if (SUCCEEDED(upstream->GetStopPosition(&stop)) && stop > latest) latest = stop;
    });
    if (latest >= 0) {
        m_stopPosition.store(latest);
        return S_OK;
    }
    LONGLONG duration = 0;
    const HRESULT hr = GetDuration(&duration);
    m_stopPosition.store(duration);
    return hr;
}

STDMETHODIMP CEMBaseMuxerMediaSeeking::GetStopPosition(LONGLONG* stop) {
    // Returns the cached value without asking upstream, so it is as fresh as the last
    // UpdateStopPosition.
    if (!stop) return E_POINTER;
    *stop = m_stopPosition.load();
    return S_OK;
}

STDMETHODIMP CEMBaseMuxerMediaSeeking::GetCurrentPosition(LONGLONG* current) {
    if (!current) return E_POINTER;
    CAutoLock lock(&m_seekingLock);
    *current = m_currentPosition;
    return S_OK;
}

STDMETHODIMP CEMBaseMuxerMediaSeeking::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                                         LONGLONG source, const GUID* sourceFormat) {
    if (!target) return E_POINTER;
    *target = 0;
    // A null format pointer stands for the current format, which is media time here, so the value
    // passes through unchanged. A foreign format leaves the target at 0.
    if (targetFormat && !IsMediaTime(targetFormat)) return E_INVALIDARG;
    if (sourceFormat && !IsMediaTime(sourceFormat)) return E_INVALIDARG;
    *target = source;
    return S_OK;
}

STDMETHODIMP CEMBaseMuxerMediaSeeking::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                                    DWORD stopFlags) {
    if (!m_owner) return E_POINTER;
    FILTER_STATE state = State_Running;
    // Positions may change only while the filter is stopped. The timeout of 0 means that the state
    // is read without waiting for a transition to end.
    if (FAILED(m_owner->GetState(0, &state)) || state != State_Stopped) return VFW_E_WRONG_STATE;
    // Upstream results are dropped, so S_OK does not prove that any filter moved. The cached stop
    // position is not changed here either.
    ForEachUpstreamSeeking([&](IMediaSeeking* upstream) {
        (void)upstream->SetPositions(current, currentFlags, stop, stopFlags);
    });
    return S_OK;
}

STDMETHODIMP CEMBaseMuxerMediaSeeking::GetPositions(LONGLONG* current, LONGLONG* stop) {
    if (!current && !stop) return E_POINTER;
    RETURN_IF_FAILED(GetCurrentPosition(current));
    if (stop) *stop = m_stopPosition.load();
    return S_OK;
}

STDMETHODIMP CEMBaseMuxerMediaSeeking::GetAvailable(LONGLONG*, LONGLONG*) {
    return E_NOTIMPL;
}

STDMETHODIMP CEMBaseMuxerMediaSeeking::SetRate(double rate) {
    // The tolerance absorbs rounding: 1.000005 is accepted and 1.001 refused. A NaN fails the
    // comparison and is refused too.
    return std::fabs(rate - 1.0) <= 0.00001 ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CEMBaseMuxerMediaSeeking::GetRate(double* rate) {
    if (!rate) return E_POINTER;
    *rate = 1.0;
    return S_OK;
}

STDMETHODIMP CEMBaseMuxerMediaSeeking::GetPreroll(LONGLONG* preroll) {
    if (!preroll) return E_POINTER;
    *preroll = 0;
    return S_OK;
}

void CEMBaseMuxerMediaSeeking::SetCurrentPosition(REFERENCE_TIME time) {
    CAutoLock lock(&m_seekingLock);
    // kTimeNotSet needs its own test because, being the smallest value, it would pass the
    // comparison with the stop position. Times past the stop are ignored and the old position
    // stays.
    if (time != kTimeNotSet && time <= m_stopPosition.load()) m_currentPosition = time;
}

void CEMBaseMuxerMediaSeeking::ResetCurrentPosition() {
    CAutoLock lock(&m_seekingLock);
    // The position goes back to 0 only when a stop position above 0 is cached; otherwise it keeps
    // its value.
    if (m_stopPosition.load() > 0) m_currentPosition = 0;
}

/*
 * Connects the muxer's input to an upstream pin: it settles media type and allocator, then hands
 * the arriving samples to the queue it is built on. On connection it reads rate values from the
 * upstream pin or that pin's filter, caches them, and offers them through its own getters until
 * the connection breaks. Active opens the queue and Inactive stops it; in between, the delivery
 * calls enter the queue's methods under m_stateLock. That lock also guards the segment, m_rateLock
 * guards the cached rate values, and m_pLock guards the allocator exchange.
 */
#include <muxer/CEMBaseMuxerInputPin.h>
#include <muxer/CEMMediaType.h>
#include <muxer/EMAudioRate.h>
#include <muxer/IEMBaseMuxerInputPinHost.h>
#include <platform/com.h>
#include <platform/comptr.h>
#include <platform/result.h>
#include <strmbase/CBaseFilter.h>

#include <atomic>
#include <new>

namespace {
// Stream identifiers are unique in the process: every pin takes the next one.
std::atomic<LONG> g_nextStreamId{0};
}  // namespace

// fetch_add returns the value before the increment, so the first pin gets stream id 0 and the next
// one 1.
CEMBaseMuxerInputPin::CEMBaseMuxerInputPin(CBaseFilter* filter, CCritSec* filterLock, LPCWSTR name,
                                           HRESULT* phr)
    : CEMBaseMuxerInputQueue(filter, filterLock, name, phr), m_streamId(g_nextStreamId.fetch_add(1)) {}

CEMBaseMuxerInputPin::~CEMBaseMuxerInputPin() {
    m_supportedTypes.clear();
}

// The three IUnknown methods go to the owner, so that the interfaces of this pin share one
// identity and one reference count.
STDMETHODIMP CEMBaseMuxerInputPin::QueryInterface(REFIID riid, void** ppv) {
    return GetOwner()->QueryInterface(riid, ppv);
}
STDMETHODIMP_(ULONG) CEMBaseMuxerInputPin::AddRef() {
    return GetOwner()->AddRef();
}
STDMETHODIMP_(ULONG) CEMBaseMuxerInputPin::Release() {
    return GetOwner()->Release();
}

STDMETHODIMP CEMBaseMuxerInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IQARNBaseRateControlInfo) {
        CAutoLock lock(&m_rateLock);
        // The rate interface is offered only while the cached values are valid, so a pin whose
        // upstream gave none looks like one that does not support it.
        if (!m_rateValid) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return GetInterface(static_cast<IQARNBaseRateControlInfo*>(this), ppv);
    }
    return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

// --- media types -------------------------------------------------------------------------------

bool CEMBaseMuxerInputPin::ListChangeAllowed() {
    return !IsStopped() && m_pFilter->IsStopped();
}

HRESULT CEMBaseMuxerInputPin::AddSupportedMediaType(GUID majorType, GUID subType, GUID formatType) {
    if (!ListChangeAllowed()) return E_ACCESSDENIED;
    try {
        // Both the allocation and push_back can throw. The exception is turned into an HRESULT
        // here, and the temporary unique_ptr frees the entry if the list cannot grow.
        m_supportedTypes.push_back(
            std::make_unique<CEMBaseMuxerInputSupportedMediaType>(majorType, subType, formatType));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CEMBaseMuxerInputPin::AddSupportedMediaTypeEx(const AM_MEDIA_TYPE* mediaType) {
    if (!mediaType) return E_POINTER;
    if (!ListChangeAllowed()) return E_ACCESSDENIED;
    try {
        HRESULT hr = S_OK;
        auto entry = std::make_unique<CEMBaseMuxerInputSupportedMediaType>(*mediaType, &hr);
        // The constructor reports trouble through hr, not by throwing. Such an entry is dropped
        // before it reaches the list, and the caller sees E_OUTOFMEMORY whatever hr was.
        if (FAILED(hr)) return E_OUTOFMEMORY;
        m_supportedTypes.push_back(std::move(entry));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CEMBaseMuxerInputPin::ClearSupportedMediaTypes() {
    if (!ListChangeAllowed()) return E_ACCESSDENIED;
    m_supportedTypes.clear();
    return S_OK;
}

// The first entry whose Check returns S_OK decides, and later entries are not asked, even when the
// audio test then refuses the type. No match, or an empty list, gives S_FALSE, which is a success
// code: callers must compare with S_OK and not use SUCCEEDED.
HRESULT CEMBaseMuxerInputPin::CheckMediaType(const CMediaType* proposed) {
    if (!proposed) return E_POINTER;
    for (const auto& entry : m_supportedTypes) {
        if (entry->Check(proposed) != S_OK) continue;
        // Audio whose byte rate neither its type nor its frames can tell could not be kept in step
        // with the video: refused here, where the graph can still choose another type.
        const WAVEFORMATEX* wf = CEMMediaType::WaveFormatOf(proposed);
        if (wf && !EMAudioRateKnowable(*wf)) return VFW_E_INVALIDMEDIATYPE;
        return S_OK;
    }
    return S_FALSE;
}

// --- connection --------------------------------------------------------------------------------

HRESULT CEMBaseMuxerInputPin::UpdateRateControlInfo() {
    CAutoLock lock(&m_rateLock);
    // Cleared before anything can fail, so that no early return leaves the values of a former
    // connection on offer.
    m_rateValid = false;
    if (!m_Connected) return E_ACCESSDENIED;
    qarn::com_ptr<IQARNBaseRateControlInfo> upstream;
    // The connected pin is asked first; only if it lacks the interface is the filter that owns it
    // asked.
    if (FAILED(m_Connected->QueryInterface(IID_IQARNBaseRateControlInfo, upstream.put_void())) || !upstream) {
        PIN_INFO info{};
        RETURN_IF_FAILED(m_Connected->QueryPinInfo(&info));
        qarn::com_ptr<IBaseFilter> owner;
        // QueryPinInfo returns pFilter with a reference already added. attach takes that reference
        // over without another AddRef, so it is released when owner goes out of scope.
        owner.attach(info.pFilter);
        if (!owner) return E_NOINTERFACE;
        RETURN_IF_FAILED(owner->QueryInterface(IID_IQARNBaseRateControlInfo, upstream.put_void()));
        if (!upstream) return E_NOINTERFACE;
    }
    (void)upstream->GetRateControlValue1(&m_rate[0]);
    (void)upstream->GetRateControlValue4(&m_rate[3]);
    (void)upstream->GetRateControlValue3(&m_rate[2]);
    (void)upstream->GetRateControlValue2(&m_rate[1]);
    (void)upstream->GetRateControlValue5(&m_rate[4]);
    // Zero in the first value and a negative number in the other four mean that upstream supplied
    // nothing; this class's getters write the same defaults when they fail. For example 0, -1, -1,
    // -1, -1 is refused, while 0, -1, 5000, -1, -1 is kept and then only GetRateControlValue3
    // succeeds.
    if (m_rate[0] == 0 && m_rate[1] < 0 && m_rate[2] < 0 && m_rate[3] < 0 && m_rate[4] < 0)
        return E_INVALIDARG;
    m_rateValid = true;
    return S_OK;
}

// Rate values are optional, so a failed update does not prevent the connection. The host's answer
// does decide it, and a filter that does not implement the host interface accepts by default.
HRESULT CEMBaseMuxerInputPin::CompleteConnect(IPin* receivePin) {
    (void)UpdateRateControlInfo();
    auto* host = dynamic_cast<IEMBaseMuxerInputPinHost*>(m_pFilter);
    return host ? host->OnInputPinConnected(this) : S_OK;
}

HRESULT CEMBaseMuxerInputPin::BreakConnect() {
    if (m_pAllocator) {
        RETURN_IF_FAILED(m_pAllocator->Decommit());
        // The pointer is cleared after the release, so that GetAllocator creates a new allocator
        // for the next connection.
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    CAutoLock lock(&m_rateLock);
    m_rateValid = false;
    return S_OK;
}

STDMETHODIMP CEMBaseMuxerInputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    *allocator = nullptr;
    CAutoLock lock(m_pLock);
    // The allocator is created on first request and kept, so repeated calls return the same one
    // until NotifyAllocator replaces it or BreakConnect drops it.
    if (!m_pAllocator) {
        RETURN_IF_FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator)));
    }
    *allocator = m_pAllocator;
    // The reference from CoCreateInstance belongs to m_pAllocator; this one belongs to the caller.
    m_pAllocator->AddRef();
    return S_OK;
}

STDMETHODIMP CEMBaseMuxerInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    if (!allocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    // AddRef comes before Release because upstream may pass back the allocator already held. With
    // a count of 1 it goes to 2 and back to 1; in the other order it would reach 0 and be
    // destroyed before being stored.
    allocator->AddRef();
    if (m_pAllocator) m_pAllocator->Release();
    m_pAllocator = allocator;
    m_bReadOnly = readOnly;
    return S_OK;
}

// --- streaming ---------------------------------------------------------------------------------

HRESULT CEMBaseMuxerInputPin::Active() {
    // Drops leftovers of the previous run and clears the stop and end-of-stream flags, without
    // which Receive would keep answering S_FALSE.
    ResetQueue();
    return S_OK;
}

HRESULT CEMBaseMuxerInputPin::Inactive() {
    // The queue is aborted first: this wakes a Receive that waits for space, which nobody would
    // make once the worker has stopped taking samples.
    AbortQueue();
    return CBaseInputPin::Inactive();
}

STDMETHODIMP CEMBaseMuxerInputPin::EndOfStream() {
    // Waits for a Receive in progress, so the end is marked after the sample it is delivering.
    CAutoLock state(&m_stateLock);
    SignalEndOfStream();
    return S_OK;
}

STDMETHODIMP CEMBaseMuxerInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CAutoLock state(&m_stateLock);
    m_segmentStart = start;
    m_segmentStop = stop;
    m_segmentRate = rate;
    return S_OK;
}

void CEMBaseMuxerInputPin::GetSegment(REFERENCE_TIME* start, REFERENCE_TIME* stop, double* rate) {
    // The three values are read under the lock NewSegment writes them with, so they belong to the
    // same segment. The call can therefore wait as long as a blocked Receive does.
    CAutoLock state(&m_stateLock);
    if (start) *start = m_segmentStart;
    if (stop) *stop = m_segmentStop;
    if (rate) *rate = m_segmentRate;
}

STDMETHODIMP CEMBaseMuxerInputPin::Receive(IMediaSample* sample) {
    // A sample that claims more data than its buffer holds is refused before anything is copied.
    if (sample && sample->GetActualDataLength() > sample->GetSize()) return E_FAIL;
    // The whole of Receive holds the state lock, the flow-control wait included, so that end of
    // stream, activation and limit changes wait for a blocked Receive.
    CAutoLock state(&m_stateLock);
    // A null sample passes the length test above and gets E_POINTER from here.
    return QueueMediaSample(sample);
}

STDMETHODIMP CEMBaseMuxerInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
    if (!samples || !processed) return E_POINTER;
    CAutoLock state(&m_stateLock);
    // The length test that Receive makes up front is made for each sample inside
    // QueueMediaSamples, so that a bad one does not cost the samples before it.
    return QueueMediaSamples(samples, count, processed);
}

STDMETHODIMP CEMBaseMuxerInputPin::ReceiveCanBlock() {
    // S_OK means that Receive may block, which it does when the queue is over its limit.
    return S_OK;
}

// --- source stream -----------------------------------------------------------------------------

const AM_MEDIA_TYPE* CEMBaseMuxerInputPin::GetConnectionMediaType() {
    return &m_mt;
}

STDMETHODIMP_(const AM_MEDIA_TYPE*) CEMBaseMuxerInputPin::GetMediaType() {
    return &m_mt;
}

STDMETHODIMP_(bool) CEMBaseMuxerInputPin::IsAudio() {
    return m_mt.majortype == MEDIATYPE_Audio;
}
STDMETHODIMP_(bool) CEMBaseMuxerInputPin::IsVideo() {
    return m_mt.majortype == MEDIATYPE_Video;
}
STDMETHODIMP_(bool) CEMBaseMuxerInputPin::IsMajorType(GUID majorType) {
    return m_mt.majortype == majorType;
}

STDMETHODIMP_(GUID) CEMBaseMuxerInputPin::GetSourceFilterClassId() {
    GUID clsid = GUID_NULL;
    IPin* connected = m_Connected;
    if (!connected) return GUID_NULL;
    PIN_INFO info{};
    if (FAILED(connected->QueryPinInfo(&info))) return GUID_NULL;
    qarn::com_ptr<IBaseFilter> owner;
    // Takes over the reference that QueryPinInfo added to the filter.
    owner.attach(info.pFilter);
    if (!owner || FAILED(owner->GetClassID(&clsid))) return GUID_NULL;
    return clsid;
}

// --- rate control ------------------------------------------------------------------------------

STDMETHODIMP CEMBaseMuxerInputPin::GetRateControlValue1(LONG* value) {
    if (!value) return E_POINTER;
    CAutoLock lock(&m_rateLock);
    *value = 0;
    // Only zero counts as absent here, so a negative first value is returned with S_OK.
    // GetPositiveValue, used for the other four, refuses zero and negatives alike.
    if (!m_rateValid || m_rate[0] == 0) return E_NOTIMPL;
    *value = m_rate[0];
    return S_OK;
}

// index is the position in m_rate, one less than the number in the getter's name. The output is
// set to -1 before the checks, so a caller that ignores E_NOTIMPL still reads the default.
HRESULT CEMBaseMuxerInputPin::GetPositiveValue(LONG index, LONG* value) {
    if (!value) return E_POINTER;
    CAutoLock lock(&m_rateLock);
    *value = -1;
    if (!m_rateValid || m_rate[index] <= 0) return E_NOTIMPL;
    *value = m_rate[index];
    return S_OK;
}

STDMETHODIMP CEMBaseMuxerInputPin::GetRateControlValue2(LONG* value) {
    return GetPositiveValue(1, value);
}
STDMETHODIMP CEMBaseMuxerInputPin::GetRateControlValue3(LONG* value) {
    return GetPositiveValue(2, value);
}
STDMETHODIMP CEMBaseMuxerInputPin::GetRateControlValue4(LONG* value) {
    return GetPositiveValue(3, value);
}
STDMETHODIMP CEMBaseMuxerInputPin::GetRateControlValue5(LONG* value) {
    return GetPositiveValue(4, value);
}

/*
 * Receives samples for a filter and holds the allocator agreed with the upstream pin. During
 * connection GetAllocator offers one and NotifyAllocator stores the final choice; BreakConnect
 * gives it up. While streaming, Receive checks the state, gathers the sample's properties in
 * m_SampleProps and tests a changed media type, so a derived class can build on those properties
 * once it gets S_OK. A refused type sets m_bRunTimeError, which makes later calls fail until
 * EndFlush or Inactive clears it.
 */
#include <platform/comptr.h>
#include <strmbase/CAutoLock.h>
#include <strmbase/CBaseFilter.h>
#include <strmbase/CBaseInputPin.h>
#include <strmbase/CMemAllocator.h>
#include <strmbase/MediaTypeFunctions.h>
#include <strmbase/StrmbaseMacros.h>

CBaseInputPin::CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                             LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
    if (m_pReceivedType) DeleteMediaType(m_pReceivedType);
    if (m_pAllocator) m_pAllocator->Release();
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IMemInputPin)) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    CheckPointer(ppAllocator, E_POINTER);
    *ppAllocator = nullptr;
    CAutoLock lock(m_pLock);
    // Created on the first request and kept, so later calls return the same allocator. One
    // reference stays with the pin and another goes to the caller.
    if (!m_pAllocator) RETURN_IF_FAILED(CreateMemoryAllocator(&m_pAllocator));
    *ppAllocator = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    CheckPointer(pAllocator, E_POINTER);
    CAutoLock lock(m_pLock);
    // The chosen allocator is often the one GetAllocator handed out and the pin already holds, so
    // AddRef has to come before Release.
    pAllocator->AddRef();
    if (m_pAllocator) m_pAllocator->Release();
    m_pAllocator = pAllocator;
    m_bReadOnly = bReadOnly;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) {
    // The connecting side has to cope with this answer; CBaseOutputPin::DecideAllocator ignores
    // the result and works from zeroed requirements.
    return E_NOTIMPL;
}

HRESULT CBaseInputPin::CheckStreaming() {
    // The order decides the answer: a stopped pin reports the wrong state even during a flush, and
    // a flush hides a run-time error. S_FALSE tells the sender to stop without signalling a
    // failure.
    if (IsStopped()) return VFW_E_WRONG_STATE;
    if (m_bFlushing) return S_FALSE;
    if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample) {
    CheckPointer(pSample, E_POINTER);
    HRESULT hr = CheckStreaming();
    // Compared with S_OK rather than tested with FAILED, because the S_FALSE of a flush must also
    // turn the sample away.
    if (hr != S_OK) return hr;

    // A sample without IMediaSample2 hands out its type as a copy that is ours to free; it stays
    // readable through m_SampleProps until the next Receive.
    if (m_pReceivedType) {
        DeleteMediaType(m_pReceivedType);
        m_pReceivedType = nullptr;
    }
    AM_MEDIA_TYPE* ownedType = nullptr;
    qarn::com_ptr<IMediaSample2> sample2;
    if (SUCCEEDED(pSample->QueryInterface(IID_IMediaSample2, sample2.put_void())) && sample2) {
        // Zeroed first so that no field keeps a value from the previous sample.
        m_SampleProps = AM_SAMPLE2_PROPERTIES{};
        RETURN_IF_FAILED(
            sample2->GetProperties(sizeof(m_SampleProps), reinterpret_cast<BYTE*>(&m_SampleProps)));
    } else {
        m_SampleProps = AM_SAMPLE2_PROPERTIES{};
        m_SampleProps.cbData = sizeof(m_SampleProps);
        hr = pSample->GetTime(&m_SampleProps.tStart, &m_SampleProps.tStop);
        // GetTime returns S_OK when both times are set and VFW_S_NO_STOP_TIME when only the start
        // is. The second case therefore gets TIMEVALID without STOPVALID, and an error gets
        // neither.
        if (SUCCEEDED(hr)) {
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
            if (hr == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_STOPVALID;
        }
        if (pSample->GetMediaType(&ownedType) == S_OK && ownedType) {
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
            m_SampleProps.pMediaType = ownedType;
        }
        if (pSample->IsSyncPoint() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
        if (pSample->IsPreroll() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
        if (pSample->IsDiscontinuity() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
        m_SampleProps.lActual = pSample->GetActualDataLength();
        m_SampleProps.cbBuffer = pSample->GetSize();
        pSample->GetPointer(&m_SampleProps.pbBuffer);
        m_SampleProps.dwStreamId = AM_STREAM_MEDIA;
    }

    hr = S_OK;
    if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && m_SampleProps.pMediaType) {
        if (CheckMediaType(static_cast<const CMediaType*>(m_SampleProps.pMediaType)) != S_OK) {
            // A refused type change ends this stream: downstream sees the end, the graph the error.
            m_bRunTimeError = true;
            EndOfStream();
            m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            hr = VFW_E_INVALIDMEDIATYPE;
        }
    }
    // Stored even when the type was refused, so that the next Receive or the destructor frees the
    // copy. It is null after the IMediaSample2 path, where the type still belongs to the sample.
    m_pReceivedType = ownedType;
    return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) {
    CheckPointer(pSamples, E_POINTER);
    CheckPointer(nSamplesProcessed, E_POINTER);
    *nSamplesProcessed = 0;
    HRESULT hr = S_OK;
    // The processed count doubles as the index and grows only on S_OK. If the second of 3 samples
    // returns S_FALSE, the caller gets a count of 1 and S_FALSE. A zero or negative nSamples
    // processes nothing and returns S_OK.
    while (nSamples-- > 0) {
        hr = Receive(pSamples[*nSamplesProcessed]);
        if (hr != S_OK) break;
        ++*nSamplesProcessed;
    }
    return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock() {
    int outputs = 0;
    for (int c = m_pFilter->GetPinCount(), i = 0; i < c; ++i) {
        CBasePin* pin = m_pFilter->GetPin(i);
        if (!pin) continue;
        PIN_DIRECTION dir;
        if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) continue;
        // Counted before the connection check, so a filter whose outputs are all unconnected
        // answers S_FALSE and is not taken for a renderer.
        ++outputs;
        qarn::com_ptr<IPin> connected;
        if (FAILED(pin->ConnectedTo(connected.put())) || !connected) continue;
        qarn::com_ptr<IMemInputPin> input;
        // A peer without IMemInputPin cannot be asked, so blocking is assumed. In the next test,
        // an error code counts as blocking too.
        if (FAILED(connected->QueryInterface(IID_IMemInputPin, input.put_void())) || !input) return S_OK;
        if (input->ReceiveCanBlock() != S_FALSE) return S_OK;
    }
    // A renderer (no outputs) may block; a filter whose outputs all never block does not.
    return outputs == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseInputPin::BeginFlush() {
    CAutoLock lock(m_pLock);
    m_bFlushing = TRUE;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
    CAutoLock lock(m_pLock);
    m_bFlushing = FALSE;
    m_bRunTimeError = false;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::Notify(IBaseFilter*, Quality) {
    return E_NOTIMPL;
}

HRESULT CBaseInputPin::PassNotify(Quality& q) {
    // An explicitly set sink takes precedence; otherwise the message goes upstream to the
    // connected pin, if that supports IQualityControl.
    if (m_pQSink) return m_pQSink->Notify(m_pFilter, q);
    if (!m_Connected) return VFW_E_NOT_FOUND;
    qarn::com_ptr<IQualityControl> upstream;
    if (FAILED(m_Connected->QueryInterface(IID_IQualityControl, upstream.put_void())) || !upstream)
        return VFW_E_NOT_FOUND;
    return upstream->Notify(m_pFilter, q);
}

HRESULT CBaseInputPin::BreakConnect() {
    if (m_pAllocator) {
        // A failed Decommit returns with the allocator still held, so the disconnect can be tried
        // again.
        RETURN_IF_FAILED(m_pAllocator->Decommit());
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
    m_bRunTimeError = false;
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    m_bFlushing = FALSE;
    // The allocator is decommitted but not released, so it is still there when the filter next
    // starts.
    return m_pAllocator->Decommit();
}

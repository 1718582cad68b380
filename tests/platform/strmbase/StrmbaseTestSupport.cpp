/*
 * Implements a test filter and its recording pins on top of the DirectShow base classes. A test
 * adds pins to a filter, connects an output to an input, and steers negotiation and failures
 * through public fields. Several overrides count or note a call and then hand it to the base
 * class, so the real base behaviour still runs. The fields are read at the moment of the call, so
 * set them beforehand.
 */
#include "StrmbaseTestSupport.h"

#include <cstring>

namespace strmbase_test {

CMediaType MakeType(const GUID& major, const GUID& sub, const GUID& format, std::vector<BYTE> block) {
    CMediaType type;
    type.SetType(&major);
    type.SetSubtype(&sub);
    type.SetFormatType(&format);
    if (!block.empty()) type.SetFormat(block.data(), static_cast<ULONG>(block.size()));
    return type;
}

// The base is constructed before m_lock, so at this point the lock has an address but can't be
// entered yet.
TestFilter::TestFilter(REFCLSID clsid) : CBaseFilter(WSTR("TestFilter"), nullptr, &m_lock, clsid) {}

TestFilter::~TestFilter() {
    // Connected pins hold references on their peers; break them before the pins go.
    for (auto& pin : m_pins) pin->DisconnectInternal();
    m_pins.clear();
}

qarn::com_ptr<TestFilter> TestFilter::Create(REFCLSID clsid) {
    return qarn::com_ptr<TestFilter>(new TestFilter(clsid));
}

TestInputPin::TestInputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name,
                           std::vector<CMediaType> acceptedTypes)
    : CBaseInputPin(WSTR("TestInputPin"), filter, lock, phr, name), accepted(std::move(acceptedTypes)) {}

// A refusal is S_FALSE, which SUCCEEDED() would take for a yes, so compare the result with S_OK.
HRESULT TestInputPin::CheckMediaType(const CMediaType* pmt) {
    if (accepted.empty()) return S_OK;
    for (const CMediaType& t : accepted)
        if (t == *pmt) return S_OK;
    return S_FALSE;
}

HRESULT TestInputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition >= static_cast<int>(offered.size())) return VFW_S_NO_MORE_ITEMS;
    *pMediaType = offered[static_cast<size_t>(iPosition)];
    return S_OK;
}

STDMETHODIMP TestInputPin::Receive(IMediaSample* pSample) {
    // The base call has to come first because it fills m_SampleProps. A result such as S_FALSE
    // during a flush leaves the sample unrecorded.
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    BYTE* data = nullptr;
    pSample->GetPointer(&data);
    received.push_back({m_SampleProps.lActual, m_SampleProps.dwSampleFlags, m_SampleProps.tStart,
                        m_SampleProps.tStop, data && m_SampleProps.lActual > 0 ? data[0] : BYTE{0}});
    return S_OK;
}

STDMETHODIMP TestInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (!offerAllocator) {
        if (ppAllocator) *ppAllocator = nullptr;
        return VFW_E_NO_ALLOCATOR;
    }
    return CBaseInputPin::GetAllocator(ppAllocator);
}

STDMETHODIMP TestInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    // Noted before the base class answers, so the pointer is set even if the base refuses the
    // allocator.
    notified = pAllocator;
    return CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
}

STDMETHODIMP TestInputPin::ReceiveCanBlock() {
    return canBlock == E_NOTIMPL ? CBaseInputPin::ReceiveCanBlock() : canBlock;
}

STDMETHODIMP TestInputPin::EndOfStream() {
    ++endOfStreams;
    return S_OK;
}

HRESULT TestInputPin::Active() {
    ++activations;
    return CBaseInputPin::Active();
}

HRESULT TestInputPin::Inactive() {
    ++deactivations;
    const HRESULT hr = CBaseInputPin::Inactive();
    // The base has already run, so the pin really is inactive when the injected failure is
    // returned. A success code in inactiveResult is ignored.
    return FAILED(inactiveResult) ? inactiveResult : hr;
}

TestOutputPin::TestOutputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name,
                             std::vector<CMediaType> offeredTypes)
    : CBaseOutputPin(WSTR("TestOutputPin"), filter, lock, phr, name), offered(std::move(offeredTypes)) {}

// Unlike the input pin, an empty list here refuses every type.
HRESULT TestOutputPin::CheckMediaType(const CMediaType* pmt) {
    for (const CMediaType& t : offered)
        if (t == *pmt) return S_OK;
    return S_FALSE;
}

HRESULT TestOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition >= static_cast<int>(offered.size())) return VFW_S_NO_MORE_ITEMS;
    *pMediaType = offered[static_cast<size_t>(iPosition)];
    return S_OK;
}

HRESULT TestOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
    if (FAILED(refuseBuffers)) return refuseBuffers;
    // Copying *pProp keeps the alignment and prefix already negotiated; the count and size are
    // overwritten.
    ALLOCATOR_PROPERTIES request = *pProp;
    request.cBuffers = buffers;
    request.cbBuffer = bufferSize;
    ALLOCATOR_PROPERTIES actual{};
    RETURN_IF_FAILED(pAlloc->SetProperties(&request, &actual));
    // SetProperties may succeed with less than was asked: 2 buffers of 2048 bytes against a
    // request for 2 of 4096 gives E_FAIL.
    return actual.cbBuffer >= bufferSize && actual.cBuffers >= buffers ? S_OK : E_FAIL;
}

}  // namespace strmbase_test

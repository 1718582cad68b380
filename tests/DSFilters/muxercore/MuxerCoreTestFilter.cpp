/*
 * Builds the muxer filter the tests run and ties its file sink to the split controls. Create hands
 * out one reference, and the constructor adds the first input pin, so a new filter can be
 * connected at once. A file name or mode set on the sink is stored by the base class first and
 * then passed on as a pair to the split controls. The live count covers each object from
 * constructor to destructor, failed creations included.
 */
#include "MuxerCoreTestFilter.h"

#include <avimuxwriter/CreateQARNAviWriterMSFileWriter.h>

#include <new>

std::atomic<long> CMuxerCoreTestFilter::s_live{0};

HRESULT CMuxerCoreTestFilter::Create(CMuxerCoreTestFilter** filter) {
    if (!filter) return E_POINTER;
    *filter = nullptr;
    HRESULT hr = S_OK;
    auto* created = new (std::nothrow) CMuxerCoreTestFilter(&hr);
    if (!created) return E_OUTOFMEMORY;
    // A new base class object starts with a count of zero. This reference keeps it alive for the
    // caller, and on a failed hr the release below destroys it.
    created->NonDelegatingAddRef();
    if (FAILED(hr)) {
        created->NonDelegatingRelease();
        return hr;
    }
    *filter = created;
    return S_OK;
}

CMuxerCoreTestFilter::CMuxerCoreTestFilter(HRESULT* phr)
    : CEMBaseMuxerFilter(WSTR("Muxer core test filter"), nullptr, CLSID_MuxerCoreTestFilter, phr),
      CEMBaseRendererFileSink2(&m_sinkLock) {
    ++s_live;
    const HRESULT hr = AddInputPinIfNeeded();
    // An error already reported by the base constructor is kept; the pin's result replaces only a
    // success.
    if (phr && SUCCEEDED(*phr)) *phr = hr;
}

CMuxerCoreTestFilter::~CMuxerCoreTestFilter() {
    // The worker calls CreateWriter: it must be gone before this object is.
    (void)CEMBaseMuxerFilter::Stop();
    --s_live;
}

STDMETHODIMP CMuxerCoreTestFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IFileSinkFilter) || IsEqualIID(riid, IID_IFileSinkFilter2))
        return GetInterface(static_cast<IFileSinkFilter2*>(this), ppv);
    return CEMBaseMuxerFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CMuxerCoreTestFilter::SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE* mediaType) {
    // Held over both steps, so the name and mode passed on belong together.
    CAutoLock lock(GetFilterLock());
    RETURN_IF_FAILED(CEMBaseRendererFileSink2::SetFileName(fileName, mediaType));
    return SplitControls().SetTargetFile(SinkFileName(), SinkMode());
}

STDMETHODIMP CMuxerCoreTestFilter::SetMode(DWORD flags) {
    CAutoLock lock(GetFilterLock());
    RETURN_IF_FAILED(CEMBaseRendererFileSink2::SetMode(flags));
    return SplitControls().SetTargetFile(SinkFileName(), SinkMode());
}

HRESULT CMuxerCoreTestFilter::CreateWriter(IEMBaseMuxerWriter** writer) {
    if (m_writerFactory) return m_writerFactory(writer);
    return CreateQARNAviWriterMSFileWriter(writer);
}

HRESULT CMuxerCoreTestFilter::CreateInputPin(LPCWSTR pinName, CEMBaseMuxerInputPin** pin) {
    if (!pin) return E_POINTER;
    // Read before the base makes the pin: a count of 0 means this is the first one, which takes
    // video.
    const bool video = GetPinCount() == 0;
    RETURN_IF_FAILED(CEMBaseMuxerFilter::CreateInputPin(pinName, pin));
    if (!*pin) return E_OUTOFMEMORY;
    const HRESULT hr = video ? (*pin)->AddSupportedMediaType(MEDIATYPE_Video, GUID_NULL, FORMAT_VideoInfo)
                             : (*pin)->AddSupportedMediaType(MEDIATYPE_Audio, GUID_NULL, FORMAT_WaveFormatEx);
    if (FAILED(hr)) {
        // The caller gets either a usable pin or null, so the pin is deleted here and the pointer
        // cleared.
        delete *pin;
        *pin = nullptr;
        return hr;
    }
    return S_OK;
}

HRESULT CMuxerCoreTestFilter::GetSettingsSections(std::vector<qarn::wstring>& sections) {
    sections.clear();
    return S_FALSE;
}

CEMBaseMuxerInputPin* CMuxerCoreTestFilter::InputPin(size_t index) {
    return static_cast<CEMBaseMuxerInputPin*>(GetPin(static_cast<int>(index)));
}

/*
 * Turns the generic muxer filter into an AVI writer by supplying its file writer, its input pins
 * and its settings section. The constructor adds the first pin and then loads the stored settings;
 * the destructor stops a live worker before saving them. The position of a pin decides its role:
 * the first takes video, later ones audio with a synchronizer. File name and mode go to the sink
 * base first and from there to the split controls, with the filter lock taken before the sink
 * lock.
 */
#include "QARNAviWriterMS.h"

#include <QARNAviWriterMS/qarn_avi_writer.h>
#include <avimuxwriter/CreateQARNAviWriterMSFileWriter.h>
#include <filterbase/CQARNPropertyPageLoader.h>
#include <muxer/CQARNAviAudioSynchronizer.h>
#include <platform/result.h>

#include <memory>
#include <new>

namespace {
constexpr const WCHAR* kDisplayName = WSTR("QARN Avi Writer");
constexpr const WCHAR* kSettingsSection = WSTR("QARNAviWriterMS");
// The smallest 64-bit value, which no real duration can have.
constexpr REFERENCE_TIME kDurationNotSet = static_cast<REFERENCE_TIME>(0x8000000000000000ull);
}  // namespace

CUnknown* WINAPI QARNAviWriterMS::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    // Only a failed allocation returns null. A failure inside the constructor is reported through
    // phr while the object is still returned.
    auto* filter = new (std::nothrow) QARNAviWriterMS(outer, phr);
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

QARNAviWriterMS::QARNAviWriterMS(LPUNKNOWN outer, HRESULT* phr)
    : CEMBaseMuxerFilter(kDisplayName, outer, CLSID_QARNAviWriterMS, phr),
      CEMBaseRendererFileSink2(&m_sinkLock) {
    const HRESULT pinResult = AddInputPinIfNeeded();
    // A failure from the base constructor survives a successful pin, and a pin failure is always
    // reported: E_FAIL followed by S_OK stays E_FAIL.
    if (phr && (FAILED(pinResult) || SUCCEEDED(*phr))) *phr = pinResult;

    (void)CQARNPropertyPageLoader::RegisterPage(CLSID_QARNAviWriterMSPropertyPage, CLSID_QARNAviWriterMS);

    {
        CAutoLock lock(GetFilterLock());
        SetDisplayName(kDisplayName);
        // The version text is optional, so an exception while formatting it must not end the
        // construction.
        try {
            SetVersionText(FormatModuleFileVersion().c_str());
        } catch (...) {
            SetVersionText(nullptr);
        }
        (void)ComposeGraphName(nullptr);
    }

    (void)LoadRegistrySettings();
}

QARNAviWriterMS::~QARNAviWriterMS() {
    // The worker calls CreateWriter of this object: end it while this part still exists.
    if (IsAlive()) (void)CEMBaseMuxerFilter::Stop();
    (void)SaveRegistrySettings();
}

STDMETHODIMP QARNAviWriterMS::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IFileSinkFilter2 derives from IFileSinkFilter, so one pointer serves both identifiers.
    if (IsEqualIID(riid, IID_IFileSinkFilter) || IsEqualIID(riid, IID_IFileSinkFilter2))
        return GetInterface(static_cast<IFileSinkFilter2*>(this), ppv);
    // The caller receives the object itself, not an interface, and has to treat the pointer as a
    // QARNAviWriterMS.
    if (IsEqualIID(riid, IID_QARNAviWriterMSObject)) {
        NonDelegatingAddRef();
        *ppv = this;
        return S_OK;
    }
    return CEMBaseMuxerFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT QARNAviWriterMS::GetSettingsSections(std::vector<qarn::wstring>& sections) {
    try {
        sections.clear();
        sections.emplace_back(kSettingsSection);
        return S_OK;
    }
    CATCH_RETURN()
}

HRESULT QARNAviWriterMS::CreateWriter(IEMBaseMuxerWriter** writer) {
    return CreateQARNAviWriterMSFileWriter(writer);
}

HRESULT QARNAviWriterMS::CreateInputPin(LPCWSTR /*pinName*/, CEMBaseMuxerInputPin** pin) {
    if (!pin) return E_POINTER;
    *pin = nullptr;
    // The number of existing pins picks both name and media type; the requested name is ignored.
    // Counts 0, 1 and 2 give "Video stream", "Audio stream[00]" and "Audio stream[01]".
    const int count = GetPinCount();
    WCHAR name[64] = {};
    if (count == 0)
        qarn::wformat(name, 64, WSTR("Video stream"));
    else
        qarn::wformat(name, 64, WSTR("Audio stream[%02d]"), count - 1);

    RETURN_IF_FAILED(CEMBaseMuxerFilter::CreateInputPin(name, pin));
    if (!*pin) return E_OUTOFMEMORY;
    // A pin that cannot be set up is not handed out: the caller would not add it and nobody
    // would delete it.
    auto discard = qarn::scope_exit([&] {
        delete *pin;
        *pin = nullptr;
    });

    IEMBaseMuxerInputMediaTypes* types = *pin;
    RETURN_IF_FAILED(types->ClearSupportedMediaTypes());
    if (count == 0) {
        RETURN_IF_FAILED(types->AddSupportedMediaType(MEDIATYPE_Video, GUID_NULL, FORMAT_VideoInfo));
        RETURN_IF_FAILED(types->AddSupportedMediaType(MEDIATYPE_Video, GUID_NULL, FORMAT_VideoInfo2));
        RETURN_IF_FAILED(types->AddSupportedMediaType(MEDIATYPE_Video, GUID_NULL, FORMAT_MPEG2Video));
    } else {
        RETURN_IF_FAILED(types->AddSupportedMediaType(MEDIATYPE_Audio, GUID_NULL, FORMAT_WaveFormatEx));
        auto* synchronizer = new (std::nothrow) CQARNAviAudioSynchronizer();
        if (!synchronizer) return E_OUTOFMEMORY;
        RETURN_IF_FAILED((*pin)->SetSynchronizer(kDurationNotSet, synchronizer));
    }
    // Has to stay the last step: until here each early return deletes the pin, and from here on it
    // belongs to the caller.
    discard.release();
    return S_OK;
}

HRESULT QARNAviWriterMS::PassTargetToSplitControls() {
    // Name and mode are read under one lock, so the split controls get a matching pair.
    CAutoLock sinkLock(&m_sinkLock);
    return SplitControls().SetTargetFile(SinkFileName(), SinkMode());
}

STDMETHODIMP QARNAviWriterMS::SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE* mediaType) {
    try {
        CAutoLock lock(GetFilterLock());
        RETURN_IF_FAILED(CEMBaseRendererFileSink2::SetFileName(fileName, mediaType));
        RETURN_IF_FAILED(PassTargetToSplitControls());
        return S_OK;
    }
    CATCH_RETURN()
}

STDMETHODIMP QARNAviWriterMS::SetMode(DWORD flags) {
    try {
        CAutoLock lock(GetFilterLock());
        RETURN_IF_FAILED(CEMBaseRendererFileSink2::SetMode(flags));
        RETURN_IF_FAILED(PassTargetToSplitControls());
        return S_OK;
    }
    CATCH_RETURN()
}

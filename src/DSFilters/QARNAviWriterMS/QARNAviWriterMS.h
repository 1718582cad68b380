// The AVI writer filter: the muxer core with a video input, audio inputs that grow as they are
// connected, the AVI muxer writer and IFileSinkFilter2 joined to the file splitting.
#pragma once

#include <muxer/CEMBaseMuxerFilter.h>
#include <muxer/CEMBaseRendererFileSink2.h>
#include <platform/dshow.h>
#include <platform/wtext.h>
#include <strmbase/streams.h>

#include <vector>

class QARNAviWriterMS : public CEMBaseMuxerFilter, public CEMBaseRendererFileSink2 {
public:
    // The class factory's creation function.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    QARNAviWriterMS(LPUNKNOWN outer, HRESULT* phr);
    ~QARNAviWriterMS() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT GetSettingsSections(std::vector<qarn::wstring>& sections) override;
    HRESULT CreateWriter(IEMBaseMuxerWriter** writer) override;
    HRESULT CreateInputPin(LPCWSTR pinName, CEMBaseMuxerInputPin** pin) override;

    // IFileSinkFilter, IFileSinkFilter2: the sink first, then the split controls.
    STDMETHODIMP SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE* mediaType) override;
    STDMETHODIMP SetMode(DWORD flags) override;

private:
    HRESULT PassTargetToSplitControls();

    CCritSec m_sinkLock;
};

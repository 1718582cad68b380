// A small concrete muxer filter for the tests: pin 0 takes video, every further pin audio, the
// file sink names the target, and CreateWriter gives the AVI muxer writer (or a test's writer).
#pragma once

#include <muxer/CEMBaseMuxerFilter.h>
#include <muxer/CEMBaseRendererFileSink2.h>

#include <atomic>
#include <functional>

// {6B3C0F0E-2E55-4C4B-9D7A-3A61C2B0D101}
QARN_DEFINE_GUID(CLSID_MuxerCoreTestFilter, 0x6B3C0F0E, 0x2E55, 0x4C4B, 0x9D, 0x7A, 0x3A, 0x61, 0xC2, 0xB0,
                 0xD1, 0x01);

class CMuxerCoreTestFilter : public CEMBaseMuxerFilter, public CEMBaseRendererFileSink2 {
public:
    using WriterFactory = std::function<HRESULT(IEMBaseMuxerWriter**)>;

    // One reference, through the non-delegating IUnknown.
    static HRESULT Create(CMuxerCoreTestFilter** filter);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE* mediaType) override;
    STDMETHODIMP SetMode(DWORD flags) override;

    HRESULT CreateWriter(IEMBaseMuxerWriter** writer) override;
    HRESULT CreateInputPin(LPCWSTR pinName, CEMBaseMuxerInputPin** pin) override;
    HRESULT GetSettingsSections(std::vector<qarn::wstring>& sections) override;

    // Replaces the AVI writer (set while stopped).
    void SetWriterFactory(WriterFactory factory) { m_writerFactory = std::move(factory); }
    CEMBaseMuxerInputPin* InputPin(size_t index);
    // Test filters alive in the process: 0 once every reference is released.
    static long LiveCount() { return s_live.load(); }

    // The worker's steps, for tests that drive a run on their own thread.
    using CEMBaseMuxerFilter::BeginWorkerRun;
    using CEMBaseMuxerFilter::EndWorkerRun;
    using CEMBaseMuxerFilter::RunWorkerRound;

private:
    explicit CMuxerCoreTestFilter(HRESULT* phr);
    ~CMuxerCoreTestFilter() override;

    CCritSec m_sinkLock;
    WriterFactory m_writerFactory;
    static std::atomic<long> s_live;
};

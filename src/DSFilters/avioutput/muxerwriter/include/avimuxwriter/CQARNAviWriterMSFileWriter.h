// The AVI muxer writer: maps the muxer's inputs to AVI streams and its samples to chunks.
#pragma once

#include <QARNAviWriterMS/IQARNWriterErrorInfo.h>
#include <avioutput/AVIOutputFile.h>
#include <muxer/IEMBaseMuxerWriteBehind.h>
#include <muxer/IEMBaseMuxerWriter.h>
#include <platform/com.h>
#include <platform/comptr.h>
#include <strmbase/CAutoLock.h>
#include <strmbase/CCritSec.h>
#include <strmbase/CUnknown.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class CQARNAviWriterMSFileWriter final : public CUnknown,
                                         public IEMBaseMuxerWriter,
                                         public IEMBaseMuxerWriteBehind,
                                         public IQARNWriterErrorInfo {
public:
    CQARNAviWriterMSFileWriter();
    ~CQARNAviWriterMSFileWriter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IEMBaseMuxerWriter
    STDMETHODIMP SetFileName(LPCWSTR fileName) override;
    STDMETHODIMP Open(const EMSourceStreamList* streams, LONG reserved) override;
    STDMETHODIMP Start() override;
    STDMETHODIMP WriteSample(IEMBaseMuxerSample* sample) override;
    STDMETHODIMP Close() override;
    STDMETHODIMP BeginWrite() override;
    STDMETHODIMP EndWrite() override;
    STDMETHODIMP GetCurrentSize(LONGLONG* size) override;

    // IEMBaseMuxerWriteBehind: EndWrite writes only once kWriteBehindBytes are held; this writes
    // the rest.
    STDMETHODIMP FlushWrites() override;
    static constexpr DWORD kWriteBehindBytes = 256 * 1024;

    // IQARNWriterErrorInfo: the last failure of Open, WriteSample or Close and its text.
    STDMETHODIMP GetLastRunError(HRESULT* code, BSTR* text) override;

    // For tests that need to reach segment rollover without gigabytes; before Open.
    void SetSegmentLimitForTesting(DWORD limit) { m_segmentLimitForTesting = limit; }

private:
    using WString = std::basic_string<WCHAR>;

    HRESULT OpenLocked(const EMSourceStreamList* streams);
    HRESULT WriteSampleLocked(IEMBaseMuxerSample* sample);
    // Writes what is gathered and lets go of the samples it came from.
    HRESULT FlushLocked();
    // A round of whole compressed frames: one chunk per frame.
    HRESULT WriteFrames(AVIAudioOutputStream& audio, DWORD flags, const BYTE* data, LONG length,
                        int streamNumber);
    // Runs body; a writer error or out-of-memory becomes an HRESULT with its text recorded.
    template <typename Body>
    HRESULT Guarded(const char* operation, Body&& body);
    void RecordError(HRESULT hr, const char* operation, const char* message);
    void FinalizeQuietly();
    void ReleaseHeldSamples() noexcept;

    CCritSec m_lock;
    WString m_requestedName;
    WString m_nameInUse;
    std::unique_ptr<AVIOutputFile> m_file;
    std::map<LONG, int> m_videoMap;
    std::map<LONG, int> m_audioMap;
    int m_videoCount = 0;
    int m_audioCount = 0;
    DWORD m_segmentLimitForTesting = 0;
    HRESULT m_lastError = S_OK;
    WString m_lastErrorText;
    // The chunks of one round are written together at EndWrite; their samples are held until then
    // because the file writer gathers their data without copying it.
    bool m_gathering = false;
    std::vector<qarn::com_ptr<IEMBaseMuxerSample>> m_held;
};

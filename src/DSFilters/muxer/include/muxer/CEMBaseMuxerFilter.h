// The format-independent muxer filter: input pins that grow as they are connected, and a worker
// thread that interleaves the inputs in rounds and drives an IEMBaseMuxerWriter.
#pragma once

#include <QARNAviWriterMS/IQARNWriterErrorInfo.h>
#include <QARNAviWriterMS/IQARNWriterFileControl.h>
#include <dsf/CDSFThread.h>
#include <filterbase/CQARNBaseFilterTml.h>
#include <muxer/CEMBaseMuxerFileSplitControls.h>
#include <muxer/CEMBaseMuxerInputPin.h>
#include <muxer/CEMBaseMuxerMediaSeeking.h>
#include <muxer/IEMBaseMuxerInputPinHost.h>
#include <muxer/IEMBaseMuxerWriter.h>
#include <platform/comptr.h>
#include <platform/dshow.h>
#include <platform/wtext.h>
#include <strmbase/streams.h>

#include <atomic>
#include <vector>

class CEMBaseMuxerFilter : public CQARNBaseFilterTml<CBaseFilter>,
                           public CEMBaseMuxerMediaSeeking,
                           public IAMFilterMiscFlags,
                           public CDSFThread,
                           public IQARNWriterFileControl,
                           public IQARNWriterErrorInfo,
                           public IEMBaseMuxerInputPinHost {
public:
    // The concrete filter calls AddInputPinIfNeeded once it is complete.
    CEMBaseMuxerFilter(LPCTSTR name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr);
    ~CEMBaseMuxerFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // CBaseFilter
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;

    // IAMFilterMiscFlags: a renderer, so the graph waits for its EC_COMPLETE.
    STDMETHODIMP_(ULONG) GetMiscFlags() override;

    // IQARNWriterFileControl
    STDMETHODIMP SetSplitSize(LONGLONG bytes) override;
    STDMETHODIMP GetSplitSize(LONGLONG* bytes) override;
    STDMETHODIMP GetCurrentFileInfo(LONGLONG* value1, LONGLONG* value2, BSTR* currentName) override;
    STDMETHODIMP SetSplitOption(DWORD value, DWORD reserved) override;

    // IQARNWriterErrorInfo: how the last run ended, when it failed.
    STDMETHODIMP GetLastRunError(HRESULT* code, BSTR* text) override;

    // IEMBaseMuxerInputPinHost
    HRESULT OnInputPinConnected(CEMBaseMuxerInputPin* pin) override;

    virtual HRESULT GetMasterStreamId(LONG* streamId);
    virtual HRESULT CreateWriter(IEMBaseMuxerWriter** writer) = 0;
    virtual HRESULT PrepareInputs();
    virtual HRESULT CreateInputPin(LPCWSTR pinName, CEMBaseMuxerInputPin** pin);
    // Ends the worker with an error: EC_ERRORABORT once per run instead of EC_COMPLETE.
    virtual HRESULT ReportError(HRESULT hr);

    // Adds an unconnected input pin when every pin is connected.
    HRESULT AddInputPinIfNeeded();
    CEMBaseMuxerInputPin* FindInputByStreamId(LONG streamId);
    static bool AllInputsFinished(const std::vector<CEMBaseMuxerInputPin*>& pins,
                                  CEMBaseMuxerInputPin* keyPin);

protected:
    // CDSFThread: the worker.
    HRESULT ThreadProc() override;
    HRESULT OnThreadStart() override;
    HRESULT OnThreadExit(HRESULT result) override;

    // The worker's steps, callable one by one on any thread while no worker thread runs (tests
    // drive rounds deterministically this way). Each returns false when the run has ended, with
    // the code it ended with in *result.
    bool BeginWorkerRun(HRESULT* result);
    bool RunWorkerRound(HRESULT* result);
    // Ends a run driven by the steps above as the thread would: OnThreadExit.
    HRESULT EndWorkerRun(HRESULT result) { return OnThreadExit(result); }

    CCritSec* GetFilterLock() { return &m_filterLock; }
    // Call under the filter lock (or from the worker).
    CEMBaseMuxerFileSplitControls& SplitControls() { return m_splitControls; }
    bool IsStopRequested() const { return m_stopRequested.load(); }

private:
    // Ends a run with code; text says what failed when code is a failure of the worker's own.
    bool EndRun(HRESULT code, HRESULT* result, const WCHAR* text = nullptr);
    // One round of one sample of every input but the drained master.
    bool WriteRoundAfterMasterEnd(CEMBaseMuxerInputPin* master, HRESULT* result);
    // Waits for a sample of input when it has none, after the writer has written what it held
    // back. False when the run ends: the input ended or was deactivated (with endCode), or the
    // writer failed (with its code).
    bool AwaitSample(CEMBaseMuxerInputPin* input, HRESULT endCode, HRESULT* result);
    void RecordRunError(HRESULT code, const qarn::wstring& text) noexcept;
    void ClearRunError();

    std::vector<CEMBaseMuxerInputPin*> m_pins;  // guarded by m_filterLock; read by the worker
    std::atomic<bool> m_completionNotified{false};
    CCritSec m_filterLock;
    std::atomic<bool> m_stopRequested{false};
    CEMBaseMuxerFileSplitControls m_splitControls;
    qarn::com_ptr<IEMBaseMuxerWriter> m_writer;  // the worker's while a thread is alive
    CCritSec m_errorLock;
    bool m_errorReported = false;  // guarded by m_errorLock

    // The current run, the worker's alone.
    std::vector<CEMBaseMuxerInputPin*> m_runInputs;
    EMSourceStreamList m_runStreams;
    CEMBaseMuxerInputPin* m_runMaster = nullptr;
    qarn::wstring m_runEndText;

    CCritSec m_runErrorLock;
    HRESULT m_runErrorCode = S_OK;  // guarded by m_runErrorLock
    qarn::wstring m_runErrorText;   // guarded by m_runErrorLock
};

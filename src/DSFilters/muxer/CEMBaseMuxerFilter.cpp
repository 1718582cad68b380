/*
 * Takes samples from a changing set of input pins and writes them, interleaved, to one or more
 * files on a worker thread. Pause prepares the audio synchronizers, activates the pins and starts
 * the worker; the worker checks its inputs once, then repeats rounds led by a master input until
 * the data ends, a stop is requested or a call fails. EndRun carries the result and its text out
 * of the rounds, and OnThreadExit closes the writer, records the error and sends the events.
 * m_stopRequested is the signal between the control calls and the worker, while m_errorLock and
 * m_runErrorLock guard the error state both sides use.
 */
#include <muxer/CEMBaseMuxerFilter.h>
#include <muxer/CEMMediaType.h>
#include <muxer/IEMBaseMuxerWriteBehind.h>
#include <platform/result.h>

#include <algorithm>
#include <new>

namespace {

// Stream times below 100 units (10 microseconds) are not a video frame duration.
constexpr REFERENCE_TIME kMinFrameDuration = 99;

}  // namespace

CEMBaseMuxerFilter::CEMBaseMuxerFilter(LPCTSTR name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr)
    : CQARNBaseFilterTml<CBaseFilter>(name, outer, &m_filterLock, clsid, phr),
      CEMBaseMuxerMediaSeeking(this) {}

CEMBaseMuxerFilter::~CEMBaseMuxerFilter() {
    // A filter released while its worker still runs (never stopped) would leave the worker on
    // deleted pins: end the run first. Concrete filters stop in their own destructor as well,
    // since the worker calls their CreateWriter.
    if (IsAlive()) (void)CEMBaseMuxerFilter::Stop();

    CAutoLock lock(&m_filterLock);
    // The connections are undone for all pins before the first pin is deleted. The reference in
    // peer keeps the other side alive after this pin has let go of it.
    for (CEMBaseMuxerInputPin* pin : m_pins) {
        if (!pin || !pin->IsConnected()) continue;
        qarn::com_ptr<IPin> peer;
        (void)pin->ConnectedTo(peer.put());
        // The graph is asked first for both ends, then each end is disconnected directly, so the
        // pins are also parted when the filter is in no graph.
        if (m_pGraph) {
            if (peer) (void)m_pGraph->Disconnect(peer.get());
            (void)m_pGraph->Disconnect(pin);
        }
        (void)pin->Disconnect();
        if (peer) (void)peer->Disconnect();
    }
    for (CEMBaseMuxerInputPin* pin : m_pins) {
        delete pin;
        IncrementPinVersion();
    }
    m_pins.clear();
}

// GetInterface adds the reference the caller has to release. The IMediaSeeking cast goes through
// CEMBaseMuxerMediaSeeking to name the base that supplies the interface; unlisted interfaces go to
// the base filter.
STDMETHODIMP CEMBaseMuxerFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IMediaSeeking))
        return GetInterface(static_cast<IMediaSeeking*>(static_cast<CEMBaseMuxerMediaSeeking*>(this)), ppv);
    if (IsEqualIID(riid, IID_IAMFilterMiscFlags))
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    if (IsEqualIID(riid, IID_IQARNWriterFileControl))
        return GetInterface(static_cast<IQARNWriterFileControl*>(this), ppv);
    if (IsEqualIID(riid, IID_IQARNWriterErrorInfo))
        return GetInterface(static_cast<IQARNWriterErrorInfo*>(this), ppv);
    return CQARNBaseFilterTml<CBaseFilter>::NonDelegatingQueryInterface(riid, ppv);
}

int CEMBaseMuxerFilter::GetPinCount() {
    CAutoLock lock(&m_filterLock);
    return static_cast<int>(m_pins.size());
}

// The pin is returned without an added reference, and null stands for an index outside the list.
CBasePin* CEMBaseMuxerFilter::GetPin(int n) {
    CAutoLock lock(&m_filterLock);
    if (n < 0 || static_cast<size_t>(n) >= m_pins.size()) return nullptr;
    return m_pins[static_cast<size_t>(n)];
}

// Marks the filter as a renderer, so that the graph manager counts it among the filters whose
// EC_COMPLETE it waits for.
STDMETHODIMP_(ULONG) CEMBaseMuxerFilter::GetMiscFlags() {
    return AM_FILTER_MISC_FLAGS_IS_RENDERER;
}

// ---- pins ----

HRESULT CEMBaseMuxerFilter::AddInputPinIfNeeded() {
    try {
        CAutoLock lock(&m_filterLock);
        WCHAR name[64];
        // The number is the list size before the new pin is added: an empty list gives "Input 00",
        // a list of one gives "Input 01".
        qarn::wformat(name, 64, WSTR("Input %02d"), static_cast<int>(m_pins.size()));

        m_pins.erase(std::remove(m_pins.begin(), m_pins.end(), nullptr), m_pins.end());
        // One free pin is enough for the next connection, so the call ends here if there is one.
        for (CEMBaseMuxerInputPin* pin : m_pins)
            if (!pin->IsConnected()) return S_OK;

        CEMBaseMuxerInputPin* pin = nullptr;
        const HRESULT hr = CreateInputPin(name, &pin);
        if (FAILED(hr)) return hr;
        // The pointer is tested beside the code because CreateInputPin also returns S_OK with a
        // null pin when the allocation yields nothing.
        if (hr == S_OK && pin) {
            try {
                m_pins.push_back(pin);
            } catch (const std::bad_alloc&) {
                // The list has not taken the pin, so nobody else would delete it.
                delete pin;
                return E_FAIL;
            }
            IncrementPinVersion();
        }
        return S_OK;
    }
    CATCH_RETURN()
}

HRESULT CEMBaseMuxerFilter::CreateInputPin(LPCWSTR pinName, CEMBaseMuxerInputPin** pin) {
    if (!pin) return E_POINTER;
    HRESULT hr = S_OK;
    *pin = new (std::nothrow) CEMBaseMuxerInputPin(this, &m_filterLock, pinName, &hr);
    if (*pin && FAILED(hr)) {
        delete *pin;
        *pin = nullptr;
        return hr;
    }
    return S_OK;
}

// The new connection may have used up the last free pin, so another is offered. A failed update of
// the stop position does not refuse the connection.
HRESULT CEMBaseMuxerFilter::OnInputPinConnected(CEMBaseMuxerInputPin*) {
    (void)UpdateStopPosition();
    return AddInputPinIfNeeded();
}

// The first connected video input in list order leads, and audio leads only when no video is
// connected. With audio on pin 0 and video on pin 1, pin 1 is the master.
HRESULT CEMBaseMuxerFilter::GetMasterStreamId(LONG* streamId) {
    if (!streamId) return E_POINTER;
    CEMBaseMuxerInputPin* master = nullptr;
    for (CEMBaseMuxerInputPin* pin : m_pins) {
        if (pin && pin->IsConnected() && pin->IsVideo()) {
            master = pin;
            break;
        }
    }
    if (!master) {
        for (CEMBaseMuxerInputPin* pin : m_pins) {
            if (pin && pin->IsConnected() && pin->IsAudio()) {
                master = pin;
                break;
            }
        }
    }
    if (!master) return E_FAIL;
    *streamId = master->GetStreamId();
    return S_OK;
}

CEMBaseMuxerInputPin* CEMBaseMuxerFilter::FindInputByStreamId(LONG streamId) {
    for (CEMBaseMuxerInputPin* pin : m_pins)
        if (pin && pin->IsConnected() && pin->GetStreamId() == streamId) return pin;
    return nullptr;
}

// Audio is cut into pieces as long as one video frame, so that one piece per round keeps step with
// the picture: 25 frames per second give 400000 units of 100 ns. Without a usable frame duration
// the result is S_FALSE, which is no failure, and Pause goes on with uncut audio.
HRESULT CEMBaseMuxerFilter::PrepareInputs() {
    // A disconnected pin keeps its last media type: only a connected video input sets the chunks.
    CEMBaseMuxerInputPin* video = nullptr;
    for (CEMBaseMuxerInputPin* pin : m_pins) {
        if (pin && pin->IsConnected() && pin->IsVideo()) {
            video = pin;
            break;
        }
    }
    REFERENCE_TIME frameDuration = EM_TIME_NOT_SET;
    CEMMediaType mediaType;
    const AM_MEDIA_TYPE* connection = video ? video->GetMediaType() : nullptr;
    if (connection && SUCCEEDED(mediaType.Set(connection))) frameDuration = mediaType.GetAvgTimePerFrame();
    const bool chunked = frameDuration > kMinFrameDuration;
    // Every run starts from a clean synchronizer, also one that passes its samples through: Init
    // drops what an earlier run left.
    for (CEMBaseMuxerInputPin* pin : m_pins)
        if (pin && pin->IsConnected() && pin->IsAudio())
            (void)pin->SetSynchronizer(chunked ? frameDuration : EM_TIME_NOT_SET, nullptr);
    return chunked ? S_OK : S_FALSE;
}

// An input is finished when its stream has ended and its queue is empty; a set end flag alone may
// still leave samples to write. The worker passes no key pin, so one unfinished input is enough
// for false.
bool CEMBaseMuxerFilter::AllInputsFinished(const std::vector<CEMBaseMuxerInputPin*>& pins,
                                           CEMBaseMuxerInputPin* keyPin) {
    for (CEMBaseMuxerInputPin* pin : pins) {
        if (!pin) continue;
        // The end-of-stream flag first: it needs no lock, and until the end it decides alone.
        const bool drained = pin->IsEndOfStream() && pin->GetQueuedAmount() == 0;
        if (keyPin && pin == keyPin && drained) return true;
        if (!drained) return false;
    }
    return true;
}

// ---- states ----

STDMETHODIMP CEMBaseMuxerFilter::Pause() {
    CAutoLock lock(&m_filterLock);
    if (m_State == State_Stopped) {
        m_splitControls.SetFileIndex(-1);
        RETURN_IF_FAILED(PrepareInputs());
        // The synchronizers are set up before this call, because it activates the pins and samples
        // can arrive from then on. The worker starts last, when its inputs are ready.
        RETURN_IF_FAILED(CBaseFilter::Pause());
        if (!IsAlive()) {
            // Cleared here, before the thread exists, so that a Stop that follows at once is
            // never undone by the starting worker.
            m_stopRequested.store(false);
            if (!Start()) return E_FAIL;
            m_completionNotified.store(false);
        }
        return S_OK;
    }
    RETURN_IF_FAILED(CBaseFilter::Pause());
    return S_OK;
}

// On a stopped filter the base class calls Pause first, so the worker is started there in this
// case too.
STDMETHODIMP CEMBaseMuxerFilter::Run(REFERENCE_TIME start) {
    CAutoLock lock(&m_filterLock);
    return CBaseFilter::Run(start);
}

STDMETHODIMP CEMBaseMuxerFilter::Stop() {
    CAutoLock lock(&m_filterLock);
    // Requested before the pins are deactivated: the worker that deactivation wakes must find the
    // request, or it would go on into a round and start a file.
    m_stopRequested.store(true);
    RETURN_IF_FAILED(CBaseFilter::Stop());
    CDSFThread::Stop();
    return S_OK;
}

// ---- IQARNWriterFileControl ----

STDMETHODIMP CEMBaseMuxerFilter::SetSplitSize(LONGLONG bytes) {
    CAutoLock lock(&m_filterLock);
    // Changes are refused while paused or running, since the worker reads the split size and
    // threshold in ShouldSplit without a lock.
    if (m_State != State_Stopped) return E_ACCESSDENIED;
    return m_splitControls.SetSplitParameters(bytes);
}

STDMETHODIMP CEMBaseMuxerFilter::GetSplitSize(LONGLONG* bytes) {
    if (!bytes) return E_POINTER;
    CAutoLock lock(&m_filterLock);
    *bytes = m_splitControls.SplitSize();
    return S_OK;
}

STDMETHODIMP CEMBaseMuxerFilter::GetCurrentFileInfo(LONGLONG* value1, LONGLONG* value2, BSTR* currentName) {
    CAutoLock lock(&m_filterLock);
    return m_splitControls.GetFileInfo(value1, value2, currentName);
}

STDMETHODIMP CEMBaseMuxerFilter::SetSplitOption(DWORD value, DWORD) {
    CAutoLock lock(&m_filterLock);
    if (m_State != State_Stopped) return E_ACCESSDENIED;
    m_splitControls.SetOptionValue(value);
    return S_OK;
}

// ---- errors ----

STDMETHODIMP CEMBaseMuxerFilter::GetLastRunError(HRESULT* code, BSTR* text) {
    CAutoLock lock(&m_runErrorLock);
    if (code) *code = m_runErrorCode;
    if (text) {
        *text = nullptr;
        if (FAILED(m_runErrorCode) && !m_runErrorText.empty()) {
            *text = SysAllocString(m_runErrorText.c_str());
            if (!*text) return E_OUTOFMEMORY;
        }
    }
    // S_OK means an error is recorded and S_FALSE that there is none, so callers compare with S_OK
    // exactly. The caller frees the returned text.
    return FAILED(m_runErrorCode) ? S_OK : S_FALSE;
}

// The code is stored first and survives a failed text allocation, which leaves the text empty. An
// empty text is replaced by a general one: E_FAIL ends in "error 0x80004005".
void CEMBaseMuxerFilter::RecordRunError(HRESULT code, const qarn::wstring& text) noexcept {
    CAutoLock lock(&m_runErrorLock);
    m_runErrorCode = code;
    try {
        if (!text.empty()) {
            m_runErrorText = text;
        } else {
            WCHAR generic[96];
            qarn::wformat(generic, 96, WSTR("Muxer worker: writing ended with error 0x%08X"),
                          static_cast<unsigned>(code));
            m_runErrorText = generic;
        }
    } catch (...) {
        m_runErrorText.clear();
    }
}

void CEMBaseMuxerFilter::ClearRunError() {
    CAutoLock lock(&m_runErrorLock);
    m_runErrorCode = S_OK;
    m_runErrorText.clear();
}

// Only the first error of a run is recorded and sent, but every call requests the stop.
// RecordRunError takes m_runErrorLock while m_errorLock is held here; code that needs both must
// keep this order, or two threads could block each other.
HRESULT CEMBaseMuxerFilter::ReportError(HRESULT hr) {
    CAutoLock lock(&m_errorLock);
    m_stopRequested.store(true);
    if (m_errorReported) return S_OK;
    m_errorReported = true;
    RecordRunError(hr, qarn::wstring());
    IMediaEventSink* sink = m_pSink.load();
    if (!sink) return E_NOTIMPL;
    return sink->Notify(EC_ERRORABORT, static_cast<LONG_PTR>(hr), 0);
}

// ---- the worker ----

HRESULT CEMBaseMuxerFilter::OnThreadStart() {
    // Clears what the previous run left. m_stopRequested is not among it, because a Stop may have
    // set it since Pause started this thread.
    ResetCurrentPosition();
    {
        CAutoLock lock(&m_errorLock);
        m_errorReported = false;
    }
    m_completionNotified.store(false);
    ClearRunError();
    return S_OK;
}

// The return value is false for success as well as failure, so that "return EndRun(...)" stores
// the outcome and leaves the worker loop in one step. The code in result tells the two apart.
bool CEMBaseMuxerFilter::EndRun(HRESULT code, HRESULT* result, const WCHAR* text) {
    *result = code;
    try {
        m_runEndText = text ? text : WSTR("");
    } catch (...) {
        m_runEndText.clear();
    }
    return false;
}

// Builds the state the rounds rely on: the connected inputs, the same inputs as streams for the
// writer, and the master. The rounds go through these lists and not through m_pins. False means
// that no round may follow.
bool CEMBaseMuxerFilter::BeginWorkerRun(HRESULT* result) {
    m_runInputs.clear();
    m_runStreams.clear();
    m_runMaster = nullptr;
    m_runEndText.clear();

    for (CEMBaseMuxerInputPin* pin : m_pins) {
        if (!pin)
            return EndRun(E_FAIL, result, WSTR("Muxer worker: the input pin list holds an empty entry"));
        if (!pin->IsConnected()) continue;
        m_runInputs.push_back(pin);
        m_runStreams.push_back(static_cast<IEMSourceStream*>(pin));
    }
    if (m_runInputs.empty())
        return EndRun(E_INVALIDARG, result, WSTR("Muxer worker: no input pin is connected"));

    LONG masterId = 0;
    const HRESULT hrMaster = GetMasterStreamId(&masterId);
    if (FAILED(hrMaster))
        return EndRun(hrMaster, result, WSTR("Muxer worker: no connected input carries video or audio"));
    m_runMaster = FindInputByStreamId(masterId);
    if (!m_runMaster) return EndRun(E_POINTER, result, WSTR("Muxer worker: the master input was not found"));

    {
        qarn::com_ptr<IFileSinkFilter> sink;
        // The question goes to the owner, so an aggregating object can supply the file sink. The
        // name is only checked for presence and freed; the one written to comes from MakeFileName.
        const HRESULT hrQuery = GetOwner()->QueryInterface(IID_IFileSinkFilter, sink.put_void());
        if (FAILED(hrQuery))
            return EndRun(hrQuery, result, WSTR("Muxer worker: the filter has no file sink"));
        LPOLESTR name = nullptr;
        const HRESULT hrName = sink->GetCurFile(&name, nullptr);
        if (FAILED(hrName))
            return EndRun(hrName, result, WSTR("Muxer worker: the output file name cannot be read"));
        if (!name) return EndRun(E_POINTER, result, WSTR("Muxer worker: no output file name is set"));
        CoTaskMemFree(name);
    }
    m_splitControls.SetFileIndex(-1);

    // Each input is awaited before the first round, so that no writer is opened while the streams
    // are still waiting for their first data.
    for (CEMBaseMuxerInputPin* input : m_runInputs) {
        if (m_stopRequested.load()) break;
        if (!AwaitSample(input, S_OK, result)) return false;
    }
    if (m_stopRequested.load()) return EndRun(S_OK, result);
    return true;
}

// Writes one master sample and then at most one from each other input, between BeginWrite and
// EndWrite. The writer is changed only at the start of a round, so a round does not spread over
// two files. True asks for another round.
bool CEMBaseMuxerFilter::RunWorkerRound(HRESULT* result) {
    CEMBaseMuxerInputPin* const master = m_runMaster;
    if (!master) return EndRun(E_POINTER, result, WSTR("Muxer worker: the run has not begun"));

    if (!AwaitSample(master, S_OK, result)) return false;

    // A split waits until the next master sample is a sync point, so that the new file starts with
    // a sample that can be decoded without the previous file. A file can therefore grow past the
    // threshold.
    if (m_writer && master->IsNextSampleSyncPoint()) {
        LONGLONG size = 0;
        if (m_writer->GetCurrentSize(&size) == S_OK && m_splitControls.ShouldSplit(size)) {
            // A part that cannot be finalised is lost data: end the run with the code instead
            // of going on in the next file.
            const HRESULT hrClose = m_writer->Close();
            if (FAILED(hrClose))
                return EndRun(hrClose, result, WSTR("Muxer worker: a split part could not be finalised"));
            m_writer = nullptr;
        }
    }

    if (!m_writer) {
        // Counted before the name is made: from -1 the first file gets index 0 and the plain base
        // name, and the second gets index 1 and "[00001]".
        m_splitControls.IncrementFileIndex();
        const HRESULT hrCreate = CreateWriter(m_writer.put());
        if (FAILED(hrCreate))
            return EndRun(hrCreate, result, WSTR("Muxer worker: the file writer cannot be created"));
        if (!m_writer) return EndRun(E_POINTER, result, WSTR("Muxer worker: no file writer was created"));
        LPCWSTR fileName = m_splitControls.MakeFileName();
        if (!fileName)
            return EndRun(
                E_POINTER, result,
                WSTR("Muxer worker: no name for the next output file (too long, or no file name part)"));
        // A failed writer call ends the run with its code; the writer keeps the text of its failures.
        if (const HRESULT hr = m_writer->SetFileName(fileName); FAILED(hr)) return EndRun(hr, result);
        if (const HRESULT hr = m_writer->Open(&m_runStreams, 0); FAILED(hr)) return EndRun(hr, result);
        if (const HRESULT hr = m_writer->Start(); FAILED(hr)) return EndRun(hr, result);
    }

    HRESULT status = S_OK;
    {
        qarn::com_ptr<IEMBaseMuxerSample> sample;
        status = master->GetSample(sample.put());
        if (FAILED(status)) {
            // E_ACCESSDENIED from GetSample means that the master has no sample to give now; other
            // failures end the run.
            if (status != E_ACCESSDENIED)
                return EndRun(status, result, WSTR("Muxer worker: taking a sample failed"));
            if (AllInputsFinished(m_runInputs, nullptr)) return EndRun(S_OK, result);
            // Audio that lasts longer than the video is still written, after the last frame.
            if (master->IsEndOfStream() && !WriteRoundAfterMasterEnd(master, result)) return false;
        } else {
            if (const HRESULT hr = m_writer->BeginWrite(); FAILED(hr)) return EndRun(hr, result);
            if (const HRESULT hr = m_writer->WriteSample(sample.get()); FAILED(hr)) return EndRun(hr, result);
            // Set after the write has succeeded, so the reported position does not run ahead of
            // the file. It follows the master alone.
            SetCurrentPosition(sample->GetStopTime());
            sample = nullptr;

            // The run can end in the middle of a round. EndWrite is then not called, and
            // OnThreadExit closes the writer.
            if (AllInputsFinished(m_runInputs, nullptr)) return EndRun(S_OK, result);

            for (CEMBaseMuxerInputPin* input : m_runInputs) {
                if (m_stopRequested.load()) break;
                if (input == master) continue;
                // An ended input gets no more samples, so it is not waited for, but what is left
                // in its queue is still taken below.
                if (!input->IsEndOfStream() && !AwaitSample(input, status, result)) return false;
                qarn::com_ptr<IEMBaseMuxerSample> other;
                status = input->GetSample(other.put());
                // An input without a sample is passed over in this round and does not end the run.
                if (status == S_OK) {
                    if (const HRESULT hr = m_writer->WriteSample(other.get()); FAILED(hr))
                        return EndRun(hr, result);
                }
                if (AllInputsFinished(m_runInputs, nullptr)) return EndRun(S_OK, result);
            }
            if (const HRESULT hr = m_writer->EndWrite(); FAILED(hr)) return EndRun(hr, result);
        }
    }

    if (m_stopRequested.load()) return EndRun(S_OK, result);
    return true;
}

// True means the caller can go on to GetSample; false means the run has ended and result is set. A
// queued sample returns at once, without a flush. The flush can fail like any write and then ends
// the run with its own code.
bool CEMBaseMuxerFilter::AwaitSample(CEMBaseMuxerInputPin* input, HRESULT endCode, HRESULT* result) {
    if (input->GetQueuedAmount() != 0) return true;
    // Nothing written stays back in memory while the worker sleeps: a source that pauses or
    // stops still finds its data in the file.
    if (m_writer) {
        // Write-behind is optional: a writer without this interface goes straight to the wait.
        const auto behind = m_writer.try_query<IEMBaseMuxerWriteBehind>(IID_IEMBaseMuxerWriteBehind);
        if (behind) {
            if (const HRESULT hr = behind->FlushWrites(); FAILED(hr)) return EndRun(hr, result);
        }
    }
    // There is no time limit, so a silent source holds the worker here until the pin wakes it. A
    // wait that ends without success finishes the run with the code the caller chose.
    if (!input->WaitForSample(INFINITE)) return EndRun(endCode, result);
    return true;
}

// Needs an open writer, which RunWorkerRound has made sure of. If video ends at 10 s and audio at
// 12 s, each such round writes one more audio piece until the audio queue is empty and its stream
// has ended.
bool CEMBaseMuxerFilter::WriteRoundAfterMasterEnd(CEMBaseMuxerInputPin* master, HRESULT* result) {
    // No master key frame comes any more, so no split; the position stays at the master's end.
    if (const HRESULT hr = m_writer->BeginWrite(); FAILED(hr)) return EndRun(hr, result);
    for (CEMBaseMuxerInputPin* input : m_runInputs) {
        if (m_stopRequested.load()) break;
        if (input == master) continue;
        if (!input->IsEndOfStream() && !AwaitSample(input, S_OK, result)) return false;
        qarn::com_ptr<IEMBaseMuxerSample> other;
        if (input->GetSample(other.put()) == S_OK) {
            if (const HRESULT hr = m_writer->WriteSample(other.get()); FAILED(hr)) return EndRun(hr, result);
        }
    }
    if (const HRESULT hr = m_writer->EndWrite(); FAILED(hr)) return EndRun(hr, result);
    if (AllInputsFinished(m_runInputs, nullptr)) return EndRun(S_OK, result);
    return true;
}

// No exception may leave the thread function, so each is turned into a code. The end text is
// cleared with it, since it could belong to something else; RecordRunError then puts the general
// text in its place.
HRESULT CEMBaseMuxerFilter::ThreadProc() {
    try {
        HRESULT result = S_OK;
        if (!BeginWorkerRun(&result)) return result;
        while (RunWorkerRound(&result)) {
        }
        return result;
    } catch (const std::bad_alloc&) {
        m_runEndText.clear();
        return E_OUTOFMEMORY;
    } catch (...) {
        m_runEndText.clear();
        return E_UNEXPECTED;
    }
}

// The order matters: closing the writer can still turn success into failure, so it comes before
// the error is recorded, the position is set and the events are sent. After a failed run the
// writer is released without a Close call from here.
HRESULT CEMBaseMuxerFilter::OnThreadExit(HRESULT result) {
    qarn::wstring errorText;
    if (m_writer) {
        if (SUCCEEDED(result)) {
            // A file that cannot be finalised must not be reported as complete.
            const HRESULT hrClose = m_writer->Close();
            if (FAILED(hrClose)) {
                result = hrClose;
                try {
                    m_runEndText = WSTR("Muxer worker: the output file could not be finalised");
                } catch (...) {
                }
            }
        }
        // Not an else branch: a Close that failed just above has changed result, and the writer
        // may know the reason.
        if (FAILED(result)) {
            qarn::com_ptr<IQARNWriterErrorInfo> info =
                m_writer.try_query<IQARNWriterErrorInfo>(IID_IQARNWriterErrorInfo);
            HRESULT writerCode = S_OK;
            BSTR text = nullptr;
            // The writer's text is taken only when its code equals the result of the run.
            // Otherwise it would describe a different failure, and m_runEndText is used.
            if (info && info->GetLastRunError(&writerCode, &text) == S_OK && writerCode == result && text) {
                try {
                    errorText.assign(text);
                } catch (...) {
                }
            }
            SysFreeString(text);
        }
        m_writer = nullptr;
    }
    if (FAILED(result)) RecordRunError(result, errorText.empty() ? m_runEndText : errorText);
    // Copied under the lock and used after it, so that the event sink is not called while
    // m_errorLock is held.
    bool errorReported;
    {
        CAutoLock lock(&m_errorLock);
        errorReported = m_errorReported;
    }
    const bool stopRequested = m_stopRequested.load();
    // Only a run that wrote everything has reached the end; a stopped or failed one stays at the
    // last master sample written. Before the events: an application that reads the position on
    // EC_COMPLETE sees the end.
    if (SUCCEEDED(result) && !stopRequested && !errorReported) SetCurrentPosition(StopPosition());

    // A run that ended by itself sends one EC_COMPLETE for each connected input, with its result,
    // which may be a failure code. A stopped run sends EC_USERABORT instead. After ReportError
    // neither is sent, because that call has already sent EC_ERRORABORT if there was a sink.
    if (!m_completionNotified.load()) {
        IMediaEventSink* sink = m_pSink.load();
        if (!stopRequested && !errorReported) {
            if (sink) {
                for (CEMBaseMuxerInputPin* pin : m_pins) {
                    if (pin && pin->IsConnected())
                        (void)sink->Notify(EC_COMPLETE, static_cast<LONG_PTR>(result),
                                           reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
                }
            }
            m_completionNotified.store(true);
        } else if (stopRequested && !errorReported) {
            if (sink) (void)sink->Notify(EC_USERABORT, 0, 0);
        }
    }

    // The outcome of the run is not returned here; applications get it from the events and from
    // GetLastRunError.
    return S_OK;
}

/*
 * Runs ThreadProc on one worker thread at a time, with COM initialised around it. Start creates
 * the thread suspended, records it and resumes it; Run then calls OnThreadStart, ThreadProc and
 * OnThreadExit in that order on the worker. Stop raises the exit flag and waits, so ThreadProc has
 * to poll IsExitRequested or end by itself. The exit flag has its own lock so that the worker can
 * read it while Stop holds the control lock and waits.
 */
#include <dsf/CDSFThread.h>
#include <platform/com.h>

namespace {

class ControlLock {
public:
    explicit ControlLock(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
    ~ControlLock() { LeaveCriticalSection(cs_); }
    ControlLock(const ControlLock&) = delete;
    ControlLock& operator=(const ControlLock&) = delete;

private:
    CRITICAL_SECTION* cs_;
};

}  // namespace

CDSFThread::CDSFThread() {
    InitializeCriticalSection(&m_controlLock);
    InitializeCriticalSection(&m_flagLock);
    m_startedEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_finishedEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

CDSFThread::~CDSFThread() {
    // Comes first because a live worker still uses the events and locks released below.
    Stop();
    if (m_startedEvent) CloseHandle(m_startedEvent);
    if (m_finishedEvent) CloseHandle(m_finishedEvent);
    DeleteCriticalSection(&m_flagLock);
    DeleteCriticalSection(&m_controlLock);
}

HRESULT CDSFThread::OnThreadStart() {
    // S_FALSE is a success code, so Run goes on to ThreadProc.
    return S_FALSE;
}

HRESULT CDSFThread::OnThreadExit(HRESULT result) {
    return result;
}

DWORD CDSFThread::ProbeComMode() {
    static constexpr DWORD kModes[] = {COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED, COINIT_DISABLE_OLE1DDE,
                                       COINIT_SPEED_OVER_MEMORY};
    for (DWORD mode : kModes) {
        // Fails with RPC_E_CHANGED_MODE when the thread is already in the other kind of apartment:
        // on a multithreaded caller the first mode is refused and COINIT_MULTITHREADED is
        // returned. S_FALSE counts as success and needs the CoUninitialize as well.
        if (SUCCEEDED(CoInitializeEx(nullptr, mode))) {
            CoUninitialize();
            return mode;
        }
    }
    return kComModeProbe;
}

void CDSFThread::SetExitRequested(bool value) {
    ControlLock lock(&m_flagLock);
    m_exitRequested = value;
}

bool CDSFThread::IsExitRequested() {
    ControlLock lock(&m_flagLock);
    return m_exitRequested;
}

LONG CDSFThread::Start() {
    ControlLock lock(&m_controlLock);
    // Enters m_controlLock a second time, which a critical section allows on the same thread, and
    // reaps an ended thread so that its handle is closed before a new one is stored.
    if (IsAlive()) return 0;
    if (m_comMode.load() == kComModeProbe) m_comMode.store(ProbeComMode());
    SetExitRequested(false);

    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, &CDSFThread::ThreadEntry, this, CREATE_SUSPENDED, &id);
    if (!thread) return 0;
    m_thread = thread;
    m_threadId = id;
    // Set before the thread runs so that IsAlive never takes a thread that has not begun yet for
    // one that has ended (it would join it and block until the procedure returns).
    m_running.store(true);
    if (ResumeThread(thread) == static_cast<DWORD>(-1)) {
        m_running.store(false);
        CloseHandle(thread);
        m_thread = nullptr;
        m_threadId = 0;
        return 0;
    }
    return 1;
}

// The caller holds m_controlLock, and it stays held during the wait: a ThreadProc that calls
// Start, Stop or IsAlive meanwhile would block for good.
void CDSFThread::JoinLocked() {
    SetExitRequested(true);
    Sleep(0);
    HANDLE thread = static_cast<HANDLE>(InterlockedExchangePointer(&m_thread, nullptr));
    if (thread) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    m_threadId = 0;
    SetExitRequested(false);
}

void CDSFThread::Stop() {
    ControlLock lock(&m_controlLock);
    if (m_thread) {
        JoinLocked();
    } else {
        SetExitRequested(false);
    }
}

bool CDSFThread::IsAlive() {
    ControlLock lock(&m_controlLock);
    if (!m_thread) return false;
    if (m_running.load()) return true;
    // The worker has cleared m_running and is about to return, so this wait covers just its last
    // steps.
    JoinLocked();
    return false;
}

DWORD WINAPI CDSFThread::ThreadEntry(LPVOID parameter) {
    auto* self = static_cast<CDSFThread*>(parameter);
    if (!self) return static_cast<DWORD>(E_FAIL);
    return self->Run();
}

DWORD CDSFThread::Run() {
    m_running.store(true);
    // Still unset when the probe on the thread that called Start found no mode; the new thread has
    // no apartment of its own yet and may accept one.
    if (m_comMode.load() == kComModeProbe) m_comMode.store(ProbeComMode());
    HRESULT hr = CoInitializeEx(nullptr, m_comMode.load());
    if (FAILED(hr)) {
        m_running.store(false);
        return static_cast<DWORD>(hr);
    }
    hr = OnThreadStart();
    if (FAILED(hr)) {
        m_running.store(false);
        CoUninitialize();
        return static_cast<DWORD>(hr);
    }
    // Reached after COM and OnThreadStart have succeeded; the failure returns above set neither
    // event.
    SetEvent(m_startedEvent);
    const HRESULT result = ThreadProc();
    hr = OnThreadExit(result);
    // Not running any more before the event: whoever wakes on it finds the thread reapable.
    m_running.store(false);
    SetEvent(m_finishedEvent);
    CoUninitialize();
    return static_cast<DWORD>(hr);
}

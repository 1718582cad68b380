// A worker thread owned by an object: one thread at a time, started and joined by the owner.
#pragma once

#include <platform/windows.h>

#include <atomic>

class CDSFThread {
public:
    // COM mode that asks Start to find a mode that CoInitializeEx accepts.
    static constexpr DWORD kComModeProbe = 101;

    CDSFThread();
    CDSFThread(const CDSFThread&) = delete;
    CDSFThread& operator=(const CDSFThread&) = delete;

    virtual HRESULT ThreadProc() = 0;
    // Runs on the new thread before ThreadProc; a failure ends the thread without ThreadProc.
    virtual HRESULT OnThreadStart();
    // Runs on the thread after ThreadProc with its result; the thread ends with what this returns.
    virtual HRESULT OnThreadExit(HRESULT result);
    // Joins a running thread: the derived object must have stopped it before its own destruction.
    virtual ~CDSFThread();

    // 1 when a new thread runs, 0 when none could be started or one is alive already.
    LONG Start();
    // Waits without timeout for the thread to end and reaps it.
    void Stop();
    // Reaps a thread that has ended by itself.
    bool IsAlive();

    // The first apartment mode CoInitializeEx accepts on the calling thread, or kComModeProbe.
    static DWORD ProbeComMode();
    DWORD GetComMode() const { return m_comMode.load(); }
    void SetComMode(DWORD mode) { m_comMode.store(mode); }
    bool IsExitRequested();

    // Signalled (auto-reset) when a thread procedure has begun and when it has ended.
    HANDLE StartedEvent() const { return m_startedEvent; }
    HANDLE FinishedEvent() const { return m_finishedEvent; }

private:
    static DWORD WINAPI ThreadEntry(LPVOID parameter);
    DWORD Run();
    void JoinLocked();
    void SetExitRequested(bool value);

    std::atomic<bool> m_running{false};
    HANDLE m_thread = nullptr;  // guarded by m_controlLock
    DWORD m_threadId = 0;       // guarded by m_controlLock
    CRITICAL_SECTION m_controlLock;
    std::atomic<DWORD> m_comMode{kComModeProbe};
    CRITICAL_SECTION m_flagLock;
    bool m_exitRequested = false;  // guarded by m_flagLock
    HANDLE m_startedEvent = nullptr;
    HANDLE m_finishedEvent = nullptr;
};

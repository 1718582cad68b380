// The worker thread base: one thread at a time, the start and exit hooks, reaping, the COM mode.
#include <dsf/CDSFThread.h>
#include <gtest/gtest.h>
#include <platform/com.h>
#include <platform/windows.h>

#include <atomic>

namespace {

// Limits the waits on events, so that a worker that never signals fails the test instead of
// hanging it.
constexpr DWORD kDeadlineMs = 20000;

// Notes on the worker thread what ran and in which order. Most of the fields are plain, so a test
// reads them only after waiting for an event or after Stop has joined the worker.
class RecordingThread : public CDSFThread {
public:
    RecordingThread() {
        // Both events are manual-reset and start unsignalled: once set they stay set until
        // ResetEvent, so a test that starts a second run has to reset them.
        release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        entered_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    // The order matters. Releasing first lets a blocked ThreadProc return, Stop then joins it, and
    // only after that may the handles it uses be closed. It has to happen here, because the worker
    // uses members of this class that are gone by the time the base destructor runs.
    ~RecordingThread() override {
        SetEvent(release_);
        Stop();
        CloseHandle(release_);
        CloseHandle(entered_);
    }

    HRESULT ThreadProc() override {
        order_.fetch_add(1);
        procOrder_ = order_.load();
        procRuns_.fetch_add(1);
        // STA when the mode probed on an uninitialised thread was the apartment one.
        const HRESULT again = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // Only a successful CoInitializeEx, S_FALSE included, has to be balanced; after
        // RPC_E_CHANGED_MODE an extra CoUninitialize would undo the thread's own initialisation.
        if (SUCCEEDED(again)) CoUninitialize();
        reinitResult_ = again;
        SetEvent(entered_);
        if (block_) WaitForSingleObject(release_, INFINITE);
        return procResult_;
    }
    HRESULT OnThreadStart() override {
        order_.fetch_add(1);
        startOrder_ = order_.load();
        return startResult_;
    }
    HRESULT OnThreadExit(HRESULT result) override {
        order_.fetch_add(1);
        exitOrder_ = order_.load();
        exitArgument_ = result;
        return S_OK;
    }

    bool block_ = false;
    HRESULT startResult_ = S_OK;
    HRESULT procResult_ = S_OK;
    HANDLE release_;
    HANDLE entered_;
    std::atomic<int> order_{0};
    std::atomic<int> procRuns_{0};
    int startOrder_ = 0, procOrder_ = 0, exitOrder_ = 0;
    // Starts with a code that no test here expects, so a hook that did not run cannot pass for one
    // that did.
    HRESULT exitArgument_ = E_UNEXPECTED;
    HRESULT reinitResult_ = E_UNEXPECTED;
};

TEST(DSFThread, RunsStartProcAndExitInOrderAndSignalsBothEvents) {
    RecordingThread thread;
    thread.procResult_ = static_cast<HRESULT>(0x80070070);  // any failure travels to OnThreadExit
    ASSERT_EQ(thread.Start(), 1);
    ASSERT_EQ(WaitForSingleObject(thread.StartedEvent(), kDeadlineMs), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(thread.FinishedEvent(), kDeadlineMs), WAIT_OBJECT_0);
    EXPECT_FALSE(thread.IsAlive()) << "an ended thread is reaped";
    EXPECT_EQ(thread.startOrder_, 1);
    EXPECT_EQ(thread.procOrder_, 2);
    EXPECT_EQ(thread.exitOrder_, 3);
    EXPECT_EQ(thread.exitArgument_, static_cast<HRESULT>(0x80070070));
}

TEST(DSFThread, OneThreadAtATimeAndANewOneAfterTheJoin) {
    RecordingThread thread;
    thread.block_ = true;
    ASSERT_EQ(thread.Start(), 1);
    // Once entered_ is set, the worker is inside ThreadProc and stays there until release_, so the
    // two checks below cannot race with its end.
    ASSERT_EQ(WaitForSingleObject(thread.entered_, kDeadlineMs), WAIT_OBJECT_0);
    EXPECT_TRUE(thread.IsAlive());
    EXPECT_EQ(thread.Start(), 0) << "one is alive already";
    // Must come before Stop: ThreadProc waits without a time limit and does not look at an exit
    // request.
    SetEvent(thread.release_);
    thread.Stop();
    EXPECT_FALSE(thread.IsAlive());
    // The request must not outlast the join, or the next thread would begin with it already set.
    EXPECT_FALSE(thread.IsExitRequested());
    EXPECT_EQ(thread.procRuns_.load(), 1);

    // Both events are still set from the first run.
    ResetEvent(thread.release_);
    ResetEvent(thread.entered_);
    thread.block_ = false;
    ASSERT_EQ(thread.Start(), 1);
    thread.Stop();
    EXPECT_EQ(thread.procRuns_.load(), 2);
    thread.Stop();  // nothing to join: harmless
}

TEST(DSFThread, IsAliveRightAfterStartDoesNotTakeTheNewThreadForAnEndedOne) {
    RecordingThread thread;
    thread.block_ = true;
    ASSERT_EQ(thread.Start(), 1);
    // Before the new thread has necessarily begun; a join here would block until release.
    EXPECT_TRUE(thread.IsAlive());
    SetEvent(thread.release_);
    thread.Stop();
}

TEST(DSFThread, FailedStartHookSkipsTheProcedure) {
    RecordingThread thread;
    thread.startResult_ = E_ABORT;
    // Start still answers 1: a thread was created, and the hook's failure shows only in what is
    // skipped afterwards.
    ASSERT_EQ(thread.Start(), 1);
    thread.Stop();
    EXPECT_EQ(thread.procRuns_.load(), 0);
    EXPECT_EQ(thread.exitOrder_, 0) << "OnThreadExit does not run";
    EXPECT_FALSE(thread.IsAlive());
    // A timeout of 0 only polls, so WAIT_TIMEOUT means that the event is not signalled after the
    // failed start.
    EXPECT_EQ(WaitForSingleObject(thread.StartedEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(DSFThread, ComModeIsProbedOnTheStartingThread) {
    // This test thread has no apartment: the apartment mode is the first that works.
    RecordingThread thread;
    // Before the first Start the mode is only a marker; starting replaces it with a real COINIT
    // value.
    EXPECT_EQ(thread.GetComMode(), CDSFThread::kComModeProbe);
    ASSERT_EQ(thread.Start(), 1);
    thread.Stop();
    EXPECT_EQ(thread.GetComMode(), static_cast<DWORD>(COINIT_APARTMENTTHREADED));
    EXPECT_EQ(thread.reinitResult_, RPC_E_CHANGED_MODE) << "the worker really is single-threaded";

    // A caller already in the multithreaded apartment probes that mode.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    EXPECT_EQ(CDSFThread::ProbeComMode(), static_cast<DWORD>(COINIT_MULTITHREADED));
    RecordingThread mta;
    ASSERT_EQ(mta.Start(), 1);
    mta.Stop();
    EXPECT_EQ(mta.GetComMode(), static_cast<DWORD>(COINIT_MULTITHREADED));
    // Asking again for the mode the thread already has succeeds, so here success proves the
    // multithreaded apartment.
    EXPECT_TRUE(SUCCEEDED(mta.reinitResult_));
    // Leaves the test thread without an apartment again, as the first half of this test needs when
    // the tests are repeated.
    CoUninitialize();
}

}  // namespace

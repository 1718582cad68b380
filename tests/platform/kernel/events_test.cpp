/*
 * Covers event objects: auto-reset against manual-reset behaviour, timeouts, closed handles, and
 * hand-over between threads. Single-threaded checks read the state with zero-timeout waits, which
 * themselves consume an auto-reset signal, so the order of the checks matters. Threaded tests
 * share events by reference and wait for their threads before the handles close; the threads' exit
 * codes carry results back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "kernel_test_support.h"

namespace qarn::test {
namespace {

struct EventCase {
    const char* name;
    bool manual_reset;
    bool initial;
    DWORD first_wait;   // result of the first zero-timeout wait
    DWORD second_wait;  // result of the one after it
};

class EventStates : public ::testing::TestWithParam<EventCase> {};

// The two waits run back to back with no set between them, so any difference between their results
// comes from the first wait. An auto-reset event created set gives WAIT_OBJECT_0 and then
// WAIT_TIMEOUT; a manual-reset one gives WAIT_OBJECT_0 twice.
TEST_P(EventStates, SatisfiedWaitConsumesOnlyAutoResetEvents) {
    const EventCase& c = GetParam();
    unique_handle e = make_event(c.manual_reset, c.initial);
    ASSERT_TRUE(e);
    EXPECT_EQ(WaitForSingleObject(e.get(), 0), c.first_wait);
    EXPECT_EQ(WaitForSingleObject(e.get(), 0), c.second_wait);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EventStates,
                         ::testing::Values(EventCase{"AutoSet", false, true, WAIT_OBJECT_0, WAIT_TIMEOUT},
                                           EventCase{"AutoUnset", false, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
                                           EventCase{"ManualSet", true, true, WAIT_OBJECT_0, WAIT_OBJECT_0},
                                           EventCase{"ManualUnset", true, false, WAIT_TIMEOUT, WAIT_TIMEOUT}),
                         [](const ::testing::TestParamInfo<EventCase>& c) { return std::string(c.param.name); });

TEST(Events, SetAndResetChangeTheState) {
    unique_handle manual = make_event(true, false);
    ASSERT_TRUE(SetEvent(manual.get()));
    ASSERT_TRUE(SetEvent(manual.get()));  // setting twice is no error
    EXPECT_TRUE(is_signaled(manual.get()));
    EXPECT_TRUE(is_signaled(manual.get()));
    ASSERT_TRUE(ResetEvent(manual.get()));
    EXPECT_FALSE(is_signaled(manual.get()));

    unique_handle automatic = make_event(false, false);
    ASSERT_TRUE(SetEvent(automatic.get()));
    ASSERT_TRUE(SetEvent(automatic.get()));  // does not count: one wait consumes it
    EXPECT_TRUE(is_signaled(automatic.get()));
    EXPECT_FALSE(is_signaled(automatic.get()));
    // The signal is withdrawn by the reset before any wait could take it, so the wait below must
    // find nothing.
    ASSERT_TRUE(SetEvent(automatic.get()));
    ASSERT_TRUE(ResetEvent(automatic.get()));
    EXPECT_FALSE(is_signaled(automatic.get()));
}

TEST(Events, CreateEventANamelessWorksLikeW) {
    unique_handle e(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    ASSERT_TRUE(e);
    EXPECT_TRUE(is_signaled(e.get()));
}

TEST(Events, TimedWaitTimesOutAfterTheTimeout) {
    unique_handle e = make_event(false, false);
    const DWORD start = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(e.get(), 100), static_cast<DWORD>(WAIT_TIMEOUT));
    // Unsigned subtraction stays right even if the tick count wraps past zero between the two
    // readings.
    const DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, 80u);  // tick granularity is coarse on Windows
}

TEST(Events, ClosedHandleFailsWithInvalidHandle) {
    // Kept as a raw handle because an owner would close it a second time at the end of the test.
    HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(CloseHandle(h));
    // Cleared before each call so that the error code read afterwards must come from that call and
    // not from the one before it.
    SetLastError(0);
    EXPECT_FALSE(SetEvent(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(ResetEvent(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Events, WaiterBlockedInfinitelyWakesWhenSet) {
    unique_handle go = make_event(false, false);
    unique_handle worker = start_thread([&] { return WaitForSingleObject(go.get(), INFINITE); });
    ASSERT_TRUE(worker);
    // Nothing makes sure the worker is already waiting. If the set comes first, the event stays
    // signalled until the worker's wait consumes it, so both orders must end the same way.
    ASSERT_TRUE(SetEvent(go.get()));
    ASSERT_EQ(WaitForSingleObject(worker.get(), kDeadlineMs), WAIT_OBJECT_0);
    // WAIT_OBJECT_0 is 0, so the variable starts at 1 to show that the exit code was really
    // written.
    DWORD code = 1;
    ASSERT_TRUE(GetExitCodeThread(worker.get(), &code));
    EXPECT_EQ(code, WAIT_OBJECT_0);
}

// Two threads hand a token back and forth through two auto-reset events. A wake-up lost between
// a thread's test of an event and its sleep stops the exchange, and the deadline reports it.
TEST(Events, PingPongLosesNoWakeUp) {
    constexpr int kRounds = 20000;
    unique_handle ping = make_event(false, false);
    unique_handle pong = make_event(false, false);
    unique_handle partner = start_thread([&]() -> DWORD {
        for (int i = 0; i < kRounds; ++i) {
            // The partner answers a ping only after consuming it, so at most one token is in
            // flight and neither event is set twice before it is consumed. Exit code 1 reports a
            // wait that failed or timed out, 2 a failed set.
            if (WaitForSingleObject(ping.get(), kDeadlineMs) != WAIT_OBJECT_0) return 1;
            if (!SetEvent(pong.get())) return 2;
        }
        return 0;
    });
    ASSERT_TRUE(partner);
    int completed = 0;
    for (; completed < kRounds; ++completed) {
        ASSERT_TRUE(SetEvent(ping.get()));
        // Leaving the loop early keeps the number of finished rounds for the comparison below; a
        // full exchange counts 20000.
        if (WaitForSingleObject(pong.get(), kDeadlineMs) != WAIT_OBJECT_0) break;
    }
    EXPECT_EQ(completed, kRounds);
    ASSERT_EQ(WaitForSingleObject(partner.get(), kDeadlineMs), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeThread(partner.get(), &code);
    EXPECT_EQ(code, 0u);
}

TEST(Events, AutoResetReleasesOneWaiterPerSetManualResetReleasesAll) {
    constexpr int kWaiters = 3;
    for (bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual reset" : "auto reset");
        unique_handle gate = make_event(manual, false);
        // Auto-reset, so that in the auto-reset pass each wait on it accounts for one released
        // thread.
        unique_handle one_done = make_event(false, false);
        std::atomic<int> released{0};
        std::vector<unique_handle> threads;
        std::vector<HANDLE> thread_handles;
        for (int i = 0; i < kWaiters; ++i) {
            threads.push_back(start_thread([&] {
                DWORD r = WaitForSingleObject(gate.get(), kDeadlineMs);
                // Counted before one_done is set; the other way round, the test could wake and
                // read the count before this thread had added itself.
                released.fetch_add(1);
                SetEvent(one_done.get());
                return r;
            }));
            thread_handles.push_back(threads.back().get());
        }
        if (manual) {
            ASSERT_TRUE(SetEvent(gate.get()));
            // The threads are waited for here rather than through one_done, because three quick
            // sets of an auto-reset event can merge into one signal.
            ASSERT_EQ(WaitForMultipleObjects(kWaiters, thread_handles.data(), TRUE, kDeadlineMs), WAIT_OBJECT_0);
            EXPECT_EQ(released.load(), kWaiters);
            // Three satisfied waits have left the manual-reset gate open.
            EXPECT_TRUE(is_signaled(gate.get()));
        } else {
            for (int n = 1; n <= kWaiters; ++n) {
                // The next set waits until the previous release has been reported. Setting the
                // gate three times in a row could merge signals and leave waiters blocked.
                ASSERT_TRUE(SetEvent(gate.get()));
                ASSERT_EQ(WaitForSingleObject(one_done.get(), kDeadlineMs), WAIT_OBJECT_0);
                // One set, one release: the others are still blocked and the event is spent.
                EXPECT_EQ(released.load(), n);
                EXPECT_FALSE(is_signaled(gate.get()));
            }
        }
        for (auto& t : threads) {
            ASSERT_EQ(WaitForSingleObject(t.get(), kDeadlineMs), WAIT_OBJECT_0);
            DWORD code = 1;
            GetExitCodeThread(t.get(), &code);
            // A waiter returns the result of its own wait, so one that ran into the deadline shows
            // up here as WAIT_TIMEOUT.
            EXPECT_EQ(code, WAIT_OBJECT_0);
        }
    }
}

}  // namespace
}  // namespace qarn::test

/*
 * Tests the life of a thread: suspended creation, resuming, exit codes, ids, and what happens when
 * its handle is closed. Start routines report back through their exit code, a shared counter, or
 * memory owned by the test, and the tests wait for a thread or its event before reading the
 * result. Handles of another kind passed to thread functions must be refused with an error.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "kernel_test_support.h"

namespace qarn::test {
namespace {

std::atomic<int> g_started{0};

// The pointer parameter is not dereferenced; it carries the number that becomes the exit code, so
// 42 passed in comes back as 42.
DWORD WINAPI count_and_return(LPVOID parameter) {
    g_started.fetch_add(1);
    return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(parameter));
}

unsigned __stdcall crt_thread(void* parameter) {
    auto* out = static_cast<DWORD*>(parameter);
    *out = GetCurrentThreadId();
    return 7;
}

TEST(Threads, SuspendedThreadRunsOnlyAfterResume) {
    // The counter is shared by every test that uses this start routine, so it has to be reset
    // before it can be compared with 0 and 1.
    g_started = 0;
    DWORD id = 0;
    unique_handle t(CreateThread(nullptr, 0, &count_and_return, reinterpret_cast<LPVOID>(UINT_PTR{42}),
                                 CREATE_SUSPENDED, &id));
    ASSERT_TRUE(t);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(GetThreadId(t.get()), id);

    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t.get(), &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    // The timeout and the untouched counter together show that the start routine has not been
    // entered yet.
    EXPECT_EQ(WaitForSingleObject(t.get(), 50), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(g_started.load(), 0);

    EXPECT_EQ(ResumeThread(t.get()), 1u);  // the previous suspend count
    ASSERT_EQ(WaitForSingleObject(t.get(), kDeadlineMs), WAIT_OBJECT_0);
    EXPECT_EQ(g_started.load(), 1);
    ASSERT_TRUE(GetExitCodeThread(t.get(), &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(ResumeThread(t.get()), 0u);  // not suspended: nothing to do
    // A finished thread stays signalled for every later wait.
    EXPECT_EQ(WaitForSingleObject(t.get(), 0), WAIT_OBJECT_0);
}

TEST(Threads, ExitCodeIsWhatTheStartRoutineReturned) {
    // The last two values have the top bit set, so a signed or shortened conversion on the way
    // through would show. STILL_ACTIVE is avoided because it could not be told from a running
    // thread.
    for (DWORD expected : {0u, 1u, 0x80004005u, 0xFFFFFFFEu}) {
        unique_handle t(CreateThread(nullptr, 0, &count_and_return, reinterpret_cast<LPVOID>(UINT_PTR{expected}), 0,
                                     nullptr));
        ASSERT_TRUE(t);
        ASSERT_EQ(WaitForSingleObject(t.get(), kDeadlineMs), WAIT_OBJECT_0);
        DWORD code = 0;
        ASSERT_TRUE(GetExitCodeThread(t.get(), &code));
        EXPECT_EQ(code, expected);
    }
}

TEST(Threads, BeginThreadExStartsSuspendedAndReportsItsId) {
    DWORD seen_id = 0;
    unsigned id = 0;
    // Failure is reported as 0 and not as INVALID_HANDLE_VALUE. On success the caller owns the
    // handle, which is why it goes straight into an owner.
    uintptr_t raw = _beginthreadex(nullptr, 64 * 1024, &crt_thread, &seen_id, CREATE_SUSPENDED, &id);
    ASSERT_NE(raw, 0u);
    unique_handle t(reinterpret_cast<HANDLE>(raw));
    EXPECT_EQ(WaitForSingleObject(t.get(), 20), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(ResumeThread(t.get()), 1u);
    ASSERT_EQ(WaitForSingleObject(t.get(), kDeadlineMs), WAIT_OBJECT_0);
    // The id written by the thread itself must equal the one handed out at creation, before the
    // thread had run.
    EXPECT_EQ(seen_id, id);
    EXPECT_NE(seen_id, GetCurrentThreadId());
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t.get(), &code));
    EXPECT_EQ(code, 7u);
}

TEST(Threads, ClosingTheHandleDoesNotStopTheThread) {
    unique_handle go = make_event(false, false);
    unique_handle finished = make_event(true, false);
    unique_handle t = start_thread([&] {
        WaitForSingleObject(go.get(), kDeadlineMs);
        SetEvent(finished.get());
        return DWORD{0};
    });
    ASSERT_TRUE(t);
    t.reset();  // closes the only handle while the thread waits
    ASSERT_TRUE(SetEvent(go.get()));
    // With its handle gone the thread can no longer be waited for, so the manual-reset event
    // stands in as proof that it ran on.
    EXPECT_EQ(WaitForSingleObject(finished.get(), kDeadlineMs), WAIT_OBJECT_0);
}

TEST(Threads, IdsAreDistinctPerThreadAndStable) {
    constexpr int kThreads = 8;
    DWORD ids[kThreads] = {};
    std::vector<unique_handle> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.push_back(start_thread([&ids, i] {
            // Each thread writes only its own slot, so the array needs no lock; the wait for all
            // threads comes before it is read.
            ids[i] = GetCurrentThreadId();
            return GetCurrentThreadId() == ids[i] ? DWORD{0} : DWORD{1};
        }));
        ASSERT_TRUE(threads.back());
    }
    std::vector<HANDLE> hs;
    for (auto& t : threads) hs.push_back(t.get());
    ASSERT_EQ(WaitForMultipleObjects(kThreads, hs.data(), TRUE, kDeadlineMs), WAIT_OBJECT_0);
    std::set<DWORD> unique(std::begin(ids), std::end(ids));
    unique.insert(GetCurrentThreadId());
    // Eight workers and the test's own thread make nine distinct ids; a duplicate would shrink the
    // set.
    EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads + 1));
    EXPECT_EQ(unique.count(0u), 0u);
    EXPECT_NE(GetCurrentProcessId(), 0u);
}

TEST(Threads, ThreadFunctionsRejectOtherHandleKinds) {
    unique_handle e = make_event(true, false);
    SetLastError(0);
    // ResumeThread signals failure with -1, as 0 is a valid previous suspend count.
    EXPECT_EQ(ResumeThread(e.get()), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    DWORD code = 0;
    SetLastError(0);
    EXPECT_FALSE(GetExitCodeThread(e.get(), &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Threads, SleepReturnsAndTheTickCountNeverGoesBack) {
    const ULONGLONG before = GetTickCount64();
    Sleep(0);
    Sleep(1);
    EXPECT_GE(GetTickCount64(), before);
}

}  // namespace
}  // namespace qarn::test

/*
 * Tests waits on several objects at once: wait-any, wait-all, mixed object kinds and refused
 * arguments. Most cases use auto-reset events, so a later wait reveals exactly which signals an
 * earlier one consumed. That makes the sequence of waits inside a test part of what it checks.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kernel_test_support.h"

namespace qarn::test {
namespace {

// The array hs borrows the handles owned by e and must stay declared after it, because members are
// initialised in declaration order. It gives the wait functions the plain contiguous array they
// need.
struct ThreeEvents {
    unique_handle e[3] = {make_event(false, false), make_event(false, false), make_event(false, false)};
    HANDLE hs[3] = {e[0].get(), e[1].get(), e[2].get()};
};

TEST(WaitForMultipleObjects, AnyReportsTheLowestSignalledIndexAndConsumesOnlyIt) {
    ThreeEvents ev;
    SetEvent(ev.hs[1]);
    SetEvent(ev.hs[2]);
    EXPECT_EQ(WaitForMultipleObjects(3, ev.hs, FALSE, 0), WAIT_OBJECT_0 + 1);
    // This check would itself consume a signal, but index 1 was already spent by the wait above.
    // Index 2 is left for the next wait to find.
    EXPECT_FALSE(is_signaled(ev.hs[1]));
    EXPECT_EQ(WaitForMultipleObjects(3, ev.hs, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, ev.hs, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(WaitForMultipleObjects, AllConsumesNothingUntilEveryObjectIsSignalled) {
    ThreeEvents ev;
    SetEvent(ev.hs[0]);
    SetEvent(ev.hs[2]);
    EXPECT_EQ(WaitForMultipleObjects(3, ev.hs, TRUE, 30), static_cast<DWORD>(WAIT_TIMEOUT));
    // The signalled ones were left alone.
    EXPECT_EQ(WaitForMultipleObjects(3, ev.hs, FALSE, 0), WAIT_OBJECT_0 + 0);
    // The wait-any above consumed index 0, while index 2 is still set from the start. Setting 0
    // and 1 therefore completes the three.
    SetEvent(ev.hs[0]);
    SetEvent(ev.hs[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, ev.hs, TRUE, 0), WAIT_OBJECT_0);
    for (HANDLE h : ev.hs) EXPECT_FALSE(is_signaled(h));
}

TEST(WaitForMultipleObjects, AllIsSatisfiedByLaterSignalsFromAnotherThread) {
    ThreeEvents ev;
    unique_handle waiter = start_thread([&] { return WaitForMultipleObjects(3, ev.hs, TRUE, kDeadlineMs); });
    ASSERT_TRUE(waiter);
    // The sets may come before or during the wait; auto-reset events hold their signal, so the
    // waiter must succeed either way.
    for (HANDLE h : ev.hs) ASSERT_TRUE(SetEvent(h));
    ASSERT_EQ(WaitForSingleObject(waiter.get(), kDeadlineMs), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeThread(waiter.get(), &code);
    EXPECT_EQ(code, WAIT_OBJECT_0);
}

TEST(WaitForMultipleObjects, MixesThreadsAndEvents) {
    unique_handle never = make_event(true, false);
    unique_handle go = make_event(false, false);
    unique_handle worker = start_thread([&] { return WaitForSingleObject(go.get(), kDeadlineMs); });
    HANDLE hs[2] = {never.get(), worker.get()};
    // The worker is still blocked on go and its thread handle is unsignalled, so neither entry can
    // end this wait.
    EXPECT_EQ(WaitForMultipleObjects(2, hs, FALSE, 20), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(go.get());
    // Index 1 is the thread itself, which becomes signalled by ending.
    EXPECT_EQ(WaitForMultipleObjects(2, hs, FALSE, kDeadlineMs), WAIT_OBJECT_0 + 1);
}

TEST(WaitForMultipleObjects, RejectsBadArguments) {
    // Manual-reset and already set, so a wait that wrongly accepted its arguments would succeed at
    // once instead of returning WAIT_FAILED.
    unique_handle e = make_event(true, true);
    HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(closed);
    // One entry more than the limit, all of them valid, so only the count can be the reason for
    // refusal.
    std::vector<HANDLE> too_many(MAXIMUM_WAIT_OBJECTS + 1, e.get());
    HANDLE twice[2] = {e.get(), e.get()};
    HANDLE with_closed[2] = {closed, e.get()};
    (void)with_closed;

    struct Case {
        const char* name;
        DWORD count;
        const HANDLE* handles;
        BOOL wait_all;
        DWORD error;
    } cases[] = {
        {"no handles", 0, twice, FALSE, ERROR_INVALID_PARAMETER},
        {"more than the maximum", MAXIMUM_WAIT_OBJECTS + 1, too_many.data(), FALSE, ERROR_INVALID_PARAMETER},
#if !defined(_WIN32)
        // Both are what Windows does; Wine lets the wait succeed, so they are checked here only.
        {"a closed handle", 2, with_closed, FALSE, ERROR_INVALID_HANDLE},
        {"one handle twice in a wait-all", 2, twice, TRUE, ERROR_INVALID_PARAMETER},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.wait_all, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // The same handle twice in a wait-any is allowed.
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
}

}  // namespace
}  // namespace qarn::test

/*
 * Exercises a Win32 critical section from three sides: recursive entry by its owner, exclusion
 * between writers, and blocking of a waiter. The fixture initialises one section before a test
 * body and deletes it afterwards, and helper threads enter that same section. Threads also borrow
 * test locals by reference, so a test waits for them before those locals go away.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kernel_test_support.h"

namespace qarn::test {
namespace {

class CriticalSectionTest : public ::testing::Test {
protected:
    CriticalSectionTest() { InitializeCriticalSection(&cs_); }
    ~CriticalSectionTest() override { DeleteCriticalSection(&cs_); }

    // TryEnter from another thread: TRUE when it got the section (it leaves again at once).
    BOOL try_from_other_thread() {
        // Ownership belongs to a thread, so a try from the thread that already holds the section
        // would succeed and prove nothing.
        unique_handle t = start_thread([this]() -> DWORD {
            if (!TryEnterCriticalSection(&cs_)) return FALSE;
            LeaveCriticalSection(&cs_);
            return TRUE;
        });
        if (WaitForSingleObject(t.get(), kDeadlineMs) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeThread(t.get(), &code);
        return static_cast<BOOL>(code);
    }

    CRITICAL_SECTION cs_;
};

TEST_F(CriticalSectionTest, OwnerEntersRecursivelyAndOthersWaitForTheLastLeave) {
    EnterCriticalSection(&cs_);
    EnterCriticalSection(&cs_);
    EXPECT_TRUE(TryEnterCriticalSection(&cs_));  // the owner again: a third level
    // Three entries are open here; the two leaves below bring that down to one, and only the third
    // lets the other thread in.
    EXPECT_FALSE(try_from_other_thread());
    LeaveCriticalSection(&cs_);
    LeaveCriticalSection(&cs_);
    EXPECT_FALSE(try_from_other_thread());  // still held once
    LeaveCriticalSection(&cs_);
    EXPECT_TRUE(try_from_other_thread());
}

TEST_F(CriticalSectionTest, ExcludesConcurrentWriters) {
    constexpr int kThreads = 4;
    constexpr int kIncrements = 20000;
    long counter = 0;  // deliberately not atomic: the section is what protects it
    std::vector<unique_handle> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.push_back(start_thread([&] {
            for (int n = 0; n < kIncrements; ++n) {
                EnterCriticalSection(&cs_);
                // Entering twice puts recursion under contention: the first leave must keep the
                // section held, the second hands it on.
                EnterCriticalSection(&cs_);
                ++counter;
                LeaveCriticalSection(&cs_);
                LeaveCriticalSection(&cs_);
            }
            return DWORD{0};
        }));
    }
    std::vector<HANDLE> hs;
    for (auto& t : threads) hs.push_back(t.get());
    ASSERT_EQ(WaitForMultipleObjects(kThreads, hs.data(), TRUE, kDeadlineMs * 3), WAIT_OBJECT_0);
    // Four threads add 20000 each, so 80000 is expected; overlapping increments would lose some
    // and leave less.
    EXPECT_EQ(counter, long{kThreads} * kIncrements);
}

TEST_F(CriticalSectionTest, WaiterBlocksUntilTheOwnerLeaves) {
    unique_handle entered = make_event(true, false);
    EnterCriticalSection(&cs_);
    unique_handle t = start_thread([&] {
        EnterCriticalSection(&cs_);
        SetEvent(entered.get());
        LeaveCriticalSection(&cs_);
        return DWORD{0};
    });
    // A thread that starts late also ends in a timeout here, so slow scheduling cannot fail this
    // check.
    EXPECT_EQ(WaitForSingleObject(entered.get(), 50), static_cast<DWORD>(WAIT_TIMEOUT));
    LeaveCriticalSection(&cs_);
    EXPECT_EQ(WaitForSingleObject(entered.get(), kDeadlineMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(t.get(), kDeadlineMs), WAIT_OBJECT_0);
}

}  // namespace
}  // namespace qarn::test

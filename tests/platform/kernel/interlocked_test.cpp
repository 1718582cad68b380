/*
 * Checks the interlocked functions twice: first on one thread for their return values and stored
 * results, then with four threads working on shared counters. The single-threaded steps build on
 * one another, since each starts from the value the last one left behind. The concurrent test
 * reads its counters only after every thread has ended.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kernel_test_support.h"

namespace qarn::test {
namespace {

TEST(Interlocked, ReturnValuesAreTheDocumentedOnes) {
    LONG volatile v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);   // the new value
    EXPECT_EQ(InterlockedDecrement(&v), 5);   // the new value
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);  // the old value
    EXPECT_EQ(v, 9);
    EXPECT_EQ(InterlockedExchangeAdd(&v, -4), 9);  // the old value
    EXPECT_EQ(v, 5);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 4), 5);  // no match: unchanged
    EXPECT_EQ(v, 5);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 5), 5);  // match: exchanged
    EXPECT_EQ(v, 1);

    LONG volatile wrap = 0x7FFFFFFF;
    // Adding one to the largest LONG wraps to the smallest instead of stopping or failing.
    EXPECT_EQ(InterlockedIncrement(&wrap), static_cast<LONG>(0x80000000u));

    int a = 0, b = 0;
    PVOID volatile p = &a;
    EXPECT_EQ(InterlockedExchangePointer(&p, &b), &a);
    EXPECT_EQ(p, &b);
    // The comparand is &a but p holds &b, so nothing is stored and the current pointer comes back.
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, nullptr, &a), &b);  // no match
    EXPECT_EQ(p, &b);
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, nullptr, &b), &b);
    EXPECT_EQ(p, nullptr);
}

TEST(Interlocked, ConcurrentIncrementsAndDecrementsBalance) {
    constexpr int kThreads = 4;
    constexpr int kOps = 50000;
    LONG volatile counter = 0;
    LONG volatile total_added = 0;
    std::vector<unique_handle> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.push_back(start_thread([&, i] {
            for (int n = 0; n < kOps; ++n) {
                // Threads 1 and 3 add 50000 each while 0 and 2 subtract as much, so the counter
                // must return to zero.
                if (i % 2) {
                    InterlockedIncrement(&counter);
                } else {
                    InterlockedDecrement(&counter);
                }
                InterlockedExchangeAdd(&total_added, 2);
            }
            return DWORD{0};
        }));
    }
    std::vector<HANDLE> hs;
    for (auto& t : threads) hs.push_back(t.get());
    ASSERT_EQ(WaitForMultipleObjects(kThreads, hs.data(), TRUE, kDeadlineMs * 3), WAIT_OBJECT_0);
    EXPECT_EQ(counter, 0);
    // Four threads add 2 in each of 50000 rounds, which makes 400000. This total also catches lost
    // updates that happen to cancel out in the other counter.
    EXPECT_EQ(total_added, 2 * kThreads * kOps);
}

}  // namespace
}  // namespace qarn::test

// Critical sections, thread and process ids, sleeping and clocks.
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>

#include <platform/kernel.h>

#include "thread_ids.h"

namespace {

// The mutex lives inside the caller's CRITICAL_SECTION, so the asserts check that it fits in size
// and alignment. The result is valid only between InitializeCriticalSection and
// DeleteCriticalSection.
std::recursive_mutex* mutex_of(LPCRITICAL_SECTION cs) {
    static_assert(sizeof(std::recursive_mutex) <= sizeof(cs->qarn_opaque_), "critical section storage");
    static_assert(alignof(std::recursive_mutex) <= alignof(CRITICAL_SECTION), "critical section alignment");
    return std::launder(reinterpret_cast<std::recursive_mutex*>(cs->qarn_opaque_));
}

// Ids run 4, 8, 12 and so on. Relaxed order is enough, since only the uniqueness of each value
// matters.
std::atomic<DWORD> g_next_thread_id{4};
// 0 means that this thread has no id yet.
thread_local DWORD t_thread_id = 0;

}  // namespace

namespace qarn::posix {
// Multiples of 4, as on Windows.
DWORD new_thread_id() noexcept { return g_next_thread_id.fetch_add(4, std::memory_order_relaxed); }
// Must run before the thread first asks for its id, or GetCurrentThreadId will already have drawn
// another one.
void set_current_thread_id(DWORD id) noexcept { t_thread_id = id; }
}  // namespace qarn::posix

extern "C" void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    new (lpCriticalSection->qarn_opaque_) std::recursive_mutex;
}

// The spin count is ignored.
extern "C" BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD) {
    InitializeCriticalSection(lpCriticalSection);
    return TRUE;
}

extern "C" void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    // The mutex is recursive: a thread may enter again while inside, and must leave as often as it
    // entered.
    mutex_of(lpCriticalSection)->lock();
}

extern "C" BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    return mutex_of(lpCriticalSection)->try_lock() ? TRUE : FALSE;
}

extern "C" void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    mutex_of(lpCriticalSection)->unlock();
}

extern "C" void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    // No thread may still own the section; destroying a locked mutex is undefined.
    mutex_of(lpCriticalSection)->~recursive_mutex();
}

extern "C" void WINAPI Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    if (dwMilliseconds == INFINITE) {
        // pause() returns after each handled signal, so only the loop makes the sleep endless.
        for (;;) pause();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

extern "C" DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

extern "C" DWORD WINAPI GetCurrentThreadId() {
    // A thread not started through create_thread gets its id here, on the first call, and keeps
    // it.
    if (t_thread_id == 0) t_thread_id = qarn::posix::new_thread_id();
    return t_thread_id;
}

extern "C" ULONGLONG WINAPI GetTickCount64() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole milliseconds, rounded down: 5 s and 250999999 ns give 5250.
    return static_cast<ULONGLONG>(ts.tv_sec) * 1000u + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000u;
}

// Wraps after 49.7 days, as on Windows.
extern "C" DWORD WINAPI GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

extern "C" BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    if (!lpPerformanceCount) return FALSE;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Counts nanoseconds, which fits the fixed frequency of 1000000000 below: a difference of
    // 1500000 is 1.5 ms. The cast makes the product 64-bit even where time_t is narrower.
    lpPerformanceCount->QuadPart = static_cast<LONGLONG>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return TRUE;
}

extern "C" BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
    if (!lpFrequency) return FALSE;
    lpFrequency->QuadPart = 1000000000;
    return TRUE;
}

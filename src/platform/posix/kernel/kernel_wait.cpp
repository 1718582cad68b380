/*
 * Implements waits on one or several handles with a timeout. Each call collects its handles as
 * referenced objects in a WaitSet and tests them under wait_mutex(); if they are not ready, it
 * registers one Waiter with each object and sleeps. An object that becomes signalled wakes its
 * waiters, and each woken thread tests again before it returns. The references last until the
 * WaitSet is destroyed, so closing a handle during a wait does not destroy the object.
 */
#include "kernel_wait.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include <platform/kernel.h>

namespace qarn::posix {

std::mutex& wait_mutex() {
    static std::mutex* m = new std::mutex;  // outlives static destructors of other modules
    return *m;
}

void Waitable::remove_waiter_locked(Waiter* waiter) noexcept {
    // Removes one entry per call: an object listed twice in a wait-any has registered the waiter
    // twice and is asked to remove it twice.
    auto it = std::find(waiters_.begin(), waiters_.end(), waiter);
    if (it != waiters_.end()) waiters_.erase(it);
}

void Waitable::wake_waiters_locked() noexcept {
    // One thread sleeps on each Waiter, so notify_one is enough. The lock held by the caller keeps
    // the Waiter, a local of wait_for, from going away meanwhile.
    for (Waiter* w : waiters_) w->wake.notify_one();
}

namespace {

// Holds the references taken on the handles for the duration of one wait.
class WaitSet {
public:
    ~WaitSet() {
        for (HandleObject* o : objects_) o->release();
    }
    // False (last error set) when a handle is not open or not waitable.
    bool add(HANDLE h) {
        HandleObject* o = acquire_handle(h);
        if (!o) return false;
        // Stored before the check below, so that the destructor also releases an object that is
        // not waitable.
        objects_.push_back(o);
        Waitable* w = o->as_waitable();
        if (!w) {
            ::SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        waitables_.push_back(w);
        return true;
    }
    const std::vector<Waitable*>& waitables() const { return waitables_; }

private:
    std::vector<HandleObject*> objects_;
    std::vector<Waitable*> waitables_;
};

// The index of the satisfied wait (objects already consumed), or nothing.
std::optional<DWORD> try_satisfy_locked(const std::vector<Waitable*>& objects, bool wait_all) {
    if (wait_all) {
        // Tests everything before consuming anything: if only one of two auto-reset events is
        // signalled, it stays signalled. Success has index 0.
        for (Waitable* w : objects)
            if (!w->signaled_locked()) return std::nullopt;
        for (Waitable* w : objects) w->consume_locked();
        return 0;
    }
    // The lowest signalled index wins and only that object is consumed: with 1 and 2 signalled,
    // the result is 1 and object 2 keeps its signal.
    for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->signaled_locked()) {
            objects[i]->consume_locked();
            return static_cast<DWORD>(i);
        }
    }
    return std::nullopt;
}

DWORD wait_for(const std::vector<Waitable*>& objects, bool wait_all, DWORD milliseconds) {
    using clock = std::chrono::steady_clock;
    // Fixed once, so that wake-ups without a result do not lengthen the wait. INFINITE never uses
    // it.
    const auto deadline = clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock lock(wait_mutex());
    if (auto index = try_satisfy_locked(objects, wait_all)) return WAIT_OBJECT_0 + *index;
    if (milliseconds == 0) return WAIT_TIMEOUT;

    Waiter waiter;
    for (Waitable* w : objects) w->add_waiter_locked(&waiter);
    DWORD result = WAIT_TIMEOUT;
    for (;;) {
        if (milliseconds == INFINITE) {
            waiter.wake.wait(lock);
        } else if (waiter.wake.wait_until(lock, deadline) == std::cv_status::timeout) {
            // A signal may arrive between the timeout and regaining the lock, so one last test
            // comes before WAIT_TIMEOUT.
            if (auto index = try_satisfy_locked(objects, wait_all)) result = WAIT_OBJECT_0 + *index;
            break;
        }
        // A wake-up alone proves nothing: another thread may have consumed the signal, or a
        // wait-all may still lack an object. The loop then sleeps again.
        if (auto index = try_satisfy_locked(objects, wait_all)) {
            result = WAIT_OBJECT_0 + *index;
            break;
        }
    }
    // Still under the lock, as no object may keep a pointer to the local waiter after the return.
    for (Waitable* w : objects) w->remove_waiter_locked(&waiter);
    return result;
}

}  // namespace
}  // namespace qarn::posix

extern "C" DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    qarn::posix::WaitSet set;
    if (!set.add(hHandle)) return WAIT_FAILED;
    return qarn::posix::wait_for(set.waitables(), false, dwMilliseconds);
}

extern "C" DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                               DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    qarn::posix::WaitSet set;
    for (DWORD i = 0; i < nCount; ++i)
        if (!set.add(lpHandles[i])) return WAIT_FAILED;
    if (bWaitAll) {
        // One object twice in a wait-all could never be consumed consistently.
        std::vector<qarn::posix::Waitable*> sorted = set.waitables();
        // Sorting brings equal pointers together, so that A, B, A becomes A, A, B and
        // adjacent_find sees the pair.
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
    }
    return qarn::posix::wait_for(set.waitables(), bWaitAll != FALSE, dwMilliseconds);
}

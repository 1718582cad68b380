// What the wait functions need from a waitable object (events, threads).
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "handle_object.h"

namespace qarn::posix {

// One lock guards the signalled state of every waitable object, so that a wait on several objects
// can test and consume all of them at once (wait-all) and no wake-up falls between a test and the
// sleep that follows it.
std::mutex& wait_mutex();

// A thread blocked in a wait; woken when any object it waits on changes state.
struct Waiter {
    std::condition_variable wake;
};

class Waitable {
public:
    // Both called with wait_mutex() held.
    virtual bool signaled_locked() const noexcept = 0;
    // What a satisfied wait does to the object (an auto-reset event becomes unsignalled).
    virtual void consume_locked() noexcept {}

    void add_waiter_locked(Waiter* waiter) { waiters_.push_back(waiter); }
    void remove_waiter_locked(Waiter* waiter) noexcept;
    // Called after the object became signalled.
    void wake_waiters_locked() noexcept;

protected:
    ~Waitable() = default;

private:
    std::vector<Waiter*> waiters_;  // guarded by wait_mutex()
};

}  // namespace qarn::posix

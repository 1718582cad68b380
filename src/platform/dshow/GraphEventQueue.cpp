/*
 * Queues filter graph events for the application and merges the completion notices of several
 * renderers into one. Notify runs on the filters' threads and either counts an EC_COMPLETE or
 * passes the event to Push; Get and WaitForCompletion block on the condition variable and take
 * events out with Pop. Push and Pop also keep a waitable handle in step with the queue, for
 * applications that wait on it instead. A queued event owns its parameters until it is fetched or
 * discarded.
 */
#include "GraphEventQueue.h"

#include <platform/com.h>
#include <platform/kernel.h>

#include <new>

#include "Deadline.h"

namespace qarn::posix::dshow {

GraphEventQueue::GraphEventQueue() {
    // Manual-reset and initially unsignalled: a wait must not clear it, because UpdateHandle alone
    // ties its state to whether events are queued.
    handle_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!handle_) throw std::bad_alloc();
}

GraphEventQueue::~GraphEventQueue() {
    for (const Event& e : events_) FreeParams(e.code, e.param1, e.param2);
}

// Belongs before a new run; a count or failure left from the previous one would otherwise spoil
// the next EC_COMPLETE.
void GraphEventQueue::ResetCompletion(LONG expected) {
    std::lock_guard<std::mutex> lock(lock_);
    expected_completes_ = expected;
    received_completes_ = 0;
    complete_status_ = S_OK;
}

void GraphEventQueue::UpdateHandle() {
    if (events_.empty()) {
        ::ResetEvent(handle_.get());
    } else {
        ::SetEvent(handle_.get());
    }
}

void GraphEventQueue::Push(LONG code, LONG_PTR param1, LONG_PTR param2) {
    // With notification off nobody will fetch the event, so its parameters are freed here instead
    // of being queued.
    if (notify_flags_ & AM_MEDIAEVENT_NONOTIFY) {
        FreeParams(code, param1, param2);
        return;
    }
    events_.push_back(Event{code, param1, param2});
    UpdateHandle();
    arrived_.notify_all();
}

// The queue must not be empty. Ownership of the parameters passes to the caller.
GraphEventQueue::Event GraphEventQueue::Pop() {
    const Event e = events_.front();
    events_.pop_front();
    UpdateHandle();
    return e;
}

void GraphEventQueue::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
    std::lock_guard<std::mutex> lock(lock_);
    if (code == EC_COMPLETE && default_complete_) {
        // One EC_COMPLETE for the application when every renderer input has ended; a failure
        // reported by any of them is what the application sees.
        ++received_completes_;
        if (FAILED(static_cast<HRESULT>(param1)) && SUCCEEDED(complete_status_))
            complete_status_ = static_cast<HRESULT>(param1);
        // With 2 expected, the first notice is only counted and the second queues the event; a
        // third would add nothing. An expected count of 0 lets each notice through.
        if (expected_completes_ == 0 || received_completes_ == expected_completes_)
            Push(EC_COMPLETE, static_cast<LONG_PTR>(complete_status_), 0);
        return;
    }
    Push(code, param1, param2);
}

HRESULT GraphEventQueue::Get(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout_ms) {
    if (!code || !param1 || !param2) return E_POINTER;
    *code = 0;
    *param1 = *param2 = 0;
    std::unique_lock<std::mutex> lock(lock_);
    const Deadline deadline = DeadlineAfter(timeout_ms);
    auto ready = [this] { return !events_.empty(); };
    if (deadline == Deadline::max()) {
        arrived_.wait(lock, ready);
    } else if (!arrived_.wait_until(lock, deadline, ready)) {
        return E_ABORT;
    }
    // The event is gone from the queue, so the destructor will not free its parameters; whoever
    // called Get has to, through FreeParams.
    const Event e = Pop();
    *code = e.code;
    *param1 = e.param1;
    *param2 = e.param2;
    return S_OK;
}

HRESULT GraphEventQueue::WaitForCompletion(LONG timeout_ms, LONG* code) {
    // Fixed once before the loop, so discarded events do not extend the total wait.
    const Deadline deadline = DeadlineAfter(timeout_ms);
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        // Everything else that arrives meanwhile is discarded, as documented.
        while (!events_.empty()) {
            const Event e = Pop();
            // Only the code is reported, so the parameters are freed for the ending event too.
            FreeParams(e.code, e.param1, e.param2);
            if (e.code == EC_COMPLETE || e.code == EC_USERABORT || e.code == EC_ERRORABORT) {
                *code = e.code;
                return S_OK;
            }
        }
        if (deadline == Deadline::max()) {
            // Waits without a predicate because the loop itself rechecks the queue, which also
            // covers spurious wakeups. An event that arrives just as the time runs out is still
            // examined before E_ABORT is returned.
            arrived_.wait(lock);
        } else if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout && events_.empty()) {
            return E_ABORT;
        }
    }
}

// Only EC_COMPLETE has a default action here; other codes are accepted (applications cancel the
// window-related ones routinely) and change nothing.
void GraphEventQueue::SetDefaultHandling(LONG code, bool on) {
    std::lock_guard<std::mutex> lock(lock_);
    // When off, Notify skips the counting and queues each EC_COMPLETE with its own parameters.
    if (code == EC_COMPLETE) default_complete_ = on;
}

HRESULT GraphEventQueue::SetNotifyFlags(LONG flags) {
    if (flags & ~AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(lock_);
    notify_flags_ = flags;
    if (notify_flags_ & AM_MEDIAEVENT_NONOTIFY) {
        // Events already queued are dropped as well, and the handle is then reset so that waiters
        // do not wake for an empty queue.
        for (const Event& e : events_) FreeParams(e.code, e.param1, e.param2);
        events_.clear();
        UpdateHandle();
    }
    return S_OK;
}

LONG GraphEventQueue::NotifyFlags() {
    std::lock_guard<std::mutex> lock(lock_);
    return notify_flags_;
}

void GraphEventQueue::FreeParams(LONG code, LONG_PTR param1, LONG_PTR param2) {
    // The only parameters that own memory are the BSTRs of the OLE event.
    if (code == EC_OLE_EVENT) {
        ::SysFreeString(reinterpret_cast<BSTR>(param1));
        ::SysFreeString(reinterpret_cast<BSTR>(param2));
    }
}

}  // namespace qarn::posix::dshow

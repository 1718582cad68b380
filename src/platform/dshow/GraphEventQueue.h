// The graph's events: what filters notify, waiting for the application to fetch it. Its own lock
// guards the queue and the completion count, so that streaming threads can notify while the control
// thread holds the graph's lock and waits for them.
#pragma once

#include <platform/dshow.h>
#include <platform/handles.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace qarn::posix::dshow {

class GraphEventQueue {
public:
    // Throws std::bad_alloc when the event handle cannot be made.
    GraphEventQueue();
    ~GraphEventQueue();
    GraphEventQueue(const GraphEventQueue&) = delete;
    GraphEventQueue& operator=(const GraphEventQueue&) = delete;

    // The number of renderer inputs whose EC_COMPLETE make up the one the application sees.
    void ResetCompletion(LONG expected);

    // May throw std::bad_alloc.
    void Notify(LONG code, LONG_PTR param1, LONG_PTR param2);
    // Set while events wait to be fetched.
    HANDLE Handle() const noexcept { return handle_.get(); }
    HRESULT Get(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout_ms);
    // Discards events until one that ends the run arrives.
    HRESULT WaitForCompletion(LONG timeout_ms, LONG* code);

    void SetDefaultHandling(LONG code, bool on);
    HRESULT SetNotifyFlags(LONG flags);
    LONG NotifyFlags();

    static void FreeParams(LONG code, LONG_PTR param1, LONG_PTR param2);

private:
    struct Event {
        LONG code;
        LONG_PTR param1;
        LONG_PTR param2;
    };

    // Under lock_.
    void Push(LONG code, LONG_PTR param1, LONG_PTR param2);
    Event Pop();
    void UpdateHandle();

    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<Event> events_;        // guarded by lock_
    unique_handle handle_;            // set while events_ is not empty
    bool default_complete_ = true;    // guarded by lock_: EC_COMPLETE counted by the graph
    LONG expected_completes_ = 0;     // guarded by lock_
    LONG received_completes_ = 0;     // guarded by lock_
    HRESULT complete_status_ = S_OK;  // guarded by lock_: first failure among EC_COMPLETEs
    LONG notify_flags_ = 0;           // guarded by lock_
};

}  // namespace qarn::posix::dshow

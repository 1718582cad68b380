// Events: manual-reset stays signalled until reset; auto-reset releases one satisfied wait.
#include <platform/kernel.h>

#include "kernel_wait.h"

namespace qarn::posix {
namespace {

// The inherited wait functions call signaled_locked() and consume_locked() with wait_mutex()
// already held, so neither may lock it again.
class EventObject final : public HandleObject, public Waitable {
public:
    EventObject(bool manual_reset, bool initial) : manual_reset_(manual_reset), signaled_(initial) {}

    Waitable* as_waitable() noexcept override { return this; }
    bool signaled_locked() const noexcept override { return signaled_; }
    void consume_locked() noexcept override {
        if (!manual_reset_) signaled_ = false;
    }

    void set() {
        std::lock_guard lock(wait_mutex());
        signaled_ = true;
        // Wakes all waiters even for an auto-reset event: each tests again under the lock, the
        // first consumes the signal and the others go back to sleep. Signals are not counted, so
        // two SetEvent calls before any wait release one wait, not two.
        wake_waiters_locked();
    }
    void reset() {
        std::lock_guard lock(wait_mutex());
        signaled_ = false;
    }

private:
    const bool manual_reset_;
    bool signaled_;  // guarded by wait_mutex()
};

HANDLE create_event(BOOL manual_reset, BOOL initial, bool named) {
    // There is no lookup by name here, so a named event is refused.
    if (named) {
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // The last error is cleared after this because callers of CreateEvent test it for
    // ERROR_ALREADY_EXISTS.
    HANDLE h = publish_handle(new EventObject(manual_reset != FALSE, initial != FALSE));
    ::SetLastError(ERROR_SUCCESS);
    return h;
}

template <typename F>
BOOL with_event(HANDLE h, F f) {
    // The reference held across f keeps the event alive if another thread closes the handle
    // meanwhile. A closed handle or a thread handle gives FALSE with ERROR_INVALID_HANDLE.
    EventObject* e = acquire_handle_as<EventObject>(h);
    if (!e) return FALSE;
    f(*e);
    e->release();
    return TRUE;
}

}  // namespace
}  // namespace qarn::posix

extern "C" HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
    // An empty name counts as no name, like null.
    return qarn::posix::create_event(bManualReset, bInitialState, lpName && *lpName);
}

extern "C" HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
    return qarn::posix::create_event(bManualReset, bInitialState, lpName && *lpName);
}

extern "C" BOOL WINAPI SetEvent(HANDLE hEvent) {
    return qarn::posix::with_event(hEvent, [](auto& e) { e.set(); });
}

extern "C" BOOL WINAPI ResetEvent(HANDLE hEvent) {
    return qarn::posix::with_event(hEvent, [](auto& e) { e.reset(); });
}

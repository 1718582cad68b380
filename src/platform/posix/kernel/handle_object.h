// The object behind every HANDLE of our Linux layer.
#pragma once

#include <atomic>

#include <platform/handles.h>
#include <platform/wintypes.h>

namespace qarn::posix {

class Waitable;

// Reference counted, so that a thread can keep its own handle object alive while the creator
// closes the handle it was given.
class HandleObject {
public:
    HandleObject() = default;
    HandleObject(const HandleObject&) = delete;
    HandleObject& operator=(const HandleObject&) = delete;

    void add_ref() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    // Events and threads are waitable; files are not.
    virtual Waitable* as_waitable() noexcept { return nullptr; }

protected:
    virtual ~HandleObject() = default;

private:
    std::atomic<long> refs_{1};
};

// Registers a new object and returns its handle (takes over the creator's reference).
HANDLE publish_handle(HandleObject* object);

// The object behind a handle with one more reference, or null (and ERROR_INVALID_HANDLE) for a
// handle that is not open. The caller releases it.
HandleObject* acquire_handle(HANDLE handle);

// Typed acquire: null when the handle is not open or is of another kind.
template <typename T>
T* acquire_handle_as(HANDLE handle) {
    HandleObject* object = acquire_handle(handle);
    if (!object) return nullptr;
    if (T* typed = dynamic_cast<T*>(object)) return typed;
    object->release();
    ::SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

}  // namespace qarn::posix


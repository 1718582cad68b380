/*
 * Keeps the table of open handles and each thread's last error. A handle is the address of its
 * HandleObject: publish_handle enters it in the table, acquire_handle looks it up and adds a
 * reference, and CloseHandle removes it and drops the table's reference. The table is read and
 * changed under its lock, so a lookup that races with a close either gets its reference first or
 * fails.
 */
#include "handle_object.h"

#include <mutex>
#include <unordered_set>

#include <platform/handles.h>

namespace qarn::posix {
namespace {

// A closed or never-opened handle must fail with ERROR_INVALID_HANDLE instead of touching freed
// memory, so open handles are tracked.
struct HandleTable {
    std::mutex lock;
    std::unordered_set<HandleObject*> open;
};

HandleTable& table() {
    static HandleTable* t = new HandleTable;  // outlives static destructors of other modules
    return *t;
}

thread_local DWORD t_last_error = ERROR_SUCCESS;

}  // namespace

HANDLE publish_handle(HandleObject* object) {
    if (!object) return nullptr;
    auto& t = table();
    std::lock_guard guard(t.lock);
    t.open.insert(object);
    // The conversion must start from HandleObject*, as here, because the lookups cast the void
    // pointer straight back to that type.
    return static_cast<HANDLE>(object);
}

HandleObject* acquire_handle(HANDLE handle) {
    auto* object = static_cast<HandleObject*>(handle);
    auto& t = table();
    std::lock_guard guard(t.lock);
    // Only the pointer's value is compared; the object is not touched until it is known to be
    // open.
    if (!object || handle == INVALID_HANDLE_VALUE || !t.open.count(object)) {
        t_last_error = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    object->add_ref();
    return object;
}

}  // namespace qarn::posix

using qarn::posix::HandleObject;

extern "C" BOOL WINAPI CloseHandle(HANDLE hObject) {
    auto* object = static_cast<HandleObject*>(hObject);
    {
        auto& t = qarn::posix::table();
        std::lock_guard guard(t.lock);
        // Erasing doubles as the check: a second close of the same handle erases nothing and
        // fails.
        if (!object || hObject == INVALID_HANDLE_VALUE || !t.open.erase(object)) {
            qarn::posix::t_last_error = ERROR_INVALID_HANDLE;
            return FALSE;
        }
    }
    // Done after the lock is dropped, since this may run a destructor, and one that closed a
    // handle would block on the table lock.
    object->release();
    return TRUE;
}

extern "C" DWORD WINAPI GetLastError() { return qarn::posix::t_last_error; }

extern "C" void WINAPI SetLastError(DWORD dwErrCode) { qarn::posix::t_last_error = dwErrCode; }

// Threads over detached POSIX threads. The thread holds its own reference to its object, so the
// creator may close the handle while it runs; the object is signalled when the start routine returns.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include <platform/kernel.h>

#include "kernel_wait.h"
#include "thread_ids.h"

namespace qarn::posix {
namespace {

// The object is shared by the new thread, which goes through run(), and by the users of its
// handle, so the changing state is guarded by wait_mutex(). consume_locked() is not overridden: a
// finished thread stays signalled and satisfies every later wait.
class ThreadObject final : public HandleObject, public Waitable {
public:
    ThreadObject(LPTHREAD_START_ROUTINE start, void* parameter, bool suspended)
        : start_(start), parameter_(parameter), suspend_count_(suspended ? 1 : 0), id_(new_thread_id()) {}

    Waitable* as_waitable() noexcept override { return this; }
    bool signaled_locked() const noexcept override { return finished_; }

    DWORD id() const noexcept { return id_; }

    DWORD exit_code() {
        std::lock_guard lock(wait_mutex());
        // A thread whose routine returned the value of STILL_ACTIVE looks as if it were still
        // running; a wait on the handle tells the two apart.
        return finished_ ? exit_code_ : STILL_ACTIVE;
    }

    // The previous suspend count.
    DWORD resume() {
        std::lock_guard lock(wait_mutex());
        DWORD previous = suspend_count_;
        // The count starts at 0 or 1 and only falls. For a thread created suspended the first call
        // returns 1 and lets it run; later calls return 0 and change nothing.
        if (suspend_count_ > 0 && --suspend_count_ == 0) resumed_.notify_all();
        return previous;
    }

    static void* run(void* arg) {
        auto* self = static_cast<ThreadObject*>(arg);
        // Comes before the start routine, so that GetCurrentThreadId inside it agrees with
        // GetThreadId on the handle.
        set_current_thread_id(self->id_);
        {
            std::unique_lock lock(wait_mutex());
            // The predicate covers a ResumeThread that came before this point: the count is
            // already 0 and the thread does not sleep.
            self->resumed_.wait(lock, [self] { return self->suspend_count_ == 0; });
        }
        // Called without the lock, since the routine may itself wait or set events, which take
        // wait_mutex().
        DWORD code = self->start_(self->parameter_);
        {
            std::lock_guard lock(wait_mutex());
            // The code is stored in the same locked section as the flag, so whoever sees the
            // thread finished also sees its exit code.
            self->exit_code_ = code;
            self->finished_ = true;
            self->wake_waiters_locked();
        }
        // Drops the thread's own reference and may delete the object, so self must not be used
        // afterwards.
        self->release();
        return nullptr;
    }

private:
    const LPTHREAD_START_ROUTINE start_;
    void* const parameter_;
    DWORD suspend_count_;  // guarded by wait_mutex()
    std::condition_variable resumed_;
    const DWORD id_;
    bool finished_ = false;  // guarded by wait_mutex()
    DWORD exit_code_ = STILL_ACTIVE;  // guarded by wait_mutex()
};

HANDLE create_thread(SIZE_T stack_size, LPTHREAD_START_ROUTINE start, void* parameter, DWORD flags, DWORD* id_out) {
    if (!start) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // CREATE_SUSPENDED is the only flag looked at; others are ignored.
    auto* thread = new ThreadObject(start, parameter, (flags & CREATE_SUSPENDED) != 0);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stack_size) {
        // pthread_attr_setstacksize rejects sizes below PTHREAD_STACK_MIN, so small requests are
        // raised to it. A size of 0 keeps the system default.
        size_t size = std::max<size_t>(stack_size, static_cast<size_t>(PTHREAD_STACK_MIN));
        pthread_attr_setstacksize(&attr, size);
    }
    // Taken before pthread_create, because the new thread may finish and release its reference
    // before that call returns.
    thread->add_ref();  // the running thread's reference
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, &ThreadObject::run, thread);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // run() will never release its reference, so both are dropped here and the second call
        // deletes the object.
        thread->release();
        thread->release();
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The creator's reference is still held, so the object exists even if the thread has already
    // ended.
    if (id_out) *id_out = thread->id();
    return publish_handle(thread);
}

template <typename R, typename F>
R with_thread(HANDLE h, R failure, F f) {
    // Holds a reference while f runs. A handle that is closed or not a thread gives the failure
    // value, with ERROR_INVALID_HANDLE set.
    ThreadObject* t = acquire_handle_as<ThreadObject>(h);
    if (!t) return failure;
    R result = f(*t);
    t->release();
    return result;
}

}  // namespace
}  // namespace qarn::posix

extern "C" HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                                      LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
    return qarn::posix::create_thread(dwStackSize, lpStartAddress, lpParameter, dwCreationFlags, lpThreadId);
}

extern "C" uintptr_t __cdecl _beginthreadex(void*, unsigned stack_size, unsigned(__stdcall* start_address)(void*),
                                            void* arglist, unsigned initflag, unsigned* thrdaddr) {
    static_assert(sizeof(unsigned) == sizeof(DWORD), "the two start routine types are one");
    DWORD id = 0;
    HANDLE h = qarn::posix::create_thread(stack_size, reinterpret_cast<LPTHREAD_START_ROUTINE>(start_address), arglist,
                                          initflag, &id);
    // The id is written only on success; on failure the function returns 0 and leaves *thrdaddr
    // alone.
    if (h && thrdaddr) *thrdaddr = id;
    return reinterpret_cast<uintptr_t>(h);
}

extern "C" DWORD WINAPI ResumeThread(HANDLE hThread) {
    // DWORD(-1) marks failure, because 0 is a valid previous count.
    return qarn::posix::with_thread(hThread, DWORD(-1), [](auto& t) { return t.resume(); });
}

extern "C" BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    if (!lpExitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return qarn::posix::with_thread(hThread, BOOL(FALSE), [lpExitCode](auto& t) {
        *lpExitCode = t.exit_code();
        return BOOL(TRUE);
    });
}

extern "C" DWORD WINAPI GetThreadId(HANDLE Thread) {
    return qarn::posix::with_thread(Thread, DWORD(0), [](auto& t) { return t.id(); });
}

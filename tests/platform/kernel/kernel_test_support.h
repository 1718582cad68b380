// Small owners and thread helpers shared by the kernel object tests.
#pragma once

#include <functional>
#include <memory>

#include <platform/handles.h>
#include <platform/kernel.h>

namespace qarn::test {

// Long enough that a healthy machine never reaches it; reaching it means a lost wake-up.
inline constexpr DWORD kDeadlineMs = 10000;

inline unique_handle make_event(bool manual_reset, bool initial) {
    return unique_handle(CreateEventW(nullptr, manual_reset ? TRUE : FALSE, initial ? TRUE : FALSE, nullptr));
}

// Runs a callable on a new thread; the thread's exit code is what the callable returns.
inline DWORD WINAPI run_function(LPVOID p) {
    std::unique_ptr<std::function<DWORD()>> f(static_cast<std::function<DWORD()>*>(p));
    return (*f)();
}

inline unique_handle start_thread(std::function<DWORD()> body, DWORD flags = 0, DWORD* id = nullptr) {
    auto* heap = new std::function<DWORD()>(std::move(body));
    HANDLE h = CreateThread(nullptr, 0, &run_function, heap, flags, id);
    if (!h) delete heap;
    return unique_handle(h);
}

inline bool is_signaled(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

}  // namespace qarn::test

// Task memory: one allocator for the process, so memory crosses modules freely.
#include <cstdlib>

#include <platform/com.h>

extern "C" LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb) {
    // A zero-length request still gives a valid, distinct pointer.
    return std::malloc(cb ? cb : 1);
}

extern "C" LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    if (!pv) return CoTaskMemAlloc(cb);
    if (cb == 0) {
        std::free(pv);
        return nullptr;
    }
    return std::realloc(pv, cb);
}

extern "C" void WINAPI CoTaskMemFree(LPVOID pv) { std::free(pv); }

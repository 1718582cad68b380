// Time-outs in milliseconds (negative or INFINITE: none) as points on the steady clock.
#pragma once

#include <platform/wintypes.h>

#include <chrono>

namespace qarn::posix::dshow {

using Deadline = std::chrono::steady_clock::time_point;

inline Deadline DeadlineAfter(LONG ms) {
    if (ms < 0 || static_cast<DWORD>(ms) == INFINITE) return Deadline::max();
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

inline DWORD RemainingMs(Deadline deadline) {
    if (deadline == Deadline::max()) return INFINITE;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

}  // namespace qarn::posix::dshow

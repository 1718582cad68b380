// Per-thread COM initialisation state.
#pragma once

namespace qarn::posix {
// True when the calling thread may use COM: it initialised COM itself, or some thread of the process
// holds the multithreaded apartment (which then serves uninitialised threads too).
bool com_usable_on_this_thread() noexcept;
}  // namespace qarn::posix

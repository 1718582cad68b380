// Thread identifiers: process-wide, never 0, assigned on first use for threads we did not create.
#pragma once

#include <platform/wintypes.h>

namespace qarn::posix {
DWORD new_thread_id() noexcept;
void set_current_thread_id(DWORD id) noexcept;
}  // namespace qarn::posix

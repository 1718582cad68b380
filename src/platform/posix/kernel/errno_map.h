// errno to Win32 error codes, for every part of our Linux layer.
#pragma once

#include <platform/wintypes.h>

namespace qarn::posix {

DWORD Win32ErrorFromErrno(int error) noexcept;

// Sets the calling thread's last error from errno and returns it.
DWORD SetLastErrorFromErrno(int error) noexcept;

}  // namespace qarn::posix

/*
 * Translates errno values into Win32 error codes with a single switch and can store the result as
 * the calling thread's last error. Both functions take the errno value as an argument and never
 * read errno themselves, so a caller must save it before another call can change it. Several
 * values share one code, such as EACCES, EPERM and EISDIR for ERROR_ACCESS_DENIED, so the original
 * errno cannot be recovered from the result.
 */
#include "errno_map.h"

#include <cerrno>

#include <platform/handles.h>

namespace qarn::posix {

DWORD Win32ErrorFromErrno(int error) noexcept {
    switch (error) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR: return ERROR_ACCESS_DENIED;
        case EROFS: return ERROR_WRITE_PROTECT;
        case ENOSPC:
#ifdef EDQUOT
        // An exhausted quota is reported like a full disk; the guard is for systems that do not
        // define EDQUOT.
        case EDQUOT:
#endif
            return ERROR_DISK_FULL;
        case EEXIST: return ERROR_FILE_EXISTS;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case EIO: return ERROR_IO_DEVICE;
        case EFBIG: return ERROR_FILE_TOO_LARGE;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case EBUSY: return ERROR_BUSY;
        case ETXTBSY: return ERROR_SHARING_VIOLATION;
        case ELOOP: return ERROR_INVALID_NAME;
        case EPIPE: return ERROR_BROKEN_PIPE;
        case ESPIPE: return ERROR_SEEK;
        case EAGAIN: return ERROR_BUSY;
        case ETIMEDOUT: return ERROR_TIMEOUT;
        case ENOSYS:
        case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
        case ENXIO:
        case ENODEV: return ERROR_NOT_READY;
        // A value without a case still yields a failure code, never ERROR_SUCCESS.
        default: return ERROR_GEN_FAILURE;
    }
}

DWORD SetLastErrorFromErrno(int error) noexcept {
    const DWORD code = Win32ErrorFromErrno(error);
    ::SetLastError(code);
    return code;
}

}  // namespace qarn::posix

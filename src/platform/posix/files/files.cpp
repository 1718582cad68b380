// Win32 files over POSIX descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <platform/files.h>
#include <platform/wtext.h>

#include "kernel/errno_map.h"
#include "kernel/handle_object.h"

namespace {
// A gathered write goes out in calls of at most a third of it and no less than this: calls of
// several megabytes cost this kernel's page cache far more than the same bytes in 2 MiB calls (raw
// 1080p frames: 6-9 s against 2-3 s), and three calls stay within a chunk's budget of writes.
constexpr size_t kWriteCallBytes = 2 * 1024 * 1024;
}  // namespace

namespace qarn::posix {
namespace {

// Ties a descriptor to the access mask it was opened with. The destructor closes the descriptor,
// so it stays open as long as the object lives.
class FileObject final : public HandleObject {
public:
    FileObject(int fd, DWORD access) : fd_(fd), access_(access) {}
    int fd() const noexcept { return fd_; }
    DWORD access() const noexcept { return access_; }

private:
    ~FileObject() override { ::close(fd_); }
    int fd_;
    DWORD access_;
};

// Holds the reference that acquire_handle_as() took.
class FileRef {
public:
    // The reference keeps the descriptor from being closed in the middle of a call, even if
    // another thread gives up the handle. A null result makes the FileRef false, and callers then
    // fail without setting an error of their own.
    explicit FileRef(HANDLE h) : file_(acquire_handle_as<FileObject>(h)) {}
    ~FileRef() {
        if (file_) file_->release();
    }
    FileRef(const FileRef&) = delete;
    FileRef& operator=(const FileRef&) = delete;
    FileObject* operator->() const noexcept { return file_; }
    explicit operator bool() const noexcept { return file_ != nullptr; }

private:
    FileObject* file_;
};

// stat follows symbolic links, so a link to a directory counts as one.
bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Works on the text alone: "a/b.txt" gives "a", "/x" gives "/", and a bare "x" gives "." for the
// current directory.
std::string ParentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Windows tells a missing file (2) from a missing directory on the way (3).
DWORD OpenErrorFor(int error, const std::string& path) {
    // The error arrives by value, so the stat call made here cannot disturb it. If the parent does
    // exist, ENOENT falls through to the general mapping.
    if (error == ENOENT && !DirectoryExists(ParentOf(path))) return ERROR_PATH_NOT_FOUND;
    if (error == EEXIST) return ERROR_FILE_EXISTS;
    return Win32ErrorFromErrno(error);
}

// Shared by the wide and narrow entry points. It turns the Win32 access, disposition and flags
// into open() flags, and publishes a handle only after the descriptor has proved not to be a
// directory.
HANDLE CreateFileUtf8(const std::string& path, DWORD access, DWORD disposition, DWORD flags) {
    if (path.empty()) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int oflags = O_CLOEXEC;
    const bool read = (access & (GENERIC_READ | GENERIC_ALL)) != 0;
    const bool write = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
    // Access with neither read nor write still opens read-only, because POSIX needs some mode.
    // ReadFile refuses such a handle later, since it checks the stored mask and not the
    // descriptor.
    oflags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    // This has to be asked before open(), which may create the file and so hide whether it was
    // there.
    bool existed = ::access(path.c_str(), F_OK) == 0;
    switch (disposition) {
        case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
        case CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; break;
        case OPEN_EXISTING: break;
        case OPEN_ALWAYS: oflags |= O_CREAT; break;
        case TRUNCATE_EXISTING:
            // Truncating changes the file, so a request without write access is turned down before
            // anything is opened.
            if (!write) {
                ::SetLastError(ERROR_INVALID_PARAMETER);
                return INVALID_HANDLE_VALUE;
            }
            oflags |= O_TRUNC;
            break;
        default: ::SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    if (flags & FILE_FLAG_WRITE_THROUGH) oflags |= O_DSYNC;
    // The mode matters only when open() creates the file. A new file with mode 0444 can still be
    // written through this descriptor, since the mode applies to later opens.
    const mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    const int fd = ::open(path.c_str(), oflags, mode);
    if (fd < 0) {
        ::SetLastError(OpenErrorFor(errno, path));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st {};
    // POSIX lets a directory be opened read-only, so the type is checked on the descriptor and a
    // directory is refused with access denied.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        ::SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (flags & FILE_FLAG_SEQUENTIAL_SCAN) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // The name disappears at once, but the data stays usable through the descriptor and is freed
    // when the last reference to the file closes.
    if (flags & FILE_FLAG_DELETE_ON_CLOSE) ::unlink(path.c_str());
    HANDLE h = publish_handle(new FileObject(fd, access));
    // Windows reports an existing file that was opened or overwritten through the last error.
    ::SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                         : ERROR_SUCCESS);
    return h;
}

// Works out the absolute target first and moves only then, so a target before the start of the
// file is refused with the position unchanged. At position 10, a distance of -20 from FILE_CURRENT
// gives -10 and ERROR_NEGATIVE_SEEK.
bool Seek(int fd, LONGLONG distance, DWORD method, LONGLONG* result) {
    int whence;
    switch (method) {
        case FILE_BEGIN: whence = SEEK_SET; break;
        case FILE_CURRENT: whence = SEEK_CUR; break;
        case FILE_END: whence = SEEK_END; break;
        default: ::SetLastError(ERROR_INVALID_PARAMETER); return false;
    }
    off_t base = 0;
    if (whence == SEEK_CUR) {
        base = ::lseek(fd, 0, SEEK_CUR);
    } else if (whence == SEEK_END) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            SetLastErrorFromErrno(errno);
            return false;
        }
        base = st.st_size;
    }
    // Only the lseek above can leave base negative, for instance on a pipe, and errno is still the
    // one it set.
    if (base < 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    if (distance < 0 && base + distance < 0) {
        ::SetLastError(ERROR_NEGATIVE_SEEK);
        return false;
    }
    // base already holds the starting point, so the move is from the beginning whichever method
    // was asked for.
    const off_t pos = ::lseek(fd, static_cast<off_t>(base + distance), SEEK_SET);
    if (pos < 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    *result = pos;
    return true;
}

}  // namespace
}  // namespace qarn::posix

using namespace qarn::posix;

// The share mode, security attributes and template handle are unnamed and have no effect here.
extern "C" HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                                     DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    if (!lpFileName) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileUtf8(qarn::to_utf8(lpFileName), dwDesiredAccess, dwCreationDisposition, dwFlagsAndAttributes);
}

// The bytes of the name go to the file system unchanged, so they are taken as UTF-8 and not as a
// Windows code page.
extern "C" HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                                     DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    if (!lpFileName) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileUtf8(lpFileName, dwDesiredAccess, dwCreationDisposition, dwFlagsAndAttributes);
}

extern "C" BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                                LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    FileRef file(hFile);
    if (!file) return FALSE;
    // Overlapped calls are not supported and are refused. A null buffer is accepted only for a
    // length of zero, which succeeds with a count of 0.
    if (lpOverlapped || (!lpBuffer && nNumberOfBytesToRead)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!(file->access() & (GENERIC_READ | GENERIC_ALL))) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto* out = static_cast<char*>(lpBuffer);
    DWORD done = 0;
    // read() may return less than asked, so the loop goes on until the request is full or the file
    // ends. Asking for 100 bytes with 30 left gives TRUE and a count of 30.
    while (done < nNumberOfBytesToRead) {
        const ssize_t n = ::read(file->fd(), out + done, nNumberOfBytesToRead - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The bytes read before the failure have already moved the file position, so the
            // caller is told how many there were.
            if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
            SetLastErrorFromErrno(errno);
            return FALSE;
        }
        if (n == 0) break;
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
    ::SetLastError(ERROR_SUCCESS);
    return TRUE;
}

extern "C" BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                 LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    FileRef file(hFile);
    if (!file) return FALSE;
    if (lpOverlapped || (!lpBuffer && nNumberOfBytesToWrite)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!(file->access() & (GENERIC_WRITE | GENERIC_ALL))) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const auto* in = static_cast<const char*>(lpBuffer);
    DWORD done = 0;
    // A short write resumes at in + done, and a call broken off by a signal is repeated, so TRUE
    // means that the whole buffer was accepted.
    while (done < nNumberOfBytesToWrite) {
        const ssize_t n = ::write(file->fd(), in + done, nNumberOfBytesToWrite - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
            SetLastErrorFromErrno(errno);
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
    return TRUE;
}

// Writes the segments in order as if they were one buffer. All checks come before the first write,
// and on a later failure written holds the bytes that did go out.
BOOL qarn::WriteFileGather(HANDLE file, const WriteSegment* segments, int count, DWORD* written) {
    if (written) *written = 0;
    FileRef ref(file);
    if (!ref) return FALSE;
    // A single writev call takes at most IOV_MAX entries, and all segments may end up in one call.
    if (!segments || count < 0 || count > IOV_MAX) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!(ref->access() & (GENERIC_WRITE | GENERIC_ALL))) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    iovec parts[16];
    std::vector<iovec> many;
    iovec* iov = parts;
    // Up to 16 segments fit in the array on the stack; only longer lists need the heap.
    if (count > 16) {
        many.resize(static_cast<size_t>(count));
        iov = many.data();
    }
    int n = 0;
    size_t left = 0;
    for (int i = 0; i < count; ++i) {
        // Empty segments are left out, so n may be smaller than count. If nothing remains, the
        // write loop is skipped and the call succeeds with 0 bytes.
        if (!segments[i].size) continue;
        iov[n].iov_base = const_cast<void*>(segments[i].data);
        iov[n].iov_len = segments[i].size;
        left += segments[i].size;
        ++n;
    }
    DWORD total = 0;
    int first = 0;
    // The division rounds up and the limit is fixed before the loop, so without short writes three
    // calls are enough. 9,000,000 bytes give a limit of 3,000,000 and three calls; 3 MiB gives the
    // 2 MiB minimum and two calls.
    const size_t call_limit = std::max(kWriteCallBytes, (left + 2) / 3);
    while (left > 0) {
        // The segments that fit the limit, and the part of the next one that fills it.
        int end = first;
        size_t bytes = 0;
        while (end < n && bytes + iov[end].iov_len <= call_limit) bytes += iov[end++].iov_len;
        // The cut segment is counted into this call by end++. With segments of 1,000,000 and
        // 8,000,000 bytes and a limit of 3,000,000, the first fits whole and the second is cut to
        // 2,000,000. No cut is made when the limit is met exactly or the segments run out.
        const int cut = end < n && bytes < call_limit ? end++ : -1;
        const size_t whole = cut >= 0 ? iov[cut].iov_len : 0;
        if (cut >= 0) iov[cut].iov_len = call_limit - bytes;
        const ssize_t done = ::writev(ref->fd(), iov + first, end - first);
        // The true length must be back before the retry after EINTR and before the advance below,
        // which both count on it; otherwise the tail of the segment would be lost.
        if (cut >= 0) iov[cut].iov_len = whole;
        if (done < 0) {
            if (errno == EINTR) continue;
            if (written) *written = total;
            SetLastErrorFromErrno(errno);
            return FALSE;
        }
        // A short write goes on from where it stopped.
        total += static_cast<DWORD>(done);
        left -= static_cast<size_t>(done);
        // Fully written segments are passed over and the next one is trimmed. In the example
        // above, 3,000,000 written bytes use up the first segment and leave the second starting
        // 2,000,000 bytes in, with 6,000,000 to go.
        size_t skip = static_cast<size_t>(done);
        while (first < n && skip >= iov[first].iov_len) skip -= iov[first++].iov_len;
        if (first < n) {
            iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + skip;
            iov[first].iov_len -= skip;
        }
    }
    if (written) *written = total;
    return TRUE;
}

extern "C" DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                                       DWORD dwMoveMethod) {
    FileRef file(hFile);
    if (!file) return INVALID_SET_FILE_POINTER;
    // Without a high part the distance is a signed 32-bit number, so -1 means one byte back. With
    // one, the low half is joined as unsigned: high 0 and low -1 mean 4294967295 bytes forward.
    LONGLONG distance = lDistanceToMove;
    if (lpDistanceToMoveHigh)
        distance = static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*lpDistanceToMoveHigh)) << 32) |
                                         static_cast<DWORD>(lDistanceToMove));
    LONGLONG pos = 0;
    if (!Seek(file->fd(), distance, dwMoveMethod, &pos)) return INVALID_SET_FILE_POINTER;
    // With a high part the whole position can be returned. Without one the largest usable result
    // is 0xFFFFFFFE, because 0xFFFFFFFF is the failure value.
    if (lpDistanceToMoveHigh) {
        *lpDistanceToMoveHigh = static_cast<LONG>(pos >> 32);
    } else if (pos > 0xFFFFFFFELL) {
        // The position does not fit the single 32-bit result Windows can return without a high part.
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    ::SetLastError(NO_ERROR);
    // With a high part the low half may equal INVALID_SET_FILE_POINTER on success, and the cleared
    // last error is what tells the two apart.
    return static_cast<DWORD>(pos & 0xFFFFFFFF);
}

extern "C" BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                                        DWORD dwMoveMethod) {
    FileRef file(hFile);
    if (!file) return FALSE;
    LONGLONG pos = 0;
    if (!Seek(file->fd(), liDistanceToMove.QuadPart, dwMoveMethod, &pos)) return FALSE;
    if (lpNewFilePointer) lpNewFilePointer->QuadPart = pos;
    return TRUE;
}

// Makes the current position the end of the file. Shrinking truncates; growing allocates the added
// range, so size 100 and position 4196 reserve 4096 bytes from offset 100.
extern "C" BOOL WINAPI SetEndOfFile(HANDLE hFile) {
    FileRef file(hFile);
    if (!file) return FALSE;
    if (!(file->access() & (GENERIC_WRITE | GENERIC_ALL))) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const int fd = file->fd();
    const off_t target = ::lseek(fd, 0, SEEK_CUR);
    struct stat st {};
    if (target < 0 || ::fstat(fd, &st) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    if (target <= st.st_size) {
        if (::ftruncate(fd, target) != 0) {
            SetLastErrorFromErrno(errno);
            return FALSE;
        }
        return TRUE;
    }
    // Reserve the blocks now, so that a full disk is reported here and not at a later write.
    if (::fallocate(fd, 0, st.st_size, target - st.st_size) == 0) return TRUE;
    // Saved because the ftruncate calls below may overwrite errno, and the caller should get the
    // reason the allocation failed.
    const int error = errno;
    if (error == EOPNOTSUPP || error == ENOSYS) {
        // A filesystem without allocation: the file grows sparse.
        if (::ftruncate(fd, target) == 0) return TRUE;
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    // A failed allocation may have grown the file part-way; put the size back.
    (void)::ftruncate(fd, st.st_size);
    SetLastErrorFromErrno(error);
    return FALSE;
}

// Splits the size in two halves: 5368709120 bytes give high 1 and low 1073741824. A low half of
// 0xFFFFFFFF can be a real size, so the last error is cleared on success.
extern "C" DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    FileRef file(hFile);
    if (!file) return INVALID_FILE_SIZE;
    struct stat st {};
    if (::fstat(file->fd(), &st) != 0) {
        SetLastErrorFromErrno(errno);
        return INVALID_FILE_SIZE;
    }
    const auto size = static_cast<ULONGLONG>(st.st_size);
    if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
    ::SetLastError(NO_ERROR);
    return static_cast<DWORD>(size & 0xFFFFFFFF);
}

extern "C" BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    FileRef file(hFile);
    if (!file) return FALSE;
    if (!lpFileSize) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat st {};
    if (::fstat(file->fd(), &st) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    lpFileSize->QuadPart = st.st_size;
    return TRUE;
}

extern "C" BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
    FileRef file(hFile);
    if (!file) return FALSE;
    // fsync gives EINVAL for descriptors that cannot be synced, such as pipes; there is nothing to
    // flush there, so it counts as success.
    if (::fsync(file->fd()) != 0 && errno != EINVAL) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

namespace {
BOOL DeleteUtf8(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, so a symbolic link to a directory is not refused and unlink
    // removes just the link. If lstat fails, unlink runs anyway and supplies the error.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::unlink(path.c_str()) != 0) {
        ::SetLastError(OpenErrorFor(errno, path));
        return FALSE;
    }
    return TRUE;
}
}  // namespace

extern "C" BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
    if (!lpFileName) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return DeleteUtf8(qarn::to_utf8(lpFileName));
}

extern "C" BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
    if (!lpFileName) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return DeleteUtf8(lpFileName);
}

extern "C" DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
    if (!lpFileName) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    const std::string path = qarn::to_utf8(lpFileName);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        ::SetLastError(OpenErrorFor(errno, path));
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    // Read-only means that nobody has a write bit: mode 0444 qualifies, 0644 does not. Whether the
    // calling user may write is not looked at.
    if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) attributes |= FILE_ATTRIBUTE_READONLY;
    // FILE_ATTRIBUTE_NORMAL is valid only on its own, so it stands in when no other attribute is
    // set.
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

extern "C" BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    if (!lpPathName) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string path = qarn::to_utf8(lpPathName);
    // mkdir creates just the last part of the path, so a missing parent is reported as
    // ERROR_PATH_NOT_FOUND. EEXIST is handled here because OpenErrorFor would turn it into the
    // file error ERROR_FILE_EXISTS.
    if (::mkdir(path.c_str(), 0777) != 0) {
        ::SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : OpenErrorFor(errno, path));
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName) {
    if (!lpPathName) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // rmdir removes only empty directories; one with entries fails and is left as it was.
    if (::rmdir(qarn::to_utf8(lpPathName).c_str()) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL WINAPI GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                                           PULARGE_INTEGER lpTotalNumberOfBytes,
                                           PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
    // A null or empty name means the current directory.
    const std::string path = lpDirectoryName && *lpDirectoryName ? qarn::to_utf8(lpDirectoryName) : std::string(".");
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) {
        ::SetLastError(OpenErrorFor(errno, path));
        return FALSE;
    }
    // statvfs counts blocks in units of f_frsize; f_bsize serves only when that field is zero.
    // With a unit of 4096, 1000 blocks make 4,096,000 bytes.
    const ULONGLONG unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    // f_bavail leaves out the blocks reserved for privileged users, while f_bfree below includes
    // them, so the caller's figure can be the smaller one.
    if (lpFreeBytesAvailableToCaller) lpFreeBytesAvailableToCaller->QuadPart = unit * vfs.f_bavail;
    if (lpTotalNumberOfBytes) lpTotalNumberOfBytes->QuadPart = unit * vfs.f_blocks;
    if (lpTotalNumberOfFreeBytes) lpTotalNumberOfFreeBytes->QuadPart = unit * vfs.f_bfree;
    return TRUE;
}

extern "C" HANDLE WINAPI GetStdHandle(DWORD nStdHandle) {
    int fd;
    switch (nStdHandle) {
        case STD_INPUT_HANDLE: fd = 0; break;
        case STD_OUTPUT_HANDLE: fd = 1; break;
        case STD_ERROR_HANDLE: fd = 2; break;
        default: ::SetLastError(ERROR_INVALID_HANDLE); return INVALID_HANDLE_VALUE;
    }
    // One handle per standard stream for the life of the process, as on Windows.
    static HANDLE handles[3] = {
        publish_handle(new FileObject(0, GENERIC_READ)),
        publish_handle(new FileObject(1, GENERIC_WRITE)),
        publish_handle(new FileObject(2, GENERIC_WRITE)),
    };
    // fd serves as the index too, so the array must stay in the order input, output, error.
    return handles[fd];
}

extern "C" DWORD WINAPI GetFileType(HANDLE hFile) {
    FileRef file(hFile);
    if (!file) return FILE_TYPE_UNKNOWN;
    struct stat st {};
    if (::fstat(file->fd(), &st) != 0) {
        SetLastErrorFromErrno(errno);
        return FILE_TYPE_UNKNOWN;
    }
    ::SetLastError(NO_ERROR);
    // Terminals and devices such as /dev/null are character devices. Whatever is neither that nor
    // a pipe or socket is reported as disk, directories included.
    if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
    return FILE_TYPE_DISK;
}

// Returns the length without the terminator on success, but the size needed with it when the
// buffer is missing or too small. For "/tmp/" a buffer of 6 gives 5, while a buffer of 5 is left
// untouched and gives 6.
extern "C" DWORD WINAPI GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
    const char* dir = std::getenv("TMPDIR");
    std::string path = dir && *dir ? dir : "/tmp";
    // Callers append a file name directly, so the path must end in a slash. It is never empty
    // here, which back() requires.
    if (path.back() != '/') path += '/';
    const qarn::wstring wide = qarn::from_utf8(path);
    if (!lpBuffer || nBufferLength <= wide.size()) return static_cast<DWORD>(wide.size() + 1);
    wide.copy(lpBuffer, wide.size());
    lpBuffer[wide.size()] = 0;
    return static_cast<DWORD>(wide.size());
}

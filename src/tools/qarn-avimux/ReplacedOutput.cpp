#include "ReplacedOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace avimux {
namespace {

// This process's umask, read without changing it (other threads may create files).
std::optional<mode_t> CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Umask:") {
            std::string octal;
            status >> octal;
            char* end = nullptr;
            const unsigned long mask = std::strtoul(octal.c_str(), &end, 8);
            if (octal.empty() || *end != '\0' || mask > 0777) return std::nullopt;
            return static_cast<mode_t>(mask);
        }
        status.ignore(1 << 20, '\n');
    }
    return std::nullopt;
}

// Whether a file the writer creates at `path` now would have the owner, group and mode of `old`.
bool NewFileWouldMatch(const std::string& path, const struct stat& old) {
    if (!S_ISREG(old.st_mode) || old.st_nlink != 1 || old.st_uid != geteuid()) return false;
    // ACLs, security labels, user attributes: a new file would not have them.
    const ssize_t attributes = listxattr(path.c_str(), nullptr, 0);
    if (attributes > 0 || (attributes < 0 && errno != ENOTSUP)) return false;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    const std::string dir = parent.empty() ? std::string(".") : parent.string();
    struct stat d {};
    if (stat(dir.c_str(), &d) != 0) return false;
    // A default ACL of the folder, not the umask, would give the new file its mode.
    if (getxattr(dir.c_str(), "system.posix_acl_default", nullptr, 0) >= 0 || (errno != ENODATA && errno != ENOTSUP))
        return false;
    const gid_t group = (d.st_mode & S_ISGID) ? d.st_gid : getegid();
    const auto mask = CurrentUmask();
    return mask && old.st_gid == group && (old.st_mode & 07777) == (0666 & ~*mask);
}

}  // namespace

ReplacedOutput::ReplacedOutput(const std::string& path) {
    struct stat named {};
    if (lstat(path.c_str(), &named) != 0 || !NewFileWouldMatch(path, named)) return;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat opened {};
    // Held open, the same file is unlinked, or nothing is.
    if (fstat(fd, &opened) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino ||
        unlink(path.c_str()) != 0) {
        close(fd);
        return;
    }
    release_ = std::thread([fd] { close(fd); });
}

ReplacedOutput::~ReplacedOutput() {
    if (release_.joinable()) release_.join();
}

}  // namespace avimux

/*
 * Mounts a size-limited tmpfs in the constructor and detaches it in the destructor; lack of root
 * or a failed mount is kept as text for the caller.
 */
#include <mediacheck/Tmpfs.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mediacheck {

Tmpfs::Tmpfs(const std::filesystem::path& dir, uint64_t bytes) : dir_(dir) {
    if (geteuid() != 0) {
        whyNot_ = "mounting a tmpfs needs root";
        return;
    }
    std::filesystem::create_directories(dir_);
    const std::string size = "size=" + std::to_string(bytes);
    mounted_ = mount("qarn-tmpfs", dir_.c_str(), "tmpfs", 0, size.c_str()) == 0;
    if (!mounted_) whyNot_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
}

Tmpfs::~Tmpfs() {
    // MNT_DETACH lets the unmount succeed while files on it are still open. The directory itself
    // stays.
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
}

}  // namespace mediacheck

// A small disk that fills for real: a tmpfs mounted for as long as the object lives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace mediacheck {

class Tmpfs {
public:
    // Makes `dir` and mounts a tmpfs of `bytes` on it; mounting needs root.
    Tmpfs(const std::filesystem::path& dir, uint64_t bytes);
    ~Tmpfs();
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    bool mounted() const { return mounted_; }
    // Why it is not mounted, for GTEST_SKIP.
    const std::string& whyNot() const { return whyNot_; }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    bool mounted_ = false;
    std::string whyNot_;
};

}  // namespace mediacheck

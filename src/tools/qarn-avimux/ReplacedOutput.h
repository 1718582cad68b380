// An existing output that -y replaces. Truncated in place by the writer's open, a large file frees
// its blocks inside that call (with online discard, waiting for the device: 50 to 120 ms for 400 MB
// here), and the first close after a truncation to zero writes the whole new file back at once.
// Where nothing but the inode number would tell the difference, the old file's name is removed
// instead while a descriptor keeps it alive, and a thread of its own closes that descriptor: the
// blocks are freed while the run goes on. Anything else is truncated in place by the writer, as
// before: a symbolic link is written through, a file with other links keeps sharing the new content,
// a file of another owner, group or mode keeps them.
#pragma once

#include <string>
#include <thread>

namespace avimux {

class ReplacedOutput {
public:
    explicit ReplacedOutput(const std::string& path);
    ~ReplacedOutput();  // waits until the old file's blocks are free
    ReplacedOutput(const ReplacedOutput&) = delete;
    ReplacedOutput& operator=(const ReplacedOutput&) = delete;

private:
    std::thread release_;
};

}  // namespace avimux

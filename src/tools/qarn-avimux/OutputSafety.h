// The user's files are not written over by accident: not an input, not an existing file unasked.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace avimux {

struct OutputRefusal {
    int exit_code;
    std::string text;
};

// Why `output` (or one of its split parts, "NAME[00001].EXT" ...) may not be written, if so: it is
// one of the inputs (the same file by device and inode: a symlink or hard link too), or it exists
// and `overwrite` is false.
std::optional<OutputRefusal> CheckOutput(const std::string& output, const std::vector<std::string>& inputs,
                                         bool overwrite);

}  // namespace avimux

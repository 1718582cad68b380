/*
 * Finds which existing files a run would write over, then decides whether to refuse. ExistingNames
 * collects the plain output and its numbered parts already on disk, and CheckOutput compares each
 * with the inputs before it considers the overwrite flag. Nothing is changed on disk, so a refusal
 * leaves the files as they were.
 */
#include "OutputSafety.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>

#include "Remuxer.h"

namespace avimux {
namespace {

namespace fs = std::filesystem;

// The output and the split parts of it that exist now.
std::vector<std::string> ExistingNames(const std::string& output) {
    // The plain name goes in first, so the "already exists" message names it in preference to a
    // part.
    std::vector<std::string> names;
    std::error_code ec;
    if (fs::exists(output, ec)) names.push_back(output);
    const fs::path path(output);
    const std::string stem = path.stem().string(), extension = path.extension().string();
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // "<stem>[NNNNN]<extension>"
        if (name.size() != stem.size() + 7 + extension.size() || name.compare(0, stem.size(), stem) != 0 ||
            name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
            continue;
        // For output "film.avi" the name "film[00001].avi" has 4 + 7 + 4 = 15 characters, and
        // these seven are "[00001]".
        const std::string number = name.substr(stem.size(), 7);
        bool numbered = number.front() == '[' && number.back() == ']';
        for (size_t i = 1; numbered && i < 6; ++i)
            numbered = std::isdigit(static_cast<unsigned char>(number[i]));
        // A bare output name gives bare part names, without "./", in the form the user typed.
        if (numbered) names.push_back((path.has_parent_path() ? dir / name : fs::path(name)).string());
    }
    return names;
}

}  // namespace

std::optional<OutputRefusal> CheckOutput(const std::string& output, const std::vector<std::string>& inputs,
                                         bool overwrite) {
    const std::vector<std::string> names = ExistingNames(output);
    // This runs whatever `overwrite` says: -y permits replacing old output but not an input.
    for (const std::string& name : names) {
        struct stat out {};
        if (stat(name.c_str(), &out) != 0) continue;
        for (const std::string& input : inputs) {
            struct stat in {};
            if (stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
                return OutputRefusal{kExitUsage, "the output '" + name + "' is the input '" + input +
                                                     "'; choose another output name (nothing was written)"};
        }
    }
    if (!overwrite && !names.empty())
        return OutputRefusal{kExitFailure,
                             "'" + names.front() + "' already exists; give -y (--overwrite) to replace it"};
    return std::nullopt;
}

}  // namespace avimux

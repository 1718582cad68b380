// Running commands and asking ffmpeg/ffprobe about files, for end-to-end tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mediacheck {

struct Result {
    int rc = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// Runs a shell command line and collects its output.
Result Sh(const std::string& command);
// Single-quotes a path or argument for the shell.
std::string Q(const std::string& s);
std::string Slurp(const std::string& path);
std::vector<std::string> Lines(const std::string& text);

// A scratch folder of the build tree for one test program, made on first use.
std::filesystem::path Scratch(const std::string& name);

// Makes `path` with ffmpeg once (kept between runs); returns the path, or "" when ffmpeg failed.
std::string MakeInput(const std::filesystem::path& path, const std::string& ffmpeg_args);

// Hashes of the packets of one stream ("v:0", "a:1"), copied without decoding; `bsf` is put after -c copy.
std::vector<std::string> PacketHashes(const std::string& file, const std::string& stream, const std::string& bsf = "");
// The concatenated packet bytes of one stream.
std::string StreamBytes(const std::string& file, const std::string& stream);
// ffprobe -show_entries ENTRIES as csv without prefixes; `select` is put before it ("-select_streams v:0").
std::string Probe(const std::string& file, const std::string& entries, const std::string& select = "");
int PacketCount(const std::string& file, const std::string& stream);
// ffmpeg's complaints when decoding the whole file (empty when it decodes cleanly).
std::string DecodeErrors(const std::string& file);

}  // namespace mediacheck

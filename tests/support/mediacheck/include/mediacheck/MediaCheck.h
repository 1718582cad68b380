// Running commands and asking ffmpeg/ffprobe about files, for end-to-end tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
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
// One packet as ffprobe reads it, in file order.
struct Packet {
    int stream = -1;  // -1: a line ffprobe printed without a stream index
    int64_t size = 0;
    int64_t pos = -1;            // where its data starts in the file
    std::optional<int64_t> pts;  // in the stream's time base; none when ffprobe prints N/A
    std::optional<double> ptsTime, dtsTime, durationTime;  // in seconds
    bool key = false;
    std::string hash;  // "CRC32:..." when asked for
};

void PrintTo(const Packet& p, std::ostream* os);

struct StreamInfo {
    std::string codecType, codecName;
    std::string duration;  // as ffprobe prints it ("1.000000"), "N/A" when it has none
};

// What one ffprobe run read, with the complaints it printed.
template <typename Item>
struct ProbeRead {
    int rc = -1;
    std::string errors;
    std::vector<Item> items;
    bool ok() const { return rc == 0 && errors.empty(); }
};

enum class PacketHashing { kNone, kCrc32 };

// The packets in file order, of every stream or of those `streams` names ("v:0", "a"); hashing reads
// all the data, so large files go without.
ProbeRead<Packet> ReadPackets(const std::string& file, PacketHashing hashing = PacketHashing::kNone,
                              const std::string& streams = "");
// The streams in index order. Opening the file is where ffprobe complains of a broken header or index.
ProbeRead<StreamInfo> ReadStreams(const std::string& file);

// ffmpeg's complaints when decoding the whole file (empty when it decodes cleanly).
std::string DecodeErrors(const std::string& file);

}  // namespace mediacheck

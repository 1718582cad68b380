/*
 * Runs ffmpeg and ffprobe through the shell and turns what they print into values that tests can
 * compare. Commands are built as strings with file names quoted by Q, and Sh runs them and
 * collects exit code, output and messages by way of temporary files. Printed text is then split
 * into lines, and for the packet and stream readers into key-value maps. ReadPackets and
 * ReadStreams hand the exit code and messages on with their items, while PacketHashes, StreamBytes
 * and Probe return the output alone.
 */
#include <mediacheck/MediaCheck.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace mediacheck {

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Single quotes stop the shell from expanding anything inside. A quote in the text closes the
// string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Q(const std::string& s) {
    std::string quoted = "'";
    for (char c : s) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

Result Sh(const std::string& command) {
    // With the process id, this keeps captures apart between test processes and between calls; the
    // plain counter expects one calling thread at a time.
    static int serial = 0;
    const fs::path dir = fs::temp_directory_path();
    const std::string base = (dir / ("mediacheck_" + std::to_string(getpid()) + "_" + std::to_string(serial++))).string();
    // The subshell makes the redirections cover a whole `a && b` chain, and the empty stdin keeps
    // a tool from waiting for input.
    const std::string full = "( " + command + " ) </dev/null >" + base + ".out 2>" + base + ".err";
    Result r;
    const int status = std::system(full.c_str());
    // Death by a signal is reported as shells do it: SIGKILL (9) gives 137.
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    r.out = Slurp(base + ".out");
    r.err = Slurp(base + ".err");
    fs::remove(base + ".out");
    fs::remove(base + ".err");
    return r;
}

// Empty lines are dropped, so callers may read line[0] without a check.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

fs::path Scratch(const std::string& name) {
    const fs::path dir = fs::path(QARN_MEDIACHECK_BUILD_DIR) / "test-data" / name;
    fs::create_directories(dir);
    return dir;
}

// An existing file is returned as it is, even if `ffmpeg_args` has changed since it was made.
// Failure gives an empty string.
std::string MakeInput(const fs::path& path, const std::string& ffmpeg_args) {
    if (fs::exists(path)) return path.string();
    // The final name appears only by rename after success, so an interrupted run is not taken for
    // a finished input. Repeating the extension (clip.avi.part.avi) lets ffmpeg choose the same
    // container.
    const std::string part = path.string() + ".part" + path.extension().string();
    const Result r = Sh("ffmpeg -nostdin -y -v error " + ffmpeg_args + " " + Q(part));
    if (r.rc != 0) return "";
    fs::rename(part, path);
    return path.string();
}

// Stream copy hashes the packets as stored, not decoded frames. `bsf` goes into the command
// unquoted, so it must be a complete option or empty.
std::vector<std::string> PacketHashes(const std::string& file, const std::string& stream, const std::string& bsf) {
    const Result r =
        Sh("ffmpeg -nostdin -v error -i " + Q(file) + " -map 0:" + stream + " -c copy " + bsf + " -f framemd5 -");
    std::vector<std::string> hashes;
    for (const std::string& line : Lines(r.out)) {
        if (line[0] == '#') continue;
        // stream, dts, pts, duration, size, hash, then side data that differs between containers
        std::istringstream fields(line);
        std::string field;
        // The loop leaves the sixth field in `field`: "0, 5, 5, 1, 4096, ab12" ends at " ab12",
        // and the padding is trimmed below.
        for (int i = 0; i < 6 && std::getline(fields, field, ','); ++i) {
        }
        hashes.push_back(field.substr(field.find_first_not_of(' ')));
    }
    return hashes;
}

// The raw data output joins the packet payloads without framing, so two files compare equal even
// if they split the same bytes into packets differently.
std::string StreamBytes(const std::string& file, const std::string& stream) {
    const fs::path tmp = fs::temp_directory_path() / ("mediacheck_bytes_" + std::to_string(getpid()) + ".bin");
    Sh("ffmpeg -nostdin -v error -y -i " + Q(file) + " -map 0:" + stream + " -c copy -f data " + Q(tmp.string()));
    std::string bytes = Slurp(tmp.string());
    fs::remove(tmp);
    return bytes;
}

// `entries` and `select` reach the shell unquoted; `select` carries its option name too, as
// PacketCount shows.
std::string Probe(const std::string& file, const std::string& entries, const std::string& select) {
    return Sh("ffprobe -v error " + select + " -show_entries " + entries + " -of csv=p=0 " + Q(file)).out;
}

// One size is printed per packet, so the lines are counted and their values ignored.
int PacketCount(const std::string& file, const std::string& stream) {
    return static_cast<int>(Lines(Probe(file, "packet=size", "-select_streams " + stream)).size());
}

namespace {

// "key=value|key=value" as ffprobe's compact writer prints one section.
std::map<std::string, std::string> CompactFields(const std::string& line) {
    std::map<std::string, std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '|');) {
        // Only the first '=' splits, so a value may contain more of them; a field without one is
        // skipped.
        const size_t eq = field.find('=');
        if (eq != std::string::npos) fields[field.substr(0, eq)] = field.substr(eq + 1);
    }
    return fields;
}

// Absent, empty and "N/A" all mean no value; other text that is not a number makes stoll throw.
std::optional<int64_t> Number(const std::map<std::string, std::string>& fields, const std::string& key) {
    const auto it = fields.find(key);
    if (it == fields.end() || it->second.empty() || it->second == "N/A") return std::nullopt;
    return std::stoll(it->second);
}

std::optional<double> Seconds(const std::map<std::string, std::string>& fields, const std::string& key) {
    const auto it = fields.find(key);
    if (it == fields.end() || it->second.empty() || it->second == "N/A") return std::nullopt;
    return std::stod(it->second);
}

}  // namespace

void PrintTo(const Packet& p, std::ostream* os) {
    *os << "{stream " << p.stream << ", " << p.size << " bytes at " << p.pos << (p.key ? ", key}" : "}");
}

ProbeRead<Packet> ReadPackets(const std::string& file, PacketHashing hashing, const std::string& streams) {
    const bool crc = hashing == PacketHashing::kCrc32;
    // An empty `streams` leaves out the selection, so packets of all streams are listed together.
    const Result r =
        Sh(std::string("ffprobe -v error ") + (streams.empty() ? "" : "-select_streams " + streams + " ") +
           (crc ? "-show_data_hash CRC32 " : "") +
           "-show_entries packet=stream_index,pts,pts_time,dts_time,duration_time,size,pos,flags" +
           (crc ? ",data_hash" : "") + " -of compact=p=0 " + Q(file));
    ProbeRead<Packet> read;
    read.rc = r.rc;
    read.errors = r.err;
    for (const std::string& line : Lines(r.out)) {
        const auto fields = CompactFields(line);
        Packet p;
        // -1 marks a missing index or position, since 0 is a real stream index.
        p.stream = static_cast<int>(Number(fields, "stream_index").value_or(-1));
        p.size = Number(fields, "size").value_or(0);
        p.pos = Number(fields, "pos").value_or(-1);
        p.pts = Number(fields, "pts");
        p.ptsTime = Seconds(fields, "pts_time");
        p.dtsTime = Seconds(fields, "dts_time");
        p.durationTime = Seconds(fields, "duration_time");
        const auto flags = fields.find("flags");
        // The key mark is the first flag character: "K__" is a key packet, "___" is not.
        p.key = flags != fields.end() && !flags->second.empty() && flags->second[0] == 'K';
        const auto hash = fields.find("data_hash");
        if (hash != fields.end()) p.hash = hash->second;
        read.items.push_back(p);
    }
    return read;
}

ProbeRead<StreamInfo> ReadStreams(const std::string& file) {
    const Result r =
        Sh("ffprobe -v error -show_entries stream=codec_type,codec_name,duration -of compact=p=0 " + Q(file));
    ProbeRead<StreamInfo> read;
    read.rc = r.rc;
    read.errors = r.err;
    for (const std::string& line : Lines(r.out)) {
        // Not const, because operator[] inserts an empty string for a key that was not printed.
        auto fields = CompactFields(line);
        read.items.push_back({fields["codec_type"], fields["codec_name"], fields["duration"]});
    }
    return read;
}

// Decodes everything and discards the frames. An empty result means exit code 0 and no messages; a
// failed run always gives text, even if ffmpeg printed none.
std::string DecodeErrors(const std::string& file) {
    const Result r = Sh("ffmpeg -nostdin -v error -i " + Q(file) + " -f null -");
    return r.rc == 0 ? r.err : "exit " + std::to_string(r.rc) + ": " + r.err;
}

}  // namespace mediacheck

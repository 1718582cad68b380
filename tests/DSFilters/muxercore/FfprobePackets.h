// Reads the packets of a file with ffprobe, the independent judge of what the muxer wrote.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace muxercore {

// One chunk of the file: ffprobe cuts long PCM chunks into several packets, which are joined
// again here (they follow each other without a chunk header between them).
struct ProbePacket {
    int stream = -1;
    long size = 0;
    bool key = false;
    std::string hash;    // CRC32 of the data (of each packet, when joined)
    long long pos = -1;  // where it starts in its file; not compared
    bool operator==(const ProbePacket& o) const {
        return stream == o.stream && size == o.size && key == o.key && hash == o.hash;
    }
};

struct ProbeResult {
    bool ok = false;                   // ffprobe read the file without an error
    std::string errors;                // what ffprobe complained about
    std::vector<ProbePacket> packets;  // in file order
    int videoStreams = 0;
    int audioStreams = 0;
};

inline std::string RunCommand(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *status = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    *status = pclose(pipe);
    return out;
}

inline ProbeResult Probe(const std::string& path) {
    ProbeResult result;
    int status = 0;
    const std::string quoted = "'" + path + "'";
    const std::string packets = RunCommand(
        "ffprobe -v error -show_data_hash CRC32 -show_entries packet=stream_index,size,pos,flags,data_hash "
        "-of csv=p=0 " +
            quoted + " 2>/dev/null",
        &status);
    if (status != 0) return result;
    size_t pos = 0;
    while (pos < packets.size()) {
        size_t end = packets.find('\n', pos);
        if (end == std::string::npos) end = packets.size();
        const std::string line = packets.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty()) continue;
        ProbePacket p;
        char flags[16] = {};
        char hash[64] = {};
        if (std::sscanf(line.c_str(), "%d,%ld,%lld,%15[^,],%63s", &p.stream, &p.size, &p.pos, flags, hash) >=
            3) {
            p.key = flags[0] == 'K';
            p.hash = hash;
            if (!result.packets.empty()) {
                ProbePacket& last = result.packets.back();
                if (last.stream == p.stream && last.pos + last.size == p.pos) {
                    last.size += p.size;
                    last.hash += "+" + p.hash;
                    continue;
                }
            }
            result.packets.push_back(p);
        }
    }
    const std::string streams = RunCommand(
        "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + quoted + " 2>/dev/null", &status);
    for (size_t at = 0; (at = streams.find("video", at)) != std::string::npos; ++at) ++result.videoStreams;
    for (size_t at = 0; (at = streams.find("audio", at)) != std::string::npos; ++at) ++result.audioStreams;
    result.errors = RunCommand(
        "ffprobe -v error -show_entries format=duration -of csv=p=0 " + quoted + " 2>&1 >/dev/null", &status);
    result.ok = status == 0 && result.errors.empty();
    return result;
}

}  // namespace muxercore

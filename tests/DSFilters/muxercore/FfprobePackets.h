// Reads the packets of a file with ffprobe, the independent judge of what the muxer wrote.
#pragma once

#include <mediacheck/MediaCheck.h>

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

inline ProbeResult Probe(const std::string& path) {
    ProbeResult result;
    const auto packets = mediacheck::ReadPackets(path, mediacheck::PacketHashing::kCrc32);
    if (packets.rc != 0) return result;
    for (const mediacheck::Packet& read : packets.items) {
        if (read.stream < 0) continue;
        ProbePacket p{read.stream, long(read.size), read.key, read.hash, read.pos};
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
    const auto streams = mediacheck::ReadStreams(path);
    for (const mediacheck::StreamInfo& stream : streams.items) {
        result.videoStreams += stream.codecType == "video";
        result.audioStreams += stream.codecType == "audio";
    }
    result.errors = streams.errors;
    result.ok = streams.ok();
    return result;
}

}  // namespace muxercore

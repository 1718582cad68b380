/*
 * Reads the size of an AVI file and, from the headers in its first 64 KiB, its frame count and
 * playing time. Failures are not thrown: a missing file leaves the summary at its defaults, and a
 * file without usable headers keeps its size but stays unreadable.
 */
#include "AviSummary.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace avimux {
namespace {

// Little-endian; the top byte is widened first so that its shift cannot reach an int's sign bit.
uint32_t U32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

}  // namespace

AviSummary SummarizeAvi(const std::string& path) {
    AviSummary s;
    std::error_code ec;
    const auto file_bytes = std::filesystem::file_size(path, ec);
    if (ec) return s;  // no such file: nothing written
    s.bytes = file_bytes;
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> head(64 * 1024);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    if (head.size() < 12 || std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "AVI ", 4) != 0)
        return s;
    // Walk the header lists: the first 'strh' is the video stream's, 'dmlh' holds the total frames.
    uint32_t scale = 0, rate = 0, total = 0;
    bool have_dmlh = false;
    size_t pos = 12;
    while (pos + 8 <= head.size()) {
        const unsigned char* c = head.data() + pos;
        const uint32_t size = U32(c + 4);
        if (std::memcmp(c, "LIST", 4) == 0) {
            if (pos + 12 <= head.size() && std::memcmp(c + 8, "movi", 4) == 0) break;
            pos += 12;  // descend into the list
            continue;
        }
        // A nonzero scale marks the video header as taken, so later streams' headers are passed
        // over.
        if (std::memcmp(c, "strh", 4) == 0 && scale == 0 && pos + 8 + 36 <= head.size()) {
            scale = U32(c + 8 + 20);
            rate = U32(c + 8 + 24);
            if (total == 0) total = U32(c + 8 + 32);
        } else if (std::memcmp(c, "dmlh", 4) == 0 && pos + 12 <= head.size()) {
            total = U32(c + 8);
            have_dmlh = true;
        }
        // Chunks are padded to even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
        pos += 8 + size + (size & 1);
    }
    if (!rate || !scale) return s;
    s.readable = true;
    s.frames = have_dmlh || total ? total : 0;
    // Rate over scale is frames per second: 300 frames at 30000/1001 last 10.01 s.
    s.seconds = static_cast<double>(s.frames) * scale / rate;
    return s;
}

}  // namespace avimux

// riffwalker: a small reader of RIFF files (AVI with its OpenDML extensions) for tests that check the
// byte layout of what the system writes. It knows chunks and lists, nothing of AVI semantics, so
// that a test states every expected value itself.
//
//   riff::File file(path);                        // std::runtime_error when it cannot be opened
//   std::vector<riff::Chunk> top = file.walk();   // every top-level chunk, lists walked recursively
//   const riff::Chunk* avih = riff::find(top, "RIFF:AVI /LIST:hdrl/avih");
//   uint32_t flags = file.u32(avih->dataOffset() + 12);
//   for (const riff::Chunk& c : riff::find(top, "RIFF:AVI /LIST:movi")->children) ...
//
// Paths name one chunk per level: a plain code ("avih", "idx1", "JUNK"), or "LIST:type" /
// "RIFF:type" for lists; "name#n" picks the n-th (0-based) direct child of that name.
// A size field that runs past its parent or the end of the file is clamped and the chunk marked
// truncated (an unfinished file keeps placeholder sizes); walkRange() walks any byte range, for
// example the data chunks after a 'movi' header whose size is a placeholder.
// All integers are little-endian; offsets are 64-bit, so files past 4 GiB are fine.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace riff {

constexpr uint32_t fourcc(const char (&s)[5]) noexcept {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}
uint32_t fourcc(std::string_view s);  // exactly four characters
std::string fourccText(uint32_t code);

struct Chunk {
    uint32_t id = 0;         // the chunk's code: 'RIFF', 'LIST', 'avih', '00dc', ...
    uint32_t size = 0;       // the size field as stored (data bytes; no header, no pad)
    uint64_t offset = 0;     // file position of the 8-byte header
    uint32_t listType = 0;   // 'RIFF' and 'LIST' only: the type after the header ('AVI ', 'movi', ...)
    bool truncated = false;  // the size ran past the parent or the file end
    std::vector<Chunk> children;

    bool isList() const noexcept { return listType != 0; }
    uint64_t dataOffset() const noexcept { return offset + 8; }
    // Position after the chunk and its pad byte, as the size field says.
    uint64_t end() const noexcept { return offset + 8 + size + (size & 1); }
    // "LIST:movi", "RIFF:AVIX" or the plain code.
    std::string name() const;

    // Direct children with that code (and, when listType is given, that list type).
    const Chunk* child(uint32_t code, uint32_t type = 0) const;
    std::vector<const Chunk*> childrenOf(uint32_t code, uint32_t type = 0) const;
};

class File {
public:
    explicit File(const std::string& path);

    uint64_t size() const noexcept { return size_; }
    // Exactly count bytes from offset; std::runtime_error when the file is shorter.
    std::vector<uint8_t> read(uint64_t offset, size_t count) const;
    uint8_t u8(uint64_t offset) const;
    uint16_t u16(uint64_t offset) const;
    uint32_t u32(uint64_t offset) const;
    uint64_t u64(uint64_t offset) const;
    std::string text(uint64_t offset, size_t count) const;

    // The chunk header at offset (and its list type when it is a list); children are not read.
    Chunk header(uint64_t offset) const;
    // Every top-level chunk of the file.
    std::vector<Chunk> walk() const { return walkRange(0, size_); }
    // The chunks that follow one another in [begin, end); lists are walked recursively when
    // recurse is true. Stops early at a header that does not fit in the range.
    std::vector<Chunk> walkRange(uint64_t begin, uint64_t end, bool recurse = true) const;

private:
    void walkChildren(Chunk& list, uint64_t limit, bool recurse) const;

    std::string path_;
    mutable std::ifstream in_;
    uint64_t size_ = 0;
};

// Looks a path up from a list of top-level chunks (see above); null when absent.
const Chunk* find(const std::vector<Chunk>& top, std::string_view path);
const Chunk* find(const Chunk& from, std::string_view path);
// An indented outline of the chunks, for failure messages.
std::string outline(const std::vector<Chunk>& chunks, int maxChildren = 8);

}  // namespace riff

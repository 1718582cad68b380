/*
 * Turns the chunk headers of a RIFF file into a tree, which can then be searched by path or
 * printed. File::walkRange steps from header to header and goes through walkChildren into each
 * list, so nesting in the file becomes nesting of Chunk::children. The tree holds codes, sizes and
 * offsets but no chunk data, which callers fetch through File. All reads move the one stream
 * position in File::read, so threads sharing a File must take turns. Lookups return pointers into
 * the caller's tree, valid only while that tree lives unchanged.
 */
#include <riffwalker/riff.h>

#include <sstream>
#include <stdexcept>

namespace riff {

uint32_t fourcc(std::string_view s) {
    if (s.size() != 4) throw std::invalid_argument("a four-character code needs four characters");
    // The first character goes into the lowest byte, as u32() reads it from the file: "RIFF" is
    // 0x46464952.
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

std::string fourccText(uint32_t code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const char c = char((code >> (8 * i)) & 0xFF);
        // Unprintable bytes become '?', so a damaged code still gives four readable characters.
        s[size_t(i)] = (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return s;
}

std::string Chunk::name() const {
    return isList() ? fourccText(id) + ":" + fourccText(listType) : fourccText(id);
}

const Chunk* Chunk::child(uint32_t code, uint32_t type) const {
    // A type of 0 matches any list type; the first match in file order wins.
    for (const Chunk& c : children)
        if (c.id == code && (type == 0 || c.listType == type)) return &c;
    return nullptr;
}

std::vector<const Chunk*> Chunk::childrenOf(uint32_t code, uint32_t type) const {
    std::vector<const Chunk*> out;
    for (const Chunk& c : children)
        if (c.id == code && (type == 0 || c.listType == type)) out.push_back(&c);
    return out;
}

File::File(const std::string& path) : path_(path), in_(path, std::ios::binary) {
    if (!in_) throw std::runtime_error("riff: cannot open " + path);
    in_.seekg(0, std::ios::end);
    // The size is taken once, so bytes appended after opening are not seen by walk().
    size_ = uint64_t(in_.tellg());
}

std::vector<uint8_t> File::read(uint64_t offset, size_t count) const {
    std::vector<uint8_t> bytes(count);
    // An earlier short read leaves the stream's fail bit set, and without clearing it every later
    // read would fail too.
    in_.clear();
    in_.seekg(std::streamoff(offset));
    in_.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(count));
    if (size_t(in_.gcount()) != count)
        throw std::runtime_error("riff: " + path_ + ": short read at " + std::to_string(offset));
    return bytes;
}

uint8_t File::u8(uint64_t offset) const {
    return read(offset, 1)[0];
}
uint16_t File::u16(uint64_t offset) const {
    const auto b = read(offset, 2);
    return uint16_t(b[0] | b[1] << 8);
}
uint32_t File::u32(uint64_t offset) const {
    const auto b = read(offset, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
uint64_t File::u64(uint64_t offset) const {
    return uint64_t(u32(offset)) | uint64_t(u32(offset + 4)) << 32;
}
std::string File::text(uint64_t offset, size_t count) const {
    const auto b = read(offset, count);
    return std::string(b.begin(), b.end());
}

Chunk File::header(uint64_t offset) const {
    Chunk c;
    c.offset = offset;
    c.id = u32(offset);
    c.size = u32(offset + 4);
    // The type is read only when the chunk's size covers it and the file holds it. Otherwise
    // listType stays 0 and the chunk counts as a plain one, without children.
    if ((c.id == fourcc("RIFF") || c.id == fourcc("LIST")) && c.size >= 4 && offset + 12 <= size_)
        c.listType = u32(offset + 8);
    return c;
}

void File::walkChildren(Chunk& list, uint64_t limit, bool recurse) const {
    // Children start after the 8-byte header and the 4-byte list type.
    list.children = walkRange(list.offset + 12, limit, recurse);
}

std::vector<Chunk> File::walkRange(uint64_t begin, uint64_t end, bool recurse) const {
    std::vector<Chunk> out;
    if (end > size_) end = size_;
    // Fewer than 8 bytes left cannot hold a header and end the walk.
    for (uint64_t at = begin; at + 8 <= end;) {
        Chunk c = header(at);
        // The limit leaves out the pad byte, while end() includes it: a chunk at 100 with size 5
        // has its limit at 113 and the next header at 114.
        uint64_t limit = c.offset + 8 + uint64_t(c.size);
        if (limit > end) {
            c.truncated = true;
            limit = end;
        }
        if (c.isList() && recurse) walkChildren(c, limit, recurse);
        // After a truncated chunk its size cannot lead to a next header, so the walk of this range
        // stops.
        at = c.truncated ? end : c.end();
        out.push_back(std::move(c));
    }
    return out;
}

namespace {
bool matches(const Chunk& c, std::string_view step) {
    const size_t colon = step.find(':');
    // The length is tested before fourcc(), which throws on anything but four characters. A list
    // never matches a plain code; it needs the form with a colon, 4 + 1 + 4 = 9 characters.
    if (colon == std::string_view::npos) return step.size() == 4 && !c.isList() && c.id == fourcc(step);
    return step.size() == 9 && c.id == fourcc(step.substr(0, 4)) && c.listType == fourcc(step.substr(5, 4));
}

const Chunk* findStep(const std::vector<Chunk>& chunks, std::string_view step) {
    size_t nth = 0;
    const size_t hash = step.find('#');
    if (hash != std::string_view::npos) {
        // std::stoul throws when no number follows '#'.
        nth = size_t(std::stoul(std::string(step.substr(hash + 1))));
        step = step.substr(0, hash);
    }
    // nth counts down only on matching chunks: for "JUNK#1" the first JUNK takes it from 1 to 0
    // and the second is returned.
    for (const Chunk& c : chunks)
        if (matches(c, step) && nth-- == 0) return &c;
    return nullptr;
}

const Chunk* findPath(const std::vector<Chunk>& chunks, std::string_view path) {
    const size_t slash = path.find('/');
    // Without a slash, substr(0, npos) takes the whole path as the last step.
    const Chunk* c = findStep(chunks, path.substr(0, slash));
    if (!c || slash == std::string_view::npos) return c;
    return findPath(c->children, path.substr(slash + 1));
}

void outlineInto(std::ostringstream& out, const std::vector<Chunk>& chunks, int depth, int maxChildren) {
    int shown = 0;
    for (const Chunk& c : chunks) {
        // The limit holds for each level separately. With 8, the ninth child is replaced by a line
        // giving the total, which includes those already shown.
        if (shown++ == maxChildren) {
            out << std::string(size_t(depth) * 2, ' ') << "... " << chunks.size() << " in all\n";
            break;
        }
        out << std::string(size_t(depth) * 2, ' ') << c.name() << " @" << c.offset << " size " << c.size
            << (c.truncated ? " (truncated)" : "") << "\n";
        outlineInto(out, c.children, depth + 1, maxChildren);
    }
}
}  // namespace

const Chunk* find(const std::vector<Chunk>& top, std::string_view path) {
    return findPath(top, path);
}
const Chunk* find(const Chunk& from, std::string_view path) {
    return findPath(from.children, path);
}

std::string outline(const std::vector<Chunk>& chunks, int maxChildren) {
    std::ostringstream out;
    outlineInto(out, chunks, 0, maxChildren);
    return out.str();
}

}  // namespace riff

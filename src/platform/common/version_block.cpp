/*
 * Builds a Windows version resource as a byte block and looks values up in such a block by path.
 * For building, Writer appends nested nodes to one buffer, and build_block closes them innermost
 * first, because a node's length is known only after its children are written. For lookup,
 * query_block descends from the root, with read_node checking a node's bounds and key_is comparing
 * names. Both directions share one layout: a six-byte header, a zero-terminated UTF-16 key, a
 * value, then children, padded to four bytes counted from the start of the block.
 */
#include <platform/version_block.h>

#include <cstring>

namespace qarn::version {
namespace {

constexpr WORD kBinary = 0;
constexpr WORD kText = 1;

// Rounds up to a multiple of four: 5, 6 and 7 give 8, and 8 stays 8.
size_t align4(size_t n) {
    return (n + 3) & ~size_t(3);
}

size_t length(const WCHAR* s) {
    size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

class Writer {
public:
    // Starts a node and returns its offset; finish() fills in wLength.
    size_t begin(const WCHAR* key, WORD value_length, WORD type) {
        // This padding comes before the start offset is taken, so it counts towards the enclosing
        // node and not towards the new one.
        pad();
        const size_t start = out_.size();
        // Holds the place of the length until finish() overwrites it.
        word(0);
        word(value_length);
        word(type);
        // The loop runs to n inclusive, so the key's terminator is written too.
        for (size_t i = 0, n = length(key); i <= n; ++i) word(static_cast<WORD>(key[i]));
        pad();
        return start;
    }
    void finish(size_t start) {
        // Padding after the node is not counted: the next begin() adds it. The stored length has
        // 16 bits, so a node has to stay below 65536 bytes.
        const size_t n = out_.size() - start;
        out_[start] = static_cast<BYTE>(n & 0xFF);
        out_[start + 1] = static_cast<BYTE>(n >> 8);
    }
    void word(WORD w) {
        out_.push_back(static_cast<BYTE>(w & 0xFF));
        out_.push_back(static_cast<BYTE>(w >> 8));
    }
    void dword(DWORD d) {
        word(static_cast<WORD>(d & 0xFFFF));
        word(static_cast<WORD>(d >> 16));
    }
    void text(const WCHAR* s) {
        for (size_t i = 0, n = length(s); i <= n; ++i) word(static_cast<WORD>(s[i]));
    }
    void pad() {
        while (out_.size() % 4) out_.push_back(0);
    }
    std::vector<BYTE> take() { return std::move(out_); }

private:
    std::vector<BYTE> out_;
};

DWORD ms(const std::array<WORD, 4>& v) {
    return (static_cast<DWORD>(v[0]) << 16) | v[1];
}
DWORD ls(const std::array<WORD, 4>& v) {
    return (static_cast<DWORD>(v[2]) << 16) | v[3];
}

WCHAR hex_digit(unsigned v) {
    return static_cast<WCHAR>(v < 10 ? '0' + v : 'a' + v - 10);
}

// ---- Reading ----

WORD read_word(const BYTE* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}

WCHAR fold(WCHAR c) {
    return c >= 'a' && c <= 'z' ? static_cast<WCHAR>(c - 'a' + 'A') : c;
}

struct Node {
    size_t start = 0, end = 0;          // the node's bytes, [start, end)
    size_t key = 0, key_chars = 0;      // offset of the key and its length without terminator
    size_t value = 0, value_bytes = 0;  // offset and size of the value
    WORD value_length = 0;              // as stored
    WORD type = 0;
    size_t children = 0;  // offset of the first child
};

// Reads the node at `at` inside [at, limit); false when it does not fit.
bool read_node(const BYTE* b, size_t at, size_t limit, Node& n) {
    if (at + 6 > limit) return false;
    const WORD total = read_word(b + at);
    // A total below 6 could not even cover the header, and a total of 0 would keep the sibling
    // loop in query_block from advancing.
    if (total < 6 || at + total > limit) return false;
    n.start = at;
    n.end = at + total;
    n.value_length = read_word(b + at + 2);
    n.type = read_word(b + at + 4);
    n.key = at + 6;
    size_t p = n.key;
    for (;; p += 2) {
        // Checked before each read, so a key without a terminator makes the node invalid instead
        // of running past its end.
        if (p + 2 > n.end) return false;
        if (read_word(b + p) == 0) break;
    }
    n.key_chars = (p - n.key) / 2;
    n.value = align4(p + 2);
    // A node may end right after its key, before the padding. Clamping keeps the subtraction below
    // from wrapping around.
    if (n.value > n.end) n.value = n.end;
    // The stored length counts 16-bit characters in text nodes and bytes in binary ones.
    const size_t wanted = n.type == kText ? size_t(n.value_length) * 2 : n.value_length;
    // Some tools count text values in bytes: never let a value run past its node.
    n.value_bytes = wanted <= n.end - n.value ? wanted : n.end - n.value;
    // Rounding can put this up to three bytes past the node's end; query_block then sees a node
    // without children.
    n.children = align4(n.value + n.value_bytes);
    return true;
}

bool key_is(const BYTE* b, const Node& n, const WCHAR* name, size_t name_chars) {
    if (n.key_chars != name_chars) return false;
    for (size_t i = 0; i < name_chars; ++i)
        if (fold(static_cast<WCHAR>(read_word(b + n.key + 2 * i))) != fold(name[i])) return false;
    return true;
}

}  // namespace

std::vector<BYTE> build_block(const Description& d) {
    Writer w;
    const size_t root =
        w.begin(WSTR("VS_VERSION_INFO"), static_cast<WORD>(sizeof(VS_FIXEDFILEINFO)), kBinary);
    w.dword(VS_FFI_SIGNATURE);
    w.dword(VS_FFI_STRUCVERSION);
    w.dword(ms(d.file_version));
    w.dword(ls(d.file_version));
    w.dword(ms(d.product_version));
    w.dword(ls(d.product_version));
    w.dword(d.file_flags_mask);
    w.dword(d.file_flags);
    w.dword(d.file_os);
    w.dword(d.file_type);
    w.dword(d.file_subtype);
    w.dword(0);
    w.dword(0);

    if (!d.strings.empty()) {
        const size_t info = w.begin(WSTR("StringFileInfo"), 0, kText);
        WCHAR table_key[9];
        const DWORD id = (static_cast<DWORD>(d.language) << 16) | d.code_page;
        // Takes the eight hex digits from the highest down: language 0x0409 with code page 0x04B0
        // gives "040904b0".
        for (int i = 0; i < 8; ++i) table_key[i] = hex_digit((id >> (28 - 4 * i)) & 0xF);
        table_key[8] = 0;
        const size_t table = w.begin(table_key, 0, kText);
        for (const auto& entry : d.strings) {
            // The terminator is part of the stored value length, so "abc" is stored as 4.
            const size_t chars = length(entry.value) + 1;
            const size_t s = w.begin(entry.key, static_cast<WORD>(chars), kText);
            w.text(entry.value);
            w.finish(s);
        }
        w.finish(table);
        w.finish(info);
    }

    const size_t var_info = w.begin(WSTR("VarFileInfo"), 0, kText);
    const size_t translation = w.begin(WSTR("Translation"), 4, kBinary);
    w.word(d.language);
    w.word(d.code_page);
    w.finish(translation);
    w.finish(var_info);
    w.finish(root);
    return w.take();
}

bool query_block(const void* block, size_t size, const WCHAR* sub_block, const void** value,
                 UINT* length_out) {
    if (value) *value = nullptr;
    if (length_out) *length_out = 0;
    if (!block || !sub_block) return false;
    const auto* b = static_cast<const BYTE*>(block);
    Node node;
    if (!read_node(b, 0, size, node)) return false;

    const WCHAR* p = sub_block;
    // A path such as \StringFileInfo\040904b0\ProductName goes down three levels. A lone backslash
    // has no names in it, so the node stays the root and the fixed version information is
    // returned.
    for (;;) {
        while (*p == '\\') ++p;
        if (!*p) break;
        const WCHAR* name = p;
        while (*p && *p != '\\') ++p;
        const auto name_chars = static_cast<size_t>(p - name);
        bool found = false;
        Node child;
        // Siblings begin on four-byte boundaries, while a node's own length leaves out the padding
        // behind it.
        for (size_t at = node.children; at < node.end; at = align4(child.end)) {
            if (!read_node(b, at, node.end, child)) return false;
            if (key_is(b, child, name, name_chars)) {
                found = true;
                break;
            }
        }
        if (!found) return false;
        node = child;
    }
    // A node without a value (a table, or the root without fixed information) is found, empty.
    if (value) *value = b + node.value;
    if (length_out)
        *length_out = static_cast<UINT>(node.type == kText ? node.value_bytes / 2 : node.value_bytes);
    return true;
}

}  // namespace qarn::version

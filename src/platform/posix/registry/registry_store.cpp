/*
 * Keeps a registry tree in memory, converts it to ".reg" text and back, and shares that text
 * between processes through one file. A write takes the mutex and the file lock, lets refresh()
 * bring the cached tree up to date, runs the caller's function and has save() rename a new file
 * into place; a read skips the file lock. refresh() parses again when the file's identity differs
 * from the cached one. The tree, descriptor and flags describe the same loaded file, so they have
 * to change together.
 */
#include "registry_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qarn::posix::reg {

using text::compare_folded;
using text::equal_folded;

// Indexed by the numeric value of Root: serialize() walks this array and Tree::roots with one
// counter, so the order has to match the enum.
const char16_t* const kRootNames[kRootCount] = {u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_USER",
                                                u"HKEY_LOCAL_MACHINE", u"HKEY_USERS"};

// ---- Tree ----------------------------------------------------------------------------------

namespace {
// Binary search for the first subkey not ordered before n, which needs the list sorted by
// compare_folded(). On a miss the result is the insertion point, so callers test for equality
// themselves.
auto subkey_position(const std::vector<std::unique_ptr<Key>>& keys, u16view n) {
    return std::lower_bound(keys.begin(), keys.end(), n, [](const std::unique_ptr<Key>& k, u16view name) {
        return compare_folded(k->name, name) < 0;
    });
}
}  // namespace

Key* Key::find_subkey(u16view n) const {
    auto it = subkey_position(subkeys, n);
    return it != subkeys.end() && equal_folded((*it)->name, n) ? it->get() : nullptr;
}

// Inserting at the position found keeps the list sorted. Keys are held by unique_ptr, so an
// insertion moves pointers and not Key objects, and references to sibling keys stay valid. A match
// keeps its existing spelling.
Key& Key::add_subkey(u16view n) {
    auto it = subkey_position(subkeys, n);
    if (it != subkeys.end() && equal_folded((*it)->name, n)) return **it;
    auto key = std::make_unique<Key>();
    key->name = u16(n);
    return **subkeys.insert(it, std::move(key));
}

bool Key::remove_subkey(u16view n) {
    auto it = subkey_position(subkeys, n);
    if (it == subkeys.end() || !equal_folded((*it)->name, n)) return false;
    subkeys.erase(it);
    return true;
}

// Linear search, because values are not sorted. The pointer goes into a vector, so a later
// set_value() or remove_value() on this key can invalidate it.
Value* Key::find_value(u16view n) {
    for (auto& v : values)
        if (equal_folded(v.name, n)) return &v;
    return nullptr;
}

const Value* Key::find_value(u16view n) const {
    return const_cast<Key*>(this)->find_value(n);
}

// An overwrite keeps the value's position and original spelling. When a file names the same value
// twice in a key, the later line therefore wins.
void Key::set_value(u16view n, DWORD type, std::vector<BYTE> data) {
    if (Value* v = find_value(n)) {
        v->type = type;
        v->data = std::move(data);
        return;
    }
    values.push_back(Value{u16(n), type, std::move(data)});
}

bool Key::remove_value(u16view n) {
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (equal_folded(it->name, n)) {
            values.erase(it);
            return true;
        }
    }
    return false;
}

void Tree::clear() {
    for (auto& r : roots) {
        r.values.clear();
        r.subkeys.clear();
    }
}

Key* find_path(Tree& tree, Root root, const std::vector<u16>& path) {
    Key* key = &tree.root(root);
    for (const auto& name : path) {
        key = key->find_subkey(name);
        if (!key) return nullptr;
    }
    return key;
}

// ---- Text form -----------------------------------------------------------------------------

namespace {

constexpr char16_t kHeader5[] = u"Windows Registry Editor Version 5.00";
constexpr char16_t kHeader4[] = u"REGEDIT4";

void append_quoted(u16& out, u16view s) {
    out += u'"';
    for (char16_t c : s) {
        if (c == u'\\' || c == u'"') out += u'\\';
        out += c;
    }
    out += u'"';
}

// Decides whether REG_SZ data can be written as quoted text without losing bytes. It needs whole
// little-endian units and a single zero at the very end: 41 00 00 00 qualifies, 41 00 and empty
// data do not. Line breaks are refused because parse() splits at newlines before it looks at
// quotes.
bool is_plain_string(const std::vector<BYTE>& data) {
    if (data.size() < 2 || data.size() % 2) return false;
    const size_t n = data.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        if (i + 1 == n) return c == 0;
        if (c == 0 || c == u'\r' || c == u'\n') return false;
        if (c >= 0xD800 && c < 0xE000) return false;  // keep surrogates exact in hex form
    }
    return false;
}

void append_hex_list(u16& out, const std::vector<BYTE>& data) {
    static constexpr char16_t digits[] = u"0123456789abcdef";
    size_t column = 0;
    // Find the length of the current line so far for wrapping as regedit does (about 80 columns).
    const size_t line_start = out.rfind(u'\n');
    column = out.size() - (line_start == u16::npos ? 0 : line_start + 1);
    for (size_t i = 0; i < data.size(); ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
        column += 2;
        if (i + 1 < data.size()) {
            out += u',';
            ++column;
            // With the prefix "a"=hex: the column starts at 8 and reaches 77 after 23 bytes, where
            // the line breaks; continued lines start at 2 and hold 25 bytes. The last byte gets no
            // comma and so no break.
            if (column > 76) {
                out += u"\\\n  ";
                column = 2;
            }
        }
    }
}

// Picks a short form when it gives back the same type and bytes. Other data falls through to hex
// with the type number, so a REG_DWORD of three bytes is written as hex(4):.
void append_value(u16& out, const Value& v) {
    if (v.name.empty())
        out += u'@';
    else
        append_quoted(out, v.name);
    out += u'=';
    if (v.type == REG_SZ && is_plain_string(v.data)) {
        u16 s;
        for (size_t i = 0; i + 2 < v.data.size(); i += 2)
            s += static_cast<char16_t>(v.data[i] | (v.data[i + 1] << 8));
        append_quoted(out, s);
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        char buffer[16];
        // The data is little-endian: bytes 10 02 00 00 give 0x210, written dword:00000210. The top
        // byte is widened before its shift, because as an int it could reach the sign bit.
        const DWORD d = static_cast<DWORD>(v.data[0] | (v.data[1] << 8) | (v.data[2] << 16)) |
                        (static_cast<DWORD>(v.data[3]) << 24);
        std::snprintf(buffer, sizeof buffer, "dword:%08x", static_cast<unsigned>(d));
        for (const char* p = buffer; *p; ++p) out += static_cast<char16_t>(*p);
    } else {
        if (v.type == REG_BINARY) {
            out += u"hex:";
        } else {
            char buffer[24];
            std::snprintf(buffer, sizeof buffer, "hex(%x):", static_cast<unsigned>(v.type));
            for (const char* p = buffer; *p; ++p) out += static_cast<char16_t>(*p);
        }
        append_hex_list(out, v.data);
    }
    out += u'\n';
}

// A subkey gets its header even without values, otherwise an empty key would vanish on the next
// load. A root without values is skipped, since each Tree has its roots anyway.
void append_key(u16& out, const Key& key, const u16& path, bool is_root) {
    if (!is_root || !key.values.empty()) {
        out += u"\n[";
        out += path;
        out += u"]\n";
        for (const auto& v : key.values) append_value(out, v);
    }
    for (const auto& sub : key.subkeys) append_key(out, *sub, path + u'\\' + sub->name, false);
}

// ---- Parsing ----

struct Cursor {
    u16view s;
    size_t i = 0;
    bool done() const { return i >= s.size(); }
    // The end of input reads as 0. parse() rejects content with NULs, so this cannot be confused
    // with a real character.
    char16_t peek() const { return i < s.size() ? s[i] : 0; }
    bool eat(char16_t c) {
        if (peek() != c || done()) return false;
        ++i;
        return true;
    }
    bool eat(u16view word) {
        if (s.substr(i, word.size()).size() != word.size()) return false;
        if (!equal_folded(s.substr(i, word.size()), word)) return false;
        i += word.size();
        return true;
    }
    void skip_spaces() {
        while (!done() && (s[i] == u' ' || s[i] == u'\t')) ++i;
    }
};

// Undoes append_quoted(). The character after a backslash is taken as it stands, so \n gives the
// letter n. An unclosed quote fails.
bool read_quoted(Cursor& c, u16& out) {
    if (!c.eat(u'"')) return false;
    out.clear();
    while (!c.done()) {
        char16_t ch = c.s[c.i++];
        if (ch == u'"') return true;
        if (ch == u'\\') {
            if (c.done()) return false;
            ch = c.s[c.i++];
        }
        out += ch;
    }
    return false;
}

int hex_digit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Needs two digits per byte: "0a,ff" gives 10 and 255, "a,ff" fails. An empty list succeeds,
// because append_value() writes zero-length data that way.
bool read_hex_list(Cursor& c, std::vector<BYTE>& out) {
    out.clear();
    c.skip_spaces();
    if (c.done()) return true;
    for (;;) {
        c.skip_spaces();
        const int hi = hex_digit(c.peek());
        if (hi < 0) return false;
        ++c.i;
        const int lo = hex_digit(c.peek());
        if (lo < 0) return false;
        ++c.i;
        out.push_back(static_cast<BYTE>(hi * 16 + lo));
        c.skip_spaces();
        if (c.done()) return true;
        if (!c.eat(u',')) return false;
        c.skip_spaces();
        if (c.done()) return true;  // a trailing comma is tolerated
    }
}

bool parse_value_line(u16view line, Key& key) {
    Cursor c{line};
    u16 name;
    if (c.eat(u'@')) {
        name.clear();
    } else if (!read_quoted(c, name)) {
        return false;
    }
    c.skip_spaces();
    if (!c.eat(u'=')) return false;
    c.skip_spaces();
    DWORD type;
    std::vector<BYTE> data;
    if (c.peek() == u'"') {
        u16 s;
        if (!read_quoted(c, s)) return false;
        type = REG_SZ;
        for (char16_t ch : s) {
            data.push_back(static_cast<BYTE>(ch & 0xFF));
            data.push_back(static_cast<BYTE>(ch >> 8));
        }
        // The quoted form leaves out the terminator, so it is put back here; empty quotes become
        // two zero bytes, not zero-length data.
        data.push_back(0);
        data.push_back(0);
    } else if (c.eat(u16view(u"dword:"))) {
        DWORD d = 0;
        int digits = 0;
        while (hex_digit(c.peek()) >= 0) {
            // Counting before the shift makes a ninth digit fail instead of overflowing 32 bits.
            // Fewer digits are fine: dword:1f is stored as 1f 00 00 00.
            if (++digits > 8) return false;
            d = d * 16 + static_cast<DWORD>(hex_digit(c.peek()));
            ++c.i;
        }
        if (digits == 0) return false;
        type = REG_DWORD;
        for (int k = 0; k < 4; ++k) data.push_back(static_cast<BYTE>(d >> (8 * k)));
    } else if (c.eat(u16view(u"hex"))) {
        type = REG_BINARY;
        if (c.eat(u'(')) {
            DWORD t = 0;
            int digits = 0;
            while (hex_digit(c.peek()) >= 0) {
                if (++digits > 8) return false;
                t = t * 16 + static_cast<DWORD>(hex_digit(c.peek()));
                ++c.i;
            }
            if (digits == 0 || !c.eat(u')')) return false;
            type = t;
        }
        if (!c.eat(u':')) return false;
        if (!read_hex_list(c, data)) return false;
    } else {
        return false;
    }
    c.skip_spaces();
    if (!c.done()) return false;
    key.set_value(name, type, std::move(data));
    return true;
}

bool root_from_name(u16view n, Root& root) {
    static constexpr struct {
        const char16_t* name;
        Root root;
    } kNames[] = {
        {u"HKEY_CLASSES_ROOT", Root::classes_root},
        {u"HKCR", Root::classes_root},
        {u"HKEY_CURRENT_USER", Root::current_user},
        {u"HKCU", Root::current_user},
        {u"HKEY_LOCAL_MACHINE", Root::local_machine},
        {u"HKLM", Root::local_machine},
        {u"HKEY_USERS", Root::users},
        {u"HKU", Root::users},
    };
    for (const auto& entry : kNames) {
        if (equal_folded(n, entry.name)) {
            root = entry.root;
            return true;
        }
    }
    return false;
}

// Creates missing keys along the path, since a section may name a child whose parents have no
// section. HKLM\A\B resolves the root, then adds A and B. A doubled or trailing backslash gives an
// empty name and fails.
Key* parse_section(u16view inner, Tree& tree) {
    if (inner.empty() || inner[0] == u'-') return nullptr;  // deletions belong to import files
    size_t start = 0;
    size_t slash = inner.find(u'\\');
    Root root;
    if (!root_from_name(inner.substr(0, slash), root)) return nullptr;
    Key* key = &tree.root(root);
    while (slash != u16view::npos) {
        start = slash + 1;
        slash = inner.find(u'\\', start);
        const u16view name = inner.substr(start, slash == u16view::npos ? u16view::npos : slash - start);
        if (name.empty()) return nullptr;
        key = &key->add_subkey(name);
    }
    return key;
}

u16view trim_right(u16view s) {
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t' || s.back() == u'\r')) s.remove_suffix(1);
    return s;
}

u16view trim_left(u16view s) {
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
    return s;
}

}  // namespace

std::string serialize(const Tree& tree) {
    u16 out = kHeader5;
    out += u'\n';
    for (int r = 0; r < kRootCount; ++r) append_key(out, tree.roots[r], kRootNames[r], true);
    return text::to_utf8(out);
}

// On failure out may already hold the sections read so far, so the caller has to discard it, as
// refresh() does.
bool parse(std::string_view bytes, Tree& out) {
    out.clear();
    u16 content;
    // FF FE marks little-endian UTF-16, the encoding regedit exports; other input must be UTF-8,
    // with or without its own mark.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        if (bytes.size() % 2) return false;
        for (size_t i = 2; i < bytes.size(); i += 2)
            content += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8));
    } else {
        if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
        if (!text::from_utf8(bytes, content)) return false;
    }
    if (content.find(u'\0') != u16::npos) return false;

    // Lines, with hex continuations (a trailing backslash) joined.
    std::vector<u16> lines;
    {
        u16view rest = content;
        u16 pending;
        bool continuing = false;
        while (!rest.empty()) {
            const size_t nl = rest.find(u'\n');
            u16view line = trim_right(rest.substr(0, nl));
            rest = nl == u16view::npos ? u16view() : rest.substr(nl + 1);
            if (continuing) line = trim_left(line);
            const bool continues = !line.empty() && line.back() == u'\\' && line.find(u'[') != 0;
            if (continues) line.remove_suffix(1);
            pending += line;
            continuing = continues;
            if (!continues) {
                lines.push_back(std::move(pending));
                pending.clear();
            }
        }
        if (continuing) return false;
    }

    size_t first = 0;
    while (first < lines.size() && trim_left(lines[first]).empty()) ++first;
    if (first == lines.size()) return true;  // an empty file is an empty registry
    if (lines[first] != kHeader5 && lines[first] != kHeader4) return false;

    Key* section = nullptr;
    for (size_t i = first + 1; i < lines.size(); ++i) {
        const u16view line = trim_left(lines[i]);
        if (line.empty() || line[0] == u';') continue;
        if (line[0] == u'[') {
            // A lone "[" fails here, so the substr() below has both brackets to strip and its
            // length cannot wrap around.
            if (line.back() != u']') return false;
            section = parse_section(line.substr(1, line.size() - 2), out);
            if (!section) return false;
            continue;
        }
        if (!section || !parse_value_line(line, *section)) return false;
    }
    return true;
}

// ---- Shared file ---------------------------------------------------------------------------

namespace {

// Evaluated again on each call, so a changed environment takes effect at the next access. A
// variable set to nothing counts as unset.
std::string registry_path() {
    if (const char* p = std::getenv("QARN_REGISTRY_FILE"); p && *p) return p;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/qarn/registry.reg";
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config/qarn/registry.reg";
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return std::string(pw->pw_dir) + "/.config/qarn/registry.reg";
    return "/tmp/qarn-registry-" + std::to_string(getuid()) + ".reg";
}

// For /a/b/c.reg this creates /a, then /a/b. Starting at 1 passes over the leading slash; the last
// component is the file itself.
bool make_parent_dirs(const std::string& file) {
    for (size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
        const std::string dir = file.substr(0, slash);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

Store& Store::instance() {
    static Store* store = new Store;  // used from static destructors of other modules
    return *store;
}

std::string Store::path() {
    std::lock_guard guard(mutex_);
    return registry_path();
}

Store::FileLock::~FileLock() {
    if (fd >= 0) ::close(fd);  // releases the flock
}

// identity_ keeps its old value, which refresh() ignores while loaded_ is false. path_ is left for
// the caller to set.
void Store::forget() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    loaded_ = false;
    absent_ = false;
    damaged_ = false;
    tree_.clear();
}

// The lock sits on a side file because save() gives the registry a new inode: a lock on the
// registry itself would stay with the old file while another process locked the new one. The
// FileLock destructor closes the descriptor on error returns too.
LONG Store::lock_file(FileLock& lock) {
    const std::string p = registry_path();
    if (p != path_) {
        forget();
        path_ = p;
    }
    if (!make_parent_dirs(path_)) return ERROR_REGISTRY_IO_FAILED;
    const std::string lock_path = path_ + ".lock";
    lock.fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock.fd < 0) return ERROR_REGISTRY_IO_FAILED;
    while (::flock(lock.fd, LOCK_EX) != 0)
        if (errno != EINTR) return ERROR_REGISTRY_IO_FAILED;
    return ERROR_SUCCESS;
}

// Needs mutex_ held. The loop covers a file that disappears between stat() and open(); a missing
// file counts as an empty registry, which lets the first write() create it.
LONG Store::refresh() {
    const std::string p = registry_path();
    if (p != path_) {
        forget();
        path_ = p;
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat st;
        if (::stat(path_.c_str(), &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) return ERROR_REGISTRY_IO_FAILED;
            if (!(loaded_ && absent_)) forget();
            loaded_ = true;
            absent_ = true;
            return ERROR_SUCCESS;
        }
        auto identity_of = [](const struct stat& s) {
            return Identity{s.st_dev, s.st_ino, s.st_size,
                            static_cast<long long>(s.st_mtim.tv_sec) * 1000000000LL + s.st_mtim.tv_nsec};
        };
        // Damage is remembered too: until the identity changes, the answer is ERROR_BADDB without
        // another parse.
        if (loaded_ && !absent_ && identity_of(st) == identity_)
            return damaged_ ? ERROR_BADDB : ERROR_SUCCESS;

        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) continue;  // removed between stat and open: look again
            return ERROR_REGISTRY_IO_FAILED;
        }
        struct stat fst;
        std::string bytes;
        bool ok = ::fstat(fd, &fst) == 0 && S_ISREG(fst.st_mode);
        if (ok) {
            // Size and identity come from the opened file, not from the earlier stat(), because a
            // rename may have put another file under the path in between.
            bytes.resize(static_cast<size_t>(fst.st_size));
            size_t done = 0;
            while (ok && done < bytes.size()) {
                const ssize_t n =
                    ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0)
                    ok = false;
                else
                    done += static_cast<size_t>(n);
            }
        }
        if (!ok) {
            ::close(fd);
            return ERROR_REGISTRY_IO_FAILED;
        }
        // This has to come before the assignment, or it would close the new descriptor. The old
        // file is still open while the new one is opened, so its inode number cannot have been
        // reused.
        forget();
        fd_ = fd;
        identity_ = identity_of(fst);
        loaded_ = true;
        if (!parse(bytes, tree_)) {
            // parse() may have stopped halfway. The error makes write() return before it calls fn,
            // so the damaged file is not overwritten with an empty tree.
            tree_.clear();
            damaged_ = true;
            return ERROR_BADDB;
        }
        return ERROR_SUCCESS;
    }
    return ERROR_REGISTRY_IO_FAILED;
}

// Writes a temporary file in the same directory and renames it over the registry, which is atomic
// within one file system. fsync() comes first so that the name does not point at data still
// waiting for the disk. The temporary name differs between processes but not threads, so mutex_
// must be held.
LONG Store::save() {
    const std::string data = serialize(tree_);
    const std::string tmp = path_ + ".tmp." + std::to_string(::getpid());
    mode_t mode = 0644;
    if (struct stat st; ::stat(path_.c_str(), &st) == 0) mode = st.st_mode & 0777;
    const int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        forget();
        return ERROR_REGISTRY_IO_FAILED;
    }
    struct stat st;
    if (!write_all(fd, data) || ::fsync(fd) != 0 || ::rename(tmp.c_str(), path_.c_str()) != 0 ||
        ::fstat(fd, &st) != 0) {
        ::close(fd);
        ::unlink(tmp.c_str());
        forget();  // memory may now differ from the file: read it again next time
        return ERROR_REGISTRY_IO_FAILED;
    }
    // The descriptor just written becomes the cached one with its identity, so the next refresh()
    // need not parse our own output.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    identity_ = Identity{st.st_dev, st.st_ino, st.st_size,
                         static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
    loaded_ = true;
    absent_ = false;
    damaged_ = false;
    return ERROR_SUCCESS;
}

}  // namespace qarn::posix::reg

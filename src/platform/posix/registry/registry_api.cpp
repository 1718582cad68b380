// The Reg* functions over the shared registry file.
//
// An open key remembers its root and path, not a node of the tree: the tree is read again whenever
// another process replaced the file. A key deleted while open answers ERROR_KEY_DELETED.
// Keys carry no security descriptors, so every key may be opened with any rights; the rights a
// handle was opened with are enforced on it as Windows does.

#include <platform/registry.h>

#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "registry_store.h"

namespace {

using qarn::posix::reg::Key;
using qarn::posix::reg::Root;
using qarn::posix::reg::Store;
using qarn::posix::reg::Tree;
using qarn::posix::reg::Value;
using qarn::posix::text::u16;
using qarn::posix::text::u16view;
namespace text = qarn::posix::text;

// Implements the registry calls on top of a tree that Store reads and writes. A handle is either
// one of four predefined roots or a number in KeyTable that stands for a root, a path and the
// rights granted at opening. Calls that work on a key turn the handle into an OpenKey with
// resolve, which checks the rights, and then find the key by its path inside a Store read or write
// callback. No pointer into the tree is kept between calls. The A functions convert their text
// arguments and share the code of the W ones, with templates choosing the form of the output.
constexpr size_t kMaxKeyNameLength = 255;
// Both limits count UTF-16 units without a terminator, and a name of exactly the limit is
// accepted.
constexpr size_t kMaxValueNameLength = 16383;

struct OpenKey {
    Root root = Root::current_user;
    // Empty for a root itself. Names are stored as the tree spells them, not as the caller typed
    // them.
    std::vector<u16> path;
    // Holds key rights only: granted_access has replaced the generic bits before a key is stored,
    // so resolve can compare by a plain mask.
    REGSAM access = 0;
};

// Maps handle numbers to open keys. Each method takes the mutex for its own duration only, and
// find hands out a copy, so another thread may close the handle while a call is still working with
// what it found.
class KeyTable {
public:
    HKEY add(OpenKey key) {
        std::lock_guard guard(mutex_);
        // The counter only moves forward, so a closed handle's number is not handed out again for
        // the next key and a stale handle fails in find. The first handle is 0x10004.
        next_ += 4;
        open_.emplace(next_, std::move(key));
        return reinterpret_cast<HKEY>(next_);
    }
    bool find(HKEY h, OpenKey& out) {
        std::lock_guard guard(mutex_);
        auto it = open_.find(reinterpret_cast<uintptr_t>(h));
        if (it == open_.end()) return false;
        out = it->second;
        return true;
    }
    bool remove(HKEY h) {
        // False for an unknown or already closed handle, which RegCloseKey reports as
        // ERROR_INVALID_HANDLE.
        std::lock_guard guard(mutex_);
        return open_.erase(reinterpret_cast<uintptr_t>(h)) != 0;
    }

private:
    std::mutex mutex_;
    std::unordered_map<uintptr_t, OpenKey> open_;
    uintptr_t next_ = 0x10000;
};

// Never destroyed, so keys can still be used and closed from static destructors at exit.
KeyTable& keys() {
    static KeyTable* table = new KeyTable;
    return *table;
}

// Recognises the predefined handles, which have no KeyTable entry. root is left unset when the
// answer is false.
bool root_of(HKEY h, Root& root) {
    if (h == HKEY_CLASSES_ROOT)
        root = Root::classes_root;
    else if (h == HKEY_CURRENT_USER)
        root = Root::current_user;
    else if (h == HKEY_LOCAL_MACHINE)
        root = Root::local_machine;
    else if (h == HKEY_USERS)
        root = Root::users;
    else
        return false;
    return true;
}

// Generic rights map to the key rights; MAXIMUM_ALLOWED grants everything, as no key is protected.
REGSAM granted_access(REGSAM wanted) {
    // Tested first because it overrides whatever else was asked for.
    if (wanted & MAXIMUM_ALLOWED) return KEY_ALL_ACCESS;
    // Bits outside KEY_ALL_ACCESS, such as the WOW64 view flags, are dropped here, so they can
    // neither be stored nor cause a denial later.
    REGSAM r = wanted & KEY_ALL_ACCESS;
    if (wanted & GENERIC_READ) r |= KEY_READ;
    if (wanted & GENERIC_WRITE) r |= KEY_WRITE;
    if (wanted & GENERIC_EXECUTE) r |= KEY_EXECUTE;
    if (wanted & GENERIC_ALL) r |= KEY_ALL_ACCESS;
    return r;
}

// Turns a handle into root, path and rights, and refuses it if any bit of needed is missing. With
// needed = 0 only the validity of the handle is checked. The tree is not consulted, so the handle
// of a deleted key still resolves; callers must test the result of find and answer
// ERROR_KEY_DELETED themselves.
LONG resolve(HKEY h, REGSAM needed, OpenKey& out) {
    Root root;
    if (root_of(h, root)) {
        // A predefined root carries every right, so the mask test below cannot fail for it.
        out = OpenKey{root, {}, KEY_ALL_ACCESS};
    } else if (!keys().find(h, out)) {
        return ERROR_INVALID_HANDLE;
    }
    if ((out.access & needed) != needed) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

// "a\b\c" -> {a, b, c}. A path may not start with a backslash; repeated and trailing backslashes
// separate nothing.
LONG split_path(const WCHAR* sub, std::vector<u16>& out) {
    out.clear();
    const u16view s = text::view(sub);
    if (!s.empty() && s.front() == u'\\') return ERROR_BAD_PATHNAME;
    size_t start = 0;
    // For "a\\b\" with its doubled and trailing backslash, the pieces are "a", an empty one at
    // start = 2 that is skipped, and "b"; start is then 5, the size, and the loop ends. An empty
    // path leaves out empty, which callers take to mean the key itself.
    while (start < s.size()) {
        size_t slash = s.find(u'\\', start);
        if (slash == u16view::npos) slash = s.size();
        if (slash > start) out.emplace_back(s.substr(start, slash - start));
        start = slash + 1;
    }
    return ERROR_SUCCESS;
}

// Names that the text file can carry on one line.
bool storable_name(u16view name, size_t limit) {
    // A line break or NUL inside a name would break the line it is written on, so such names are
    // refused before they reach the tree.
    if (name.size() > limit) return false;
    for (char16_t c : name)
        if (c == u'\r' || c == u'\n' || c == 0) return false;
    return true;
}

// Walks the path anew for each call; null means the key is no longer there. The pointer belongs to
// the tree given to the callback and must not be used after the callback returns.
Key* find(Tree& tree, const OpenKey& k) {
    return qarn::posix::reg::find_path(tree, k.root, k.path);
}
Key* find(const Tree& tree, const OpenKey& k) {
    // The cast only reuses the lookup above. The result is not const, so read callbacks must hold
    // it as const Key* and leave the tree unchanged.
    return find(const_cast<Tree&>(tree), k);
}

// Follows the registry's size protocol, in bytes. Without a buffer it reports the needed size and
// succeeds; with a buffer that is too small it reports the size, copies nothing and returns
// ERROR_MORE_DATA. Callers must have refused a buffer without cb, because *cb is read whenever out
// is set.
LONG copy_data(const std::vector<BYTE>& data, LPBYTE out, LPDWORD cb) {
    const auto need = static_cast<DWORD>(data.size());
    if (out) {
        if (*cb < need) {
            *cb = need;
            return ERROR_MORE_DATA;
        }
        // Empty data is skipped, since data() of an empty vector may be null.
        if (need) std::memcpy(out, data.data(), need);
    }
    // cb may be null when no buffer was given, as in a call that only asks for the type.
    if (cb) *cb = need;
    return ERROR_SUCCESS;
}

// These are the types whose bytes are UTF-16 text in the tree and are therefore converted for the
// A functions. Data of other types passes through both faces byte for byte.
bool is_string_type(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// UTF-16LE value bytes <-> the ANSI (UTF-8) form the A functions use; NULs are kept.
std::vector<BYTE> utf16_bytes_to_ansi(const std::vector<BYTE>& data) {
    u16 units;
    // Units are built low byte first, so 41 00 becomes 'A'. An odd last byte has no partner and is
    // left out.
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    const std::string s = text::to_utf8(units);
    return std::vector<BYTE>(s.begin(), s.end());
}

std::vector<BYTE> ansi_to_utf16_bytes(const BYTE* data, DWORD size) {
    const u16 units = text::from_utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<BYTE> out;
    out.reserve(units.size() * 2);
    for (char16_t c : units) {
        // Low byte first whatever the machine's own order, so 'A' becomes 41 00.
        out.push_back(static_cast<BYTE>(c & 0xFF));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    return out;
}

// The A functions are faces of the W ones: a narrow (UTF-8) argument becomes UTF-16 once, for the
// length of the call; a null pointer stays null.
class Wide {
public:
    // null_ is kept apart from the text because a null name and an empty one can mean different
    // things: RegDeleteKeyW refuses null but takes an empty string as the key itself.
    explicit Wide(LPCSTR s) : null_(!s), text_(s ? text::from_utf8_lossy(s) : u16()) {}
    // The pointer is valid only while this object lives. A temporary in an argument list lasts
    // until the called function has returned, which is long enough for the forwarding calls below;
    // the pointer must not be stored.
    operator const WCHAR*() const noexcept { return null_ ? nullptr : text_.c_str(); }

private:
    bool null_;
    u16 text_;
};

// What the face of character type Char hands out: UTF-16 names and string data for W, UTF-8 for A.
template <typename Char>
std::basic_string<Char> face_text(const u16& name) {
    // Sizes measured on the result are in the caller's own characters: "é" has length 1 for W and
    // 2 for A.
    if constexpr (std::is_same_v<Char, WCHAR>)
        return name;
    else
        return text::to_utf8(name);
}
// The conversion happens before any size is compared or reported, so the A functions count UTF-8
// bytes: "Hi" with its terminator is 6 bytes for W and 3 for A.
template <typename Char>
std::vector<BYTE> face_data(DWORD type, const std::vector<BYTE>& data) {
    if constexpr (std::is_same_v<Char, WCHAR>)
        return data;
    else
        return is_string_type(type) ? utf16_bytes_to_ansi(data) : data;
}

// A name with its terminator into a buffer of *cch characters; *cch becomes its length.
template <typename Char>
LONG copy_name(const std::basic_string<Char>& name, Char* out, LPDWORD cch) {
    // Equality fails too, because the terminator needs a place: a name of 4 characters fits a
    // buffer of 5, and *cch becomes 4. On failure both the buffer and *cch are left as they were.
    if (name.size() >= *cch) return ERROR_MORE_DATA;
    std::memcpy(out, name.c_str(), (name.size() + 1) * sizeof(Char));
    *cch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Keys have no class: an empty one, when the caller asks.
template <typename Char>
LONG copy_no_class(Char* out, LPDWORD cch) {
    // Without a class buffer the length variable is not touched either.
    if (!out) return ERROR_SUCCESS;
    if (*cch == 0) return ERROR_MORE_DATA;
    out[0] = 0;
    *cch = 0;
    return ERROR_SUCCESS;
}

// An empty subkey names the key itself: the same handle comes back.
LONG open_itself(HKEY hKey, PHKEY result) {
    // Only the validity of the handle is checked. No table entry is added, so the result and hKey
    // are one handle, and closing either closes both. RegOpenKeyExW with an empty subkey differs:
    // it adds a new handle with rights of its own.
    OpenKey k;
    const LONG status = resolve(hKey, 0, k);
    if (status == ERROR_SUCCESS) *result = hKey;
    return status;
}

// Opens or creates a key in up to two passes. A read pass follows the path and is enough when all
// of it exists; only if create is set and a part is missing does a write pass repeat the walk and
// add the rest. The handle is added to the table last, so a failure leaves no entry behind and
// *result null.
LONG open_or_create(HKEY hKey, const WCHAR* sub, REGSAM sam, bool create, PHKEY result, LPDWORD disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    OpenKey base;
    // No right on the base handle is needed to open a key below it; creating one is checked later,
    // in the write pass.
    LONG status = resolve(hKey, 0, base);
    if (status != ERROR_SUCCESS) return status;
    std::vector<u16> names;
    status = split_path(sub, names);
    if (status != ERROR_SUCCESS) return status;
    // Only names that may be written are tested. When just opening, an unusable name is looked up
    // like any other.
    if (create) {
        for (const auto& n : names)
            if (!storable_name(n, kMaxKeyNameLength)) return ERROR_INVALID_PARAMETER;
    }

    // The rights come from sam alone and are not limited by those of the base handle.
    OpenKey opened{base.root, base.path, granted_access(sam)};
    bool all_exist = false;
    status = Store::instance().read([&](const Tree& tree) -> LONG {
        const Key* key = find(tree, base);
        if (!key) return ERROR_KEY_DELETED;
        for (const auto& n : names) {
            key = key->find_subkey(n);
            // When creating, a missing part is no error: success with all_exist still false leads
            // to the write pass.
            if (!key) return create ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
            opened.path.push_back(key->name);
        }
        all_exist = true;
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) return status;

    DWORD how = REG_OPENED_EXISTING_KEY;
    if (!all_exist) {
        // The read pass may have added the names it found, and the write pass adds them again from
        // the start. Without this reset, creating a\b where a exists would record the path a\a\b.
        opened.path = base.path;
        status = Store::instance().write([&](Tree& tree, bool& changed) -> LONG {
            // The tree may have changed between the two passes, so nothing found in the first is
            // relied on here.
            Key* key = find(tree, base);
            if (!key) return ERROR_KEY_DELETED;
            size_t i = 0;
            for (; i < names.size(); ++i) {
                Key* next = key->find_subkey(names[i]);
                if (!next) break;
                opened.path.push_back(next->name);
                key = next;
            }
            if (i == names.size()) return ERROR_SUCCESS;  // another thread or process made it
            // The right is needed only if a key is really added, so a handle without it can still
            // open existing keys through the create functions.
            if (!(base.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
            // i stays at the first missing name. For a\b\c where only a exists, the walk stops at
            // i = 1 and this loop adds b and then c below it.
            for (; i < names.size(); ++i) {
                key = &key->add_subkey(names[i]);
                opened.path.push_back(key->name);
            }
            how = REG_CREATED_NEW_KEY;
            changed = true;
            return ERROR_SUCCESS;
        });
        if (status != ERROR_SUCCESS) return status;
    }
    *result = keys().add(std::move(opened));
    if (disposition) *disposition = how;
    return ERROR_SUCCESS;
}

// Fetches type and data as stored, without conversion. Both are copied inside the callback, so the
// caller can work on them after the read has ended.
LONG query_raw(HKEY hKey, const WCHAR* name, DWORD& type, std::vector<BYTE>& data) {
    OpenKey k;
    LONG status = resolve(hKey, KEY_QUERY_VALUE, k);
    if (status != ERROR_SUCCESS) return status;
    return Store::instance().read([&](const Tree& tree) -> LONG {
        const Key* key = find(tree, k);
        if (!key) return ERROR_KEY_DELETED;
        const Value* v = key->find_value(text::view(name));
        if (!v) return ERROR_FILE_NOT_FOUND;
        type = v->type;
        data = v->data;
        return ERROR_SUCCESS;
    });
}

template <typename Char>
LONG query_value(HKEY hKey, const WCHAR* name, LPDWORD reserved, LPDWORD type_out, LPBYTE out, LPDWORD cb) {
    // A buffer without a size cannot be filled. Both pointers null is allowed and just tests that
    // the value exists or asks for its type.
    if (reserved || (out && !cb)) return ERROR_INVALID_PARAMETER;
    DWORD type = 0;
    std::vector<BYTE> data;
    const LONG status = query_raw(hKey, name, type, data);
    if (status != ERROR_SUCCESS) return status;
    // Set before the data is copied, so the type is known even when the answer is ERROR_MORE_DATA.
    if (type_out) *type_out = type;
    return copy_data(face_data<Char>(type, data), out, cb);
}

// Char is deduced from the name buffer and decides between UTF-16 and UTF-8. Callers count index
// up from 0 until ERROR_NO_MORE_ITEMS. Each call looks at the tree as it is then, so adding or
// deleting keys between calls can move the positions.
template <typename Char>
LONG enum_key(HKEY hKey, DWORD index, Char* name_out, LPDWORD cch, LPDWORD reserved, Char* class_out,
              LPDWORD cch_class, PFILETIME last_write) {
    if (!name_out || !cch || reserved || (class_out && !cch_class)) return ERROR_INVALID_PARAMETER;
    OpenKey k;
    LONG status = resolve(hKey, KEY_ENUMERATE_SUB_KEYS, k);
    if (status != ERROR_SUCCESS) return status;
    u16 name;
    status = Store::instance().read([&](const Tree& tree) -> LONG {
        const Key* key = find(tree, k);
        if (!key) return ERROR_KEY_DELETED;
        if (index >= key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
        name = key->subkeys[index]->name;
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) return status;
    // The name is written before the class is looked at, so a class buffer of size 0 gives
    // ERROR_MORE_DATA with the name already filled in.
    status = copy_name(face_text<Char>(name), name_out, cch);
    if (status != ERROR_SUCCESS) return status;
    status = copy_no_class(class_out, cch_class);
    if (status != ERROR_SUCCESS) return status;
    // No write times are taken from the tree; the caller gets a zero time instead of an untouched
    // variable.
    if (last_write) *last_write = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

// Works like enum_key but returns name, type and data together. Name sizes are in characters and
// data sizes in bytes. The whole value is copied in one read, so the three parts belong to each
// other.
template <typename Char>
LONG enum_value(HKEY hKey, DWORD index, Char* name_out, LPDWORD cch, LPDWORD reserved, LPDWORD type_out,
                LPBYTE data_out, LPDWORD cb) {
    if (!name_out || !cch || reserved || (data_out && !cb)) return ERROR_INVALID_PARAMETER;
    OpenKey k;
    LONG status = resolve(hKey, KEY_QUERY_VALUE, k);
    if (status != ERROR_SUCCESS) return status;
    Value value;
    status = Store::instance().read([&](const Tree& tree) -> LONG {
        const Key* key = find(tree, k);
        if (!key) return ERROR_KEY_DELETED;
        if (index >= key->values.size()) return ERROR_NO_MORE_ITEMS;
        value = key->values[index];
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) return status;
    const std::vector<BYTE> data = face_data<Char>(value.type, value.data);
    if (type_out) *type_out = value.type;
    status = copy_name(face_text<Char>(value.name), name_out, cch);
    // When the name does not fit, copy_data is not reached, so the data size is reported here and
    // the caller can enlarge both buffers in one step.
    if (status == ERROR_MORE_DATA && cb) *cb = static_cast<DWORD>(data.size());
    if (status != ERROR_SUCCESS) return status;
    return copy_data(data, data_out, cb);
}

// With a subkey, that key goes with everything below it. With an empty path the key of the handle
// stays and only its values and subkeys are removed, so the handle remains usable.
LONG delete_tree(HKEY hKey, const WCHAR* sub) {
    OpenKey base;
    std::vector<u16> names;
    // The path is split before the handle is resolved, because the rights needed depend on whether
    // it names a subkey.
    LONG status = split_path(sub, names);
    if (status != ERROR_SUCCESS) return status;
    // Emptying the key itself needs the rights to list and clear it.
    const REGSAM needed = names.empty() ? (KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE) : 0;
    status = resolve(hKey, needed, base);
    if (status != ERROR_SUCCESS) return status;
    return Store::instance().write([&](Tree& tree, bool& changed) -> LONG {
        Key* key = find(tree, base);
        if (!key) return ERROR_KEY_DELETED;
        if (names.empty()) {
            // Worked out before the clearing; afterwards both lists are empty and the answer would
            // be false each time. Emptying an empty key is thus no change.
            changed = !key->values.empty() || !key->subkeys.empty();
            key->values.clear();
            key->subkeys.clear();
            return ERROR_SUCCESS;
        }
        // Stops one name short, at the parent of the key to delete: for a\b\c it walks a and b,
        // and c is removed from b.
        for (size_t i = 0; i + 1 < names.size(); ++i) {
            key = key->find_subkey(names[i]);
            if (!key) return ERROR_FILE_NOT_FOUND;
        }
        if (!key->remove_subkey(names.back())) return ERROR_FILE_NOT_FOUND;
        changed = true;
        return ERROR_SUCCESS;
    });
}

// Replaces %NAME% by the environment variable of that name. in and out may be the same vector, as
// RegGetValueW passes them: in is read completely into s before out is cleared.
LONG expand_environment(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    u16 s;
    for (size_t i = 0; i + 1 < in.size(); i += 2) s += static_cast<char16_t>(in[i] | (in[i + 1] << 8));
    while (!s.empty() && s.back() == 0) s.pop_back();
    u16 result;
    for (size_t i = 0; i < s.size();) {
        const size_t end = s[i] == u'%' ? s.find(u'%', i + 1) : u16::npos;
        // A lone %, an empty %% or an unset name is kept as text, and the scan goes on one unit
        // later. With A unset and B = x, "%A%B%" gives "%Ax": the % after A first closes %A% and
        // then opens %B%.
        if (end != u16::npos && end > i + 1) {
            const std::string name = text::to_utf8(u16view(s).substr(i + 1, end - i - 1));
            if (const char* v = std::getenv(name.c_str())) {
                result += text::from_utf8_lossy(v);
                // Continues behind the closing %, so percent signs inside the inserted value are
                // not expanded again.
                i = end + 1;
                continue;
            }
        }
        result += s[i++];
    }
    // The trailing NULs were stripped above, so the result ends in exactly one, however many the
    // stored data had.
    result += u'\0';
    out.clear();
    for (char16_t c : result) {
        out.push_back(static_cast<BYTE>(c & 0xFF));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                             PHKEY phkResult) {
    return open_or_create(hKey, lpSubKey, samDesired, false, phkResult, nullptr);
}

LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                             PHKEY phkResult) {
    return RegOpenKeyExW(hKey, Wide(lpSubKey), ulOptions, samDesired, phkResult);
}

LSTATUS WINAPI RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    if (!lpSubKey || !*lpSubKey) return open_itself(hKey, phkResult);
    // Asks for the widest access, as this older form has no parameter for rights.
    return RegOpenKeyExW(hKey, lpSubKey, 0, MAXIMUM_ALLOWED, phkResult);
}

LSTATUS WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    return RegOpenKeyW(hKey, Wide(lpSubKey), phkResult);
}

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                               REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                               PHKEY phkResult, LPDWORD lpdwDisposition) {
    return open_or_create(hKey, lpSubKey, samDesired, true, phkResult, lpdwDisposition);
}

LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                               REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                               PHKEY phkResult, LPDWORD lpdwDisposition) {
    // The class is passed on as null rather than converted, since keys have no class.
    return RegCreateKeyExW(hKey, Wide(lpSubKey), Reserved, nullptr, dwOptions, samDesired,
                           lpSecurityAttributes, phkResult, lpdwDisposition);
}

LSTATUS WINAPI RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    // A null or empty subkey creates nothing and gives back hKey itself, which must then not be
    // closed twice.
    if (!lpSubKey || !*lpSubKey) return open_itself(hKey, phkResult);
    return RegCreateKeyExW(hKey, lpSubKey, 0, nullptr, 0, MAXIMUM_ALLOWED, nullptr, phkResult, nullptr);
}

LSTATUS WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    return RegCreateKeyW(hKey, Wide(lpSubKey), phkResult);
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    Root root;
    // Predefined roots are not in the table: closing one succeeds, changes nothing and may be
    // repeated.
    if (root_of(hKey, root)) return ERROR_SUCCESS;
    return keys().remove(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS WINAPI RegFlushKey(HKEY hKey) {
    OpenKey k;
    return resolve(hKey, 0, k);  // every change is already in the file
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
    return query_value<WCHAR>(hKey, lpValueName, lpReserved, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
    return query_value<char>(hKey, Wide(lpValueName), lpReserved, lpType, lpData, lpcbData);
}

// Reads a value in one call, with a type filter, expansion and guaranteed termination of strings.
// The order matters: expansion turns REG_EXPAND_SZ into REG_SZ before the filter sees the type,
// and the terminator is added before the size is reported, so the caller's buffer is measured
// against the final data.
LSTATUS WINAPI RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType,
                            PVOID pvData, LPDWORD pcbData) {
    if ((pvData && !pcbData) || !(dwFlags & RRF_RT_ANY)) return ERROR_INVALID_PARAMETER;
    // Without RRF_NOEXPAND such a value would arrive as REG_SZ, so a filter for REG_EXPAND_SZ
    // alone could never match.
    if ((dwFlags & RRF_RT_ANY) == RRF_RT_REG_EXPAND_SZ && !(dwFlags & RRF_NOEXPAND))
        return ERROR_INVALID_PARAMETER;
    auto zero_on_failure = [&](LONG status) {
        // ERROR_MORE_DATA is exempt: *pcbData then holds the needed size, which is larger than the
        // buffer, and clearing that many bytes would write past its end.
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
            if ((dwFlags & RRF_ZEROONFAILURE) && pvData && pcbData) std::memset(pvData, 0, *pcbData);
        }
        return status;
    };
    // Declared outside the block because hkey borrows its handle, which must stay open until
    // query_raw has run.
    qarn::unique_hkey opened;
    if (lpSubKey && *lpSubKey) {
        const LONG status = RegOpenKeyExW(hkey, lpSubKey, 0, KEY_QUERY_VALUE, opened.put());
        if (status != ERROR_SUCCESS) return zero_on_failure(status);
        hkey = opened.get();
    }
    DWORD type = 0;
    std::vector<BYTE> data;
    LONG status = query_raw(hkey, lpValue, type, data);
    if (status != ERROR_SUCCESS) return zero_on_failure(status);
    if (type == REG_EXPAND_SZ && !(dwFlags & RRF_NOEXPAND)) {
        expand_environment(data, data);
        // From here on the value counts as REG_SZ, so the caller needs RRF_RT_REG_SZ to receive
        // it.
        type = REG_SZ;
    }
    static constexpr struct {
        DWORD type;
        DWORD flag;
    } kFilters[] = {{REG_NONE, RRF_RT_REG_NONE},           {REG_SZ, RRF_RT_REG_SZ},
                    {REG_EXPAND_SZ, RRF_RT_REG_EXPAND_SZ}, {REG_BINARY, RRF_RT_REG_BINARY},
                    {REG_DWORD, RRF_RT_REG_DWORD},         {REG_MULTI_SZ, RRF_RT_REG_MULTI_SZ},
                    {REG_QWORD, RRF_RT_REG_QWORD}};
    // The full mask also admits types that the table above does not list.
    bool allowed = (dwFlags & RRF_RT_ANY) == RRF_RT_ANY;
    for (const auto& f : kFilters)
        if (f.type == type && (dwFlags & f.flag)) allowed = true;
    if (!allowed) return zero_on_failure(ERROR_UNSUPPORTED_TYPE);
    if ((dwFlags & RRF_RT_ANY) != RRF_RT_ANY) {
        if (type == REG_BINARY && (dwFlags & RRF_RT_REG_DWORD) && data.size() != 4 &&
            !(dwFlags & RRF_RT_REG_BINARY))
            return zero_on_failure(ERROR_DATATYPE_MISMATCH);
        // A number of the wrong size is refused only when the caller filtered by type; with
        // RRF_RT_ANY it is returned as stored.
        if (type == REG_DWORD && data.size() != 4) return zero_on_failure(ERROR_DATATYPE_MISMATCH);
        if (type == REG_QWORD && data.size() != 8) return zero_on_failure(ERROR_DATATYPE_MISMATCH);
    }
    if (is_string_type(type)) {
        // Padding to whole units comes first, so that the last two bytes are one unit when tested.
        // The single byte 61 becomes 61 00, which is 'a' and no terminator, and then 61 00 00 00.
        // Empty data becomes 00 00.
        if (data.size() % 2) data.push_back(0);
        if (data.size() < 2 || data[data.size() - 1] != 0 || data[data.size() - 2] != 0) {
            data.push_back(0);
            data.push_back(0);
        }
    }
    if (pdwType) *pdwType = type;
    // The reported size includes a terminator added above, so it can be larger than the size
    // RegQueryValueExW gives for the same value.
    status = copy_data(data, static_cast<LPBYTE>(pvData), pcbData);
    return zero_on_failure(status);
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                              const BYTE* lpData, DWORD cbData) {
    OpenKey k;
    LONG status = resolve(hKey, KEY_SET_VALUE, k);
    if (status != ERROR_SUCCESS) return status;
    if (!lpData && cbData) return ERROR_NOACCESS;
    const u16view name = text::view(lpValueName);
    if (!storable_name(name, kMaxValueNameLength)) return ERROR_INVALID_PARAMETER;
    // A copy in the vector form that set_value takes; the caller's buffer is not used after this
    // line.
    std::vector<BYTE> data(lpData, lpData + cbData);
    return Store::instance().write([&](Tree& tree, bool& changed) -> LONG {
        Key* key = find(tree, k);
        if (!key) return ERROR_KEY_DELETED;
        // Name, type and data are set together in one write, and a value is stored whatever its
        // size or type: a REG_DWORD of 3 bytes is accepted here and refused only by a filtered
        // RegGetValueW.
        key->set_value(name, dwType, std::move(data));
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                              DWORD cbData) {
    // Must come before the conversion, which would otherwise read cbData bytes from a null
    // pointer.
    if (!lpData && cbData) return ERROR_NOACCESS;
    const Wide name(lpValueName);
    if (!is_string_type(dwType)) return RegSetValueExW(hKey, name, Reserved, dwType, lpData, cbData);
    // The size changes with the conversion, so the count passed on is that of the new bytes: "Hi"
    // with its terminator goes from 3 to 6.
    const std::vector<BYTE> data = ansi_to_utf16_bytes(lpData, cbData);
    return RegSetValueExW(hKey, name, Reserved, dwType, data.data(), static_cast<DWORD>(data.size()));
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    OpenKey k;
    // Deleting a value needs the right to set values, whereas RegDeleteKeyW asks for no right on
    // the handle.
    const LONG status = resolve(hKey, KEY_SET_VALUE, k);
    if (status != ERROR_SUCCESS) return status;
    const u16view name = text::view(lpValueName);
    return Store::instance().write([&](Tree& tree, bool& changed) -> LONG {
        Key* key = find(tree, k);
        if (!key) return ERROR_KEY_DELETED;
        if (!key->remove_value(name)) return ERROR_FILE_NOT_FOUND;
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    return RegDeleteValueW(hKey, Wide(lpValueName));
}

// Deletes a single key with its values but refuses one that has subkeys; RegDeleteTreeW removes
// those too.
LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    OpenKey base;
    std::vector<u16> names;
    LONG status = split_path(lpSubKey, names);
    if (status != ERROR_SUCCESS) return status;
    status = resolve(hKey, 0, base);
    if (status != ERROR_SUCCESS) return status;
    if (names.empty()) {
        // The key of the handle itself.
        if (base.path.empty()) return ERROR_ACCESS_DENIED;
        // Moves the last name from the handle's path to names, so the key can be removed from its
        // parent like any other. A handle to Software\App becomes base Software with names {App}.
        // A root has no parent and was refused above.
        names.push_back(base.path.back());
        base.path.pop_back();
    }
    return Store::instance().write([&](Tree& tree, bool& changed) -> LONG {
        Key* key = find(tree, base);
        if (!key) return ERROR_KEY_DELETED;
        for (size_t i = 0; i + 1 < names.size(); ++i) {
            key = key->find_subkey(names[i]);
            if (!key) return ERROR_FILE_NOT_FOUND;
        }
        const Key* target = key->find_subkey(names.back());
        if (!target) return ERROR_FILE_NOT_FOUND;
        // Checked before anything is removed, so a refusal leaves the tree as it was.
        if (!target->subkeys.empty()) return ERROR_ACCESS_DENIED;
        key->remove_subkey(names.back());
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    return RegDeleteKeyW(hKey, Wide(lpSubKey));
}

LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    return delete_tree(hKey, lpSubKey);
}

LSTATUS WINAPI RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
    return RegDeleteTreeW(hKey, Wide(lpSubKey));
}

LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                             LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    // lpName is WCHAR* here and char* in the A form, which is what selects the template's Char.
    return enum_key(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass, lpftLastWriteTime);
}

LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                             LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    return enum_key(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass, lpftLastWriteTime);
}

LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                             LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    // As for keys, the type of the name buffer selects the face; lpData is BYTE* in both and says
    // nothing about it.
    return enum_value(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                             LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    return enum_value(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    // Every output may be null and is then skipped; only a class buffer without its size is
    // refused.
    if (lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
    OpenKey k;
    const LONG status = resolve(hKey, KEY_QUERY_VALUE, k);
    if (status != ERROR_SUCCESS) return status;
    return Store::instance().read([&](const Tree& tree) -> LONG {
        const Key* key = find(tree, k);
        if (!key) return ERROR_KEY_DELETED;
        // Name lengths are in UTF-16 units without the terminator, so a buffer for RegEnumKeyExW
        // needs max_subkey + 1. Data sizes are in bytes as stored. All three stay 0 for a key
        // without entries.
        size_t max_subkey = 0, max_name = 0, max_data = 0;
        for (const auto& s : key->subkeys) max_subkey = std::max(max_subkey, s->name.size());
        for (const auto& v : key->values) {
            max_name = std::max(max_name, v.name.size());
            max_data = std::max(max_data, v.data.size());
        }
        if (lpClass) {
            // Tested before any output is written, so this failure leaves the caller's counts
            // untouched.
            if (*lpcchClass == 0) return ERROR_MORE_DATA;
            lpClass[0] = 0;
        }
        if (lpcchClass) *lpcchClass = 0;
        if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(key->subkeys.size());
        if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = static_cast<DWORD>(max_subkey);
        if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
        if (lpcValues) *lpcValues = static_cast<DWORD>(key->values.size());
        if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = static_cast<DWORD>(max_name);
        if (lpcbMaxValueLen) *lpcbMaxValueLen = static_cast<DWORD>(max_data);
        if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
        if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
        return ERROR_SUCCESS;
    });
}

}  // extern "C"

// The registry tree, its ".reg" text form and the file that several processes share.
#pragma once

#include <platform/registry.h>
#include <platform/wintypes.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "text/registry_text.h"

namespace qarn::posix::reg {

using text::u16;
using text::u16view;

struct Value {
    u16 name;  // empty for the default value
    DWORD type = 0;
    std::vector<BYTE> data;
};

// Subkeys are kept in case-insensitive name order, which is the order RegEnumKeyEx reports; values
// keep the order they were first set in.
struct Key {
    u16 name;
    std::vector<Value> values;
    std::vector<std::unique_ptr<Key>> subkeys;

    Key* find_subkey(u16view n) const;
    Key& add_subkey(u16view n);  // the existing one when present
    bool remove_subkey(u16view n);
    Value* find_value(u16view n);
    const Value* find_value(u16view n) const;
    void set_value(u16view n, DWORD type, std::vector<BYTE> data);
    bool remove_value(u16view n);
};

enum class Root : int { classes_root = 0, current_user, local_machine, users };
inline constexpr int kRootCount = 4;
extern const char16_t* const kRootNames[kRootCount];

struct Tree {
    Key roots[kRootCount];
    Key& root(Root r) { return roots[static_cast<int>(r)]; }
    const Key& root(Root r) const { return roots[static_cast<int>(r)]; }
    void clear();
};

// Walks a path of names below a root; null when a key is missing.
Key* find_path(Tree& tree, Root root, const std::vector<u16>& path);

// The text form. parse() is strict: anything it does not understand makes the file damaged.
std::string serialize(const Tree& tree);
bool parse(std::string_view bytes, Tree& out);

// The shared file. Readers see the newest file written by any process (writers replace it with
// rename, so a reader never meets a half-written file); writers hold an exclusive flock on a side
// file "<name>.lock" while they read, change and replace the registry.
class Store {
public:
    static Store& instance();

    // fn(const Tree&) -> LONG, under the store lock, on the newest contents.
    template <typename Fn>
    LONG read(Fn&& fn) {
        std::lock_guard guard(mutex_);
        const LONG status = refresh();
        if (status != ERROR_SUCCESS) return status;
        return fn(static_cast<const Tree&>(tree_));
    }

    // fn(Tree&, bool& changed) -> LONG, under the store lock and the file lock; when fn succeeds
    // and says it changed something, the file is replaced. fn checks before it changes anything.
    template <typename Fn>
    LONG write(Fn&& fn) {
        std::lock_guard guard(mutex_);
        FileLock lock;
        LONG status = lock_file(lock);
        if (status != ERROR_SUCCESS) return status;
        status = refresh();
        if (status != ERROR_SUCCESS) return status;
        bool changed = false;
        status = fn(tree_, changed);
        if (status != ERROR_SUCCESS || !changed) return status;
        return save();
    }

    // The file in use (for messages and tests).
    std::string path();

private:
    struct FileLock {
        int fd = -1;
        ~FileLock();
    };
    struct Identity {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        long long mtime_ns = 0;
        bool operator==(const Identity&) const = default;
    };

    LONG refresh();
    LONG lock_file(FileLock& lock);
    LONG save();
    void forget();

    std::mutex mutex_;
    std::string path_;  // the file the cache belongs to
    Tree tree_;
    bool loaded_ = false;  // tree_ matches the file of identity_ (or the file is absent)
    bool absent_ = false;
    bool damaged_ = false;
    int fd_ = -1;  // keeps the loaded file's inode alive, so a new file never reuses it
    Identity identity_;
};

}  // namespace qarn::posix::reg

// Modules over the dynamic loader. An HMODULE is the loader's handle, which for glibc is the
// object's link map: the same value whether it comes from dlopen or from an address inside it.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <platform/module.h>
#include <platform/wtext.h>

namespace qarn::posix {
namespace {

// Attach calls of modules whose static objects ran during the current LoadLibrary of this thread.
thread_local int t_loading_depth = 0;
// Points to the list of the innermost load() on this thread, or is null outside one.
thread_local std::vector<BOOL (*)()>* t_pending = nullptr;

std::string executable_path() {
    std::string path(256, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return {};
        // readlink cuts a long path silently and adds no terminator, so a completely filled buffer
        // may mean a cut path. A result of 256 bytes in the first buffer is read again with 512.
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string executable_dir() {
    std::string path = executable_path();
    size_t slash = path.rfind('/');
    // Without the trailing slash: /opt/app/tool gives /opt/app, and /tool gives an empty string,
    // to which resolve() adds the slash.
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool file_exists(const std::string& path) {
    struct stat st;
    // True for anything stat can reach, directories included.
    return stat(path.c_str(), &st) == 0;
}

HMODULE executable_handle() {
    // Opened once and never closed, so the handle stays valid and can be compared with other
    // modules.
    static void* self = dlopen(nullptr, RTLD_NOW);
    return static_cast<HMODULE>(self);
}

// Where a name is loaded from: relative paths are made absolute now, so that the module's path
// stays right when the working directory changes; bare names are looked for beside the executable.
std::string resolve(const std::string& name) {
    if (name.find('/') == std::string::npos) {
        std::string beside = executable_dir() + "/" + name;
        // A bare name that is not beside the executable is returned unchanged, which leaves it to
        // dlopen's own search path.
        return file_exists(beside) ? beside : name;
    }
    if (name[0] == '/') return name;
    // With a null buffer getcwd allocates the result, hence the free below. In /srv, plugins/a.so
    // becomes /srv/plugins/a.so; if getcwd fails, the relative name is used as it is.
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return name;
    std::string absolute = std::string(cwd) + "/" + name;
    free(cwd);
    return absolute;
}

HMODULE load(const std::string& name) {
    if (name.empty()) {
        ::SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    const std::string path = resolve(name);
    std::vector<BOOL (*)()> pending;
    // Static objects that run inside dlopen register their attach calls in this list through
    // RegisterModuleEntry. The outer list is kept, so a LoadLibrary made by such an object
    // collects its own calls without mixing them with ours.
    std::vector<BOOL (*)()>* outer = std::exchange(t_pending, &pending);
    ++t_loading_depth;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Read at once, before another loader call can replace the message.
    const char* why = handle ? nullptr : dlerror();
    --t_loading_depth;
    // Must be restored before any return, as pending is a local of this call.
    t_pending = outer;
    if (!handle) {
        // A path with a slash can be checked on disk. For a bare name the place searched is not
        // known here, so the loader's message decides.
        bool missing = path.find('/') != std::string::npos ? !file_exists(path)
                                                            : (why && std::strstr(why, "No such file"));
        ::SetLastError(missing ? ERROR_MOD_NOT_FOUND : ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    bool attached = true;
    // Runs once dlopen has returned, in the order of registration. attach() stands first in the
    // expression, so the remaining modules are still called after one has failed. A module that
    // was already loaded registers nothing, and the load succeeds.
    for (auto attach : pending) attached = attach() && attached;
    if (!attached) {
        dlclose(handle);  // runs the detach calls, as Windows does after a failed attach
        ::SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    return static_cast<HMODULE>(handle);
}

// Returns an empty string when the loader does not know the handle; copy_path turns that into
// ERROR_MOD_NOT_FOUND.
std::string module_path(HMODULE module) {
    if (!module || module == executable_handle()) return executable_path();
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) return {};
    // The loader leaves the main program's name empty, so its path comes from /proc instead.
    if (!map->l_name || !*map->l_name) return executable_path();
    return map->l_name;
}

template <typename Char>
DWORD copy_path(const std::basic_string<Char>& path, Char* buffer, DWORD size) {
    if (path.empty()) {
        ::SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (!buffer || size == 0) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The size counts characters including the terminator. A path of 10 needs 11: with 10, nine
    // characters and a terminator are written and 10 is returned, while a path that fits returns
    // its length without the terminator.
    if (path.size() >= size) {
        std::memcpy(buffer, path.data(), (size - 1) * sizeof(Char));
        buffer[size - 1] = 0;
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, path.data(), path.size() * sizeof(Char));
    buffer[path.size()] = 0;
    return static_cast<DWORD>(path.size());
}

HMODULE find_loaded(const std::string& name, int extra_flags) {
    // Tries the path load() would have used first, then the plain name as the loader may know it.
    // RTLD_NOLOAD finds only modules already loaded, but a hit still adds a reference that the
    // caller must close.
    for (const std::string& candidate : {resolve(name), name}) {
        if (void* h = dlopen(candidate.c_str(), RTLD_NOW | RTLD_NOLOAD | extra_flags)) return static_cast<HMODULE>(h);
    }
    return nullptr;
}

}  // namespace

HMODULE ModuleFromAddress(const void* address) noexcept {
    Dl_info info;
    link_map* map = nullptr;
    // Takes no reference on the module. An address that lies in no loaded object gives null.
    if (!address || !dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map)
        return nullptr;
    return reinterpret_cast<HMODULE>(map);
}

namespace detail {
void RegisterModuleEntry(BOOL (*attach)()) noexcept {
    // Both variables are per thread, so a load on another thread does not delay this call.
    if (t_loading_depth > 0 && t_pending) {
        try {
            t_pending->push_back(attach);
            // If the list cannot grow, control falls through and the module is attached at once
            // instead of not at all.
            return;
        } catch (...) {
        }
    }
    attach();  // loaded with the executable or by a plain dlopen: nothing to wait for
}
}  // namespace detail

}  // namespace qarn::posix

extern "C" HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
    if (!lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        // Exceptions must not leave a C function, so a failed conversion or allocation becomes an
        // error code.
        return qarn::posix::load(qarn::to_utf8(lpLibFileName));
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

extern "C" HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
    if (!lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        return qarn::posix::load(lpLibFileName);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

extern "C" BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    if (!hLibModule) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Drops one reference; the module can be unloaded only when no references remain.
    if (dlclose(hLibModule) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

extern "C" FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    // Lookup by ordinal is not supported: a value that fits in 16 bits is a number, not a string,
    // and must not reach dlsym.
    if (!lpProcName || IS_INTRESOURCE(lpProcName)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // A null module means the executable.
    void* handle = hModule ? static_cast<void*>(hModule) : static_cast<void*>(qarn::posix::executable_handle());
    dlerror();
    void* symbol = dlsym(handle, lpProcName);
    // A symbol whose address is null counts as not found.
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

extern "C" HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    if (!lpModuleName) return qarn::posix::executable_handle();
    try {
        if (HMODULE h = qarn::posix::find_loaded(lpModuleName, 0)) {
            // The handle stays valid only as long as someone else keeps the module loaded.
            dlclose(h);  // the lookup took a reference; GetModuleHandle adds none
            return h;
        }
    } catch (...) {
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

extern "C" HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
    if (!lpModuleName) return qarn::posix::executable_handle();
    try {
        // The temporary UTF-8 string lives until the call returns. A failed lookup has already set
        // the last error.
        return GetModuleHandleA(qarn::to_utf8(lpModuleName).c_str());
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

extern "C" BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
    if (!phModule) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phModule = nullptr;
    const bool pin = (dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) != 0;
    const bool unchanged = (dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) != 0;
    // Pinning changes how long the module stays loaded, which contradicts leaving its reference
    // count alone.
    if (pin && unchanged) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HMODULE module = nullptr;
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        // With this flag the name parameter is not a string but an address inside the wanted
        // module.
        module = qarn::posix::ModuleFromAddress(lpModuleName);
    } else {
        module = GetModuleHandleW(lpModuleName);
    }
    if (!module) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    // The executable is never unloaded, so it needs no reference.
    if (!unchanged && module != qarn::posix::executable_handle()) {
        // Take the reference the caller now owns (or pin the module for the process's life).
        std::string path = qarn::posix::module_path(module);
        // Opening the loaded module again adds the reference; RTLD_NODELETE keeps it in memory
        // even after its last close.
        if (!dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | (pin ? RTLD_NODELETE : 0))) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
    }
    *phModule = module;
    return TRUE;
}

extern "C" DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    try {
        return qarn::posix::copy_path(qarn::posix::module_path(hModule), lpFilename, nSize);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

extern "C" DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    try {
        // Converted before copying, so nSize and the returned length count wide characters, not
        // UTF-8 bytes.
        return qarn::posix::copy_path(qarn::from_utf8(qarn::posix::module_path(hModule)), lpFilename, nSize);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

// Reports success without looking at the handle or changing anything.
extern "C" BOOL WINAPI DisableThreadLibraryCalls(HMODULE) { return TRUE; }

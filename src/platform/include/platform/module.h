// Modules: loading, exported functions, module handles and paths, and the process attach/detach
// notification of a module's DllMain.
//
// On Linux an HMODULE is the dynamic loader's handle of a shared object (GetModuleHandleW(nullptr)
// is the handle of the executable) and a module is a shared object. A module finds its own handle
// from an address inside it with qarn::ModuleFromAddress(&some_function_of_the_module), on both
// targets.
//
// DllMain on Linux: the loader does not know DllMain, so a module that has one names it once, in
// one of its source files, at namespace scope:
//
//     BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) { ... }
//     QARN_MODULE_ENTRY(DllMain);
//
// It is then called with DLL_PROCESS_ATTACH once when the module is loaded (after all static
// objects of the module are constructed) and with DLL_PROCESS_DETACH once when it is unloaded by
// its last FreeLibrary, or at process exit (before the module's static objects are destroyed). A
// FALSE result of the attach call makes LoadLibraryW fail with ERROR_DLL_INIT_FAILED; the detach
// call still follows, as on Windows. Thread attach/detach notifications are not delivered. On
// Windows the macro expands to nothing and the system calls DllMain itself.
#pragma once

#include <platform/handles.h>
#include <platform/wintypes.h>

#if defined(_WIN32)
#include <libloaderapi.h>
#define QARN_MODULE_ENTRY(entry) static_assert(true, "")
#else

typedef INT_PTR(WINAPI* FARPROC)();

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u

extern "C" {

// A name without a slash is looked for beside the executable first, then where the dynamic loader
// looks. Fails with ERROR_MOD_NOT_FOUND (no such file) or ERROR_BAD_EXE_FORMAT (not loadable).
HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// Names only (no ordinals); for the executable's handle the search covers its global scope.
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// Null: the executable. Otherwise a loaded module by the name or path it was loaded with; no
// reference is added.
HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);
// The full path; a short buffer gets the truncated, terminated path, the result nSize and
// ERROR_INSUFFICIENT_BUFFER.
DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule);

}  // extern "C"

namespace qarn::posix {

using ModuleEntryProc = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

// The handle of the loaded shared object that holds an address, or null.
HMODULE ModuleFromAddress(const void* address) noexcept;

namespace detail {
// Called by QARN_MODULE_ENTRY while the module's static objects are constructed. Runs `attach`
// when the module's loading has finished (at once when the module was not loaded by LoadLibrary).
void RegisterModuleEntry(BOOL (*attach)()) noexcept;
}  // namespace detail

}  // namespace qarn::posix

// The detach call belongs to a function-local static object that the attach call constructs: the
// module destroys it when it is unloaded (or the process ends), and, constructed after all other
// statics of the module, before any of them.
#define QARN_MODULE_ENTRY(entry)                                                                  \
    namespace {                                                                                   \
    HINSTANCE qarn_module_instance_ = nullptr;                                                    \
    struct qarn_module_detacher_ {                                                                \
        ~qarn_module_detacher_() { (void)(entry)(qarn_module_instance_, DLL_PROCESS_DETACH, nullptr); } \
    };                                                                                            \
    BOOL qarn_module_attach_() {                                                                  \
        qarn_module_instance_ =                                                                   \
            ::qarn::posix::ModuleFromAddress(reinterpret_cast<const void*>(&qarn_module_attach_)); \
        BOOL ok = (entry)(qarn_module_instance_, DLL_PROCESS_ATTACH, nullptr);                    \
        static qarn_module_detacher_ detacher;                                                    \
        (void)detacher;                                                                           \
        return ok;                                                                                \
    }                                                                                             \
    struct qarn_module_registrar_ {                                                               \
        qarn_module_registrar_() { ::qarn::posix::detail::RegisterModuleEntry(&qarn_module_attach_); } \
    } qarn_module_registrar_instance_;                                                            \
    }                                                                                             \
    static_assert(true, "")

#endif  // _WIN32

namespace qarn {
// The module that holds an address (pass the address of a function of the calling module to get
// its own handle); no reference is added. Null when no module holds it.
inline HMODULE ModuleFromAddress(const void* address) noexcept {
#if defined(_WIN32)
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return nullptr;
    return module;
#else
    return ::qarn::posix::ModuleFromAddress(address);
#endif
}
}  // namespace qarn

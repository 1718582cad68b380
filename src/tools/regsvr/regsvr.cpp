// regsvr [-u] [-s] MODULE: loads the module and calls its DllRegisterServer (or, with -u,
// DllUnregisterServer). Exit status as regsvr32: 0 done, 1 bad arguments, 3 the module did not
// load, 4 the entry point is missing, 5 the call failed.
#include <cstdio>
#include <cstring>
#include <string>

#include <platform/com.h>
#include <platform/module.h>
#include <platform/winbase.h>
#include <platform/wtext.h>

namespace {

enum ExitCode { kDone = 0, kBadArguments = 1, kLoadFailed = 3, kNoEntryPoint = 4, kCallFailed = 5 };

using EntryPoint = HRESULT(STDAPICALLTYPE*)();

// The system's text for a code, without its line end; empty when there is none.
std::string meaning(DWORD code) {
    char text[512] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// ": <text>" when the system knows the code, else ".".
std::string explained(DWORD code) {
    const std::string text = meaning(code);
    return text.empty() ? std::string(".") : ": " + text;
}

std::string hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
    return text;
}

int usage() {
    std::fprintf(stderr,
                 "usage: regsvr [-u] [-s] MODULE\n"
                 "  Calls DllRegisterServer of the in-process server MODULE.\n"
                 "  -u  call DllUnregisterServer instead\n"
                 "  -s  print nothing on success\n");
    return kBadArguments;
}

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false, silent = false;
    const char* module_name = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-u") == 0) {
            unregister = true;
        } else if (std::strcmp(argv[i], "-s") == 0) {
            silent = true;
        } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            usage();
            return kDone;
        } else if (argv[i][0] == '-' || module_name) {
            std::fprintf(stderr, "regsvr: unexpected argument \"%s\"\n", argv[i]);
            return usage();
        } else {
            module_name = argv[i];
        }
    }
    if (!module_name) return usage();
    const char* entry_name = unregister ? "DllUnregisterServer" : "DllRegisterServer";

    // As regsvr32, the module is called from an initialised apartment.
    const HRESULT com = CoInitialize(nullptr);

    HMODULE module = LoadLibraryW(qarn::from_utf8(module_name).c_str());
    if (!module) {
        const DWORD error = GetLastError();
        std::fprintf(stderr, "regsvr: the module \"%s\" failed to load (error %s)%s\n", module_name,
                     hex(static_cast<DWORD>(HRESULT_FROM_WIN32(error))).c_str(), explained(error).c_str());
        if (SUCCEEDED(com)) CoUninitialize();
        return kLoadFailed;
    }
    auto entry = reinterpret_cast<EntryPoint>(reinterpret_cast<void*>(GetProcAddress(module, entry_name)));
    if (!entry) {
        std::fprintf(stderr, "regsvr: the module \"%s\" was loaded, but it has no entry point %s.\n", module_name,
                     entry_name);
        FreeLibrary(module);
        if (SUCCEEDED(com)) CoUninitialize();
        return kNoEntryPoint;
    }
    const HRESULT hr = entry();
    FreeLibrary(module);
    if (SUCCEEDED(com)) CoUninitialize();
    if (FAILED(hr)) {
        std::fprintf(stderr, "regsvr: %s in \"%s\" failed with error code %s%s\n", entry_name, module_name,
                     hex(static_cast<DWORD>(hr)).c_str(), explained(static_cast<DWORD>(hr)).c_str());
        return kCallFailed;
    }
    if (!silent) std::printf("%s in \"%s\" succeeded.\n", entry_name, module_name);
    return kDone;
}

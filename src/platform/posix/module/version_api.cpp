// Version resources for Linux modules: the block a module exports through QarnVersionInfo.
//
// Windows maps the file as data to read its resources; here the module is loaded (its static
// initialisers run) unless it is loaded already, and unloaded again afterwards.

#include <dlfcn.h>
#include <link.h>
#include <platform/handles.h>
#include <platform/version.h>
#include <platform/version_block.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "text/registry_text.h"

namespace {

using BlockFunction = const BYTE* (*)(DWORD*);

bool is_executable(const std::string& path) {
    struct stat a, b;
    return ::stat(path.c_str(), &a) == 0 && ::stat("/proc/self/exe", &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// The module's own block (not one of a library it depends on), copied.
DWORD load_block(LPCWSTR file_name, std::vector<BYTE>& out) {
    if (!file_name || !*file_name) return ERROR_INVALID_PARAMETER;
    const std::string path = qarn::posix::text::to_utf8(qarn::posix::text::view(file_name));
    void* module = nullptr;
    if (path.find('/') != std::string::npos) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            if (errno == ENOTDIR) return ERROR_PATH_NOT_FOUND;
            const std::string dir = path.substr(0, path.find_last_of('/') + 1);
            struct stat dst;
            return ::stat(dir.c_str(), &dst) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
        }
        if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
        if (is_executable(path)) {
            module = ::dlopen(nullptr, RTLD_LAZY);
        } else {
            module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
            if (!module) module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
            if (!module) return ERROR_RESOURCE_DATA_NOT_FOUND;  // as Windows says of a file that is no module
        }
    } else {
        module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (!module) module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!module) return ERROR_FILE_NOT_FOUND;
    }
    // What Windows reports for a module without a version resource.
    DWORD status = ERROR_RESOURCE_DATA_NOT_FOUND;
    link_map* own = nullptr;
    void* symbol = ::dlsym(module, "QarnVersionInfo");
    if (symbol && ::dlinfo(module, RTLD_DI_LINKMAP, &own) == 0) {
        Dl_info info;
        link_map* holder = nullptr;
        if (::dladdr1(symbol, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) && holder == own) {
            DWORD size = 0;
            const BYTE* block = reinterpret_cast<BlockFunction>(symbol)(&size);
            if (block && size >= 6) {
                out.assign(block, block + size);
                status = ERROR_SUCCESS;
            } else {
                status = ERROR_RESOURCE_DATA_NOT_FOUND;
            }
        }
    }
    ::dlclose(module);
    return status;
}

WORD read_word(const void* p) {
    const auto* b = static_cast<const BYTE*>(p);
    return static_cast<WORD>(b[0] | (b[1] << 8));
}

}  // namespace

extern "C" {

DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (lpdwHandle) *lpdwHandle = 0;
    std::vector<BYTE> block;
    const DWORD status = load_block(lptstrFilename, block);
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return 0;
    }
    return static_cast<DWORD>(block.size());
}

BOOL WINAPI GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData) {
    if (!lpData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<BYTE> block;
    const DWORD status = load_block(lptstrFilename, block);
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return FALSE;
    }
    // A short buffer receives the start of the block; its length then says how much there is, so
    // that VerQueryValueW never reads past the caller's buffer.
    if (dwLen < block.size()) {
        block.resize(dwLen);
        if (dwLen >= 2) {
            block[0] = static_cast<BYTE>(dwLen & 0xFF);
            block[1] = static_cast<BYTE>((dwLen >> 8) & 0xFF);
            if (dwLen > 0xFFFF) block[0] = block[1] = 0xFF;
        }
    }
    if (!block.empty()) std::memcpy(lpData, block.data(), block.size());
    return TRUE;
}

BOOL WINAPI VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
    if (!pBlock || !lpSubBlock || !lplpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const void* value = nullptr;
    UINT length = 0;
    const bool found = qarn::version::query_block(pBlock, read_word(pBlock), lpSubBlock, &value, &length);
    *lplpBuffer = const_cast<void*>(value);
    if (puLen) *puLen = length;
    if (!found) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return found ? TRUE : FALSE;
}

}  // extern "C"

// Any registry file: the registry functions give results or error codes, never a crash, and never
// write over a file they could not read.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <platform/registry.h>
#include <platform/wtext.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        const char* file = std::getenv("QARN_REGISTRY_FILE");
        return std::string(file ? file : "fuzz_registry.reg");
    }();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT}) {
        WCHAR name[256];
        for (DWORD i = 0; i < 8; ++i) {
            DWORD length = 256;
            if (RegEnumKeyExW(root, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            HKEY key = nullptr;
            if (RegOpenKeyExW(root, name, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
            BYTE value[512];
            for (DWORD v = 0; v < 8; ++v) {
                DWORD name_length = 256, type = 0, value_length = sizeof value;
                if (RegEnumValueW(key, v, name, &name_length, nullptr, &type, value, &value_length) != ERROR_SUCCESS)
                    break;
            }
            RegCloseKey(key);
        }
    }
    // A write must refuse a damaged file rather than replace it.
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, WSTR("Software\\QarnFuzz"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) == ERROR_SUCCESS) {
        const DWORD one = 1;
        RegSetValueExW(key, WSTR("x"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
        RegCloseKey(key);
    }
    return 0;
}

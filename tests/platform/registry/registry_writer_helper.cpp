// A second process for the registry tests: registry_writer_helper <id> <count>.
// Checks that it sees the value its parent wrote before starting it, then writes <count> values and
// <count> keys of its own under HKCU\Software\QarnTest\Procs, as fast as it can.
// Exit codes: 0 done, 2 bad arguments, 3 the parent's value is not visible, 4 a call failed.
#include <platform/registry.h>
#include <platform/wtext.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string id = argv[1];
    const int count = std::atoi(argv[2]);

    qarn::unique_hkey procs;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, WSTR("Software\\QarnTest\\Procs"), 0, KEY_ALL_ACCESS, procs.put()) !=
        ERROR_SUCCESS)
        return 3;
    DWORD seed = 0, size = sizeof seed;
    if (RegQueryValueExW(procs.get(), WSTR("seed"), nullptr, nullptr, reinterpret_cast<BYTE*>(&seed),
                         &size) != ERROR_SUCCESS ||
        seed != 4711)
        return 3;

    for (int i = 0; i < count; ++i) {
        const std::string name = "p" + id + "_" + std::to_string(i);
        const DWORD value = static_cast<DWORD>(i);
        if (RegSetValueExA(procs.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                           4) != ERROR_SUCCESS) {
            std::fprintf(stderr, "set %s failed\n", name.c_str());
            return 4;
        }
        qarn::unique_hkey sub;
        const std::string key = "p" + id + "\\k" + std::to_string(i);
        if (RegCreateKeyExA(procs.get(), key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, sub.put(),
                            nullptr) != ERROR_SUCCESS) {
            std::fprintf(stderr, "create %s failed\n", key.c_str());
            return 4;
        }
    }
    return 0;
}

/*
 * Turns a class id or a ProgID into a key path below HKEY_CLASSES_ROOT and reads the default value
 * there. Both lookups meet in default_value, which answers nothing for a missing key, a value that
 * is not text or an empty text. Only expandable values go through the environment replacement.
 */
#include "com_registry.h"

#include <cstdlib>
#include <vector>

#include <platform/registry.h>

namespace qarn::posix {
namespace {

// %NAME% references replaced by the environment; an unknown one stays as it is, as on Windows.
wstring expand(const wstring& text) {
    wstring out;
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find(u'%', i);
        size_t close = open == wstring::npos ? wstring::npos : text.find(u'%', open + 1);
        if (close == wstring::npos) {
            // Without a closing percent sign the rest is plain text.
            out.append(text, i, wstring::npos);
            break;
        }
        out.append(text, i, open - i);
        std::string name = to_utf8(wstring_view(text).substr(open + 1, close - open - 1));
        if (const char* value = std::getenv(name.c_str())) {
            out += from_utf8(value);
        } else {
            out.append(text, open, close - open + 1);
        }
        // Scanning goes on in the source text, not in the output, so percent signs inside a
        // replaced value are not expanded again.
        i = close + 1;
    }
    return out;
}

std::optional<wstring> default_value(const wstring& subkey) {
    unique_hkey key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW(key.get(), nullptr, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    // The first query gave only the size. The extra zeroed element ends the text even when the
    // stored data has no terminator: 10 bytes give 6 elements.
    std::vector<WCHAR> buffer(bytes / sizeof(WCHAR) + 1, 0);
    if (RegQueryValueExW(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    wstring value(buffer.data());
    if (value.empty()) return std::nullopt;
    return type == REG_EXPAND_SZ ? expand(value) : value;
}

}  // namespace

std::optional<wstring> find_inproc_server(REFCLSID clsid) {
    WCHAR text[40];
    if (!StringFromGUID2(clsid, text, 40)) return std::nullopt;
    return default_value(WSTR("CLSID\\") + wstring(text) + WSTR("\\InprocServer32"));
}

std::optional<wstring> find_progid_clsid(LPCOLESTR progid) {
    return default_value(wstring(progid) + WSTR("\\CLSID"));
}

}  // namespace qarn::posix

/*
 * Converts strings between UTF-16 and the thread's ANSI code page for the registry store and the
 * About page. Both directions call the Windows conversion twice, first for the size and then for
 * the data, and fail if the two results differ.
 */
#include "QARNAnsiText.h"

#include <vector>

namespace qarn::filterbase {

std::optional<std::string> ToAnsi(LPCWSTR text) {
    if (!text) return std::nullopt;
    if (!*text) return std::string();
    // Length -1 makes the count include the NUL: "abc" needs 4 bytes, and the final resize leaves
    // 3.
    const int needed = WideCharToMultiByte(kThreadAnsiCodePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return std::nullopt;
    std::string out(static_cast<size_t>(needed), '\0');
    if (WideCharToMultiByte(kThreadAnsiCodePage, 0, text, -1, out.data(), needed, nullptr, nullptr) != needed)
        return std::nullopt;
    out.resize(static_cast<size_t>(needed) - 1);  // the converted NUL
    return out;
}

// The text needs no terminator, as bytes sets its length. *out is overwritten without being freed,
// so the caller must release an old BSTR first.
HRESULT AnsiToBstr(const char* text, int bytes, BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (bytes < 0 || (bytes > 0 && !text)) return E_INVALIDARG;
    if (bytes == 0) {
        *out = SysAllocString(WSTR(""));
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    const int needed = MultiByteToWideChar(kThreadAnsiCodePage, 0, text, bytes, nullptr, 0);
    if (needed <= 0) return E_FAIL;
    std::vector<WCHAR> wide(static_cast<size_t>(needed));
    if (MultiByteToWideChar(kThreadAnsiCodePage, 0, text, bytes, wide.data(), needed) != needed)
        return E_FAIL;
    *out = SysAllocStringLen(wide.data(), static_cast<UINT>(needed));
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace qarn::filterbase

/*
 * Provides scaled integer division, conversion between UTF-8 and wide text, and lookup of
 * environment variables under their Win32 signatures. Both converters accept the same few code
 * pages and treat each of them as UTF-8. They build the full result first, so a size query and a
 * real conversion agree on the length. Bad arguments and short buffers in the converters give 0
 * and set the last error.
 */
#include <cstdint>
#include <cstdlib>
#include <string>

#include <platform/handles.h>
#include <platform/winbase.h>
#include <platform/wtext.h>

extern "C" int WINAPI MulDiv(int nNumber, int nNumerator, int nDenominator) {
    if (nDenominator == 0) return -1;
    // Two 32-bit factors give at most 2^62 in magnitude, so neither the product nor its negation
    // overflows.
    const int64_t product = static_cast<int64_t>(nNumber) * nNumerator;
    const bool negative = (product < 0) != (nDenominator < 0);
    const uint64_t magnitude = product < 0 ? static_cast<uint64_t>(-product) : static_cast<uint64_t>(product);
    const uint64_t divisor =
        nDenominator < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(nDenominator)) : static_cast<uint64_t>(nDenominator);
    // Halves round away from zero, as Windows does.
    const uint64_t quotient = (magnitude + divisor / 2) / divisor;
    // A negative result may reach 2^31, one more than a positive one. For rounding, -5 * 1 / 2
    // gives (5 + 1) / 2 = 3, returned as -3.
    if (quotient > static_cast<uint64_t>(INT32_MAX) + (negative ? 1 : 0)) return -1;
    return negative ? static_cast<int>(-static_cast<int64_t>(quotient)) : static_cast<int>(quotient);
}

namespace {
bool SupportedCodePage(UINT cp) { return cp == CP_ACP || cp == CP_OEMCP || cp == CP_UTF8; }
}  // namespace

extern "C" int WINAPI MultiByteToWideChar(UINT CodePage, DWORD, LPCSTR lpMultiByteStr, int cbMultiByte,
                                          LPWSTR lpWideCharStr, int cchWideChar) {
    if (!SupportedCodePage(CodePage) || !lpMultiByteStr || cbMultiByte == 0 || cchWideChar < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A length of -1 converts through the terminating NUL and counts it.
    const size_t length = cbMultiByte < 0 ? std::char_traits<char>::length(lpMultiByteStr) + 1
                                          : static_cast<size_t>(cbMultiByte);
    const qarn::wstring wide = qarn::from_utf8(std::string_view(lpMultiByteStr, length));
    if (cchWideChar == 0) return static_cast<int>(wide.size());
    if (wide.size() > static_cast<size_t>(cchWideChar)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // No NUL is added; the output ends in one only if the converted input included it.
    wide.copy(lpWideCharStr, wide.size());
    return static_cast<int>(wide.size());
}

extern "C" int WINAPI WideCharToMultiByte(UINT CodePage, DWORD, LPCWSTR lpWideCharStr, int cchWideChar,
                                          LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR, LPBOOL lpUsedDefaultChar) {
    if (!SupportedCodePage(CodePage) || !lpWideCharStr || cchWideChar == 0 || cbMultiByte < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // UTF-8 can encode every character, so no default character is substituted.
    if (lpUsedDefaultChar) *lpUsedDefaultChar = FALSE;
    const size_t length = cchWideChar < 0 ? qarn::wlen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
    const std::string narrow = qarn::to_utf8(qarn::wstring_view(lpWideCharStr, length));
    if (cbMultiByte == 0) return static_cast<int>(narrow.size());
    if (narrow.size() > static_cast<size_t>(cbMultiByte)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    narrow.copy(lpMultiByteStr, narrow.size());
    return static_cast<int>(narrow.size());
}

extern "C" DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
    if (!lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* value = std::getenv(qarn::to_utf8(lpName).c_str());
    if (!value) {
        SetLastError(203);  // ERROR_ENVVAR_NOT_FOUND
        return 0;
    }
    const qarn::wstring wide = qarn::from_utf8(value);
    // A short buffer yields the needed size with the NUL, success the length without it: a 4-unit
    // value returns 5 for nSize 4, but 4 for nSize 5.
    if (!lpBuffer || nSize <= wide.size()) return static_cast<DWORD>(wide.size() + 1);
    wide.copy(lpBuffer, wide.size());
    lpBuffer[wide.size()] = 0;
    return static_cast<DWORD>(wide.size());
}

// Conversions between UTF-16 and the ANSI code page of the calling thread.
#pragma once

#include <platform/com.h>
#include <platform/windows.h>

#include <optional>
#include <string>

namespace qarn::filterbase {

#if defined(CP_THREAD_ACP)
inline constexpr UINT kThreadAnsiCodePage = CP_THREAD_ACP;
#else
// One ANSI code page per process here.
inline constexpr UINT kThreadAnsiCodePage = CP_ACP;
#endif

// nullopt when the text cannot be converted.
std::optional<std::string> ToAnsi(LPCWSTR text);
// A new BSTR of the first `bytes` bytes of text; E_FAIL when they cannot be converted.
HRESULT AnsiToBstr(const char* text, int bytes, BSTR* out);

}  // namespace qarn::filterbase

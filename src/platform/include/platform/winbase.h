// System message texts, MulDiv and code page conversion.
#pragma once

#include <cstdarg>

#include <platform/wintypes.h>

#if !defined(_WIN32)

// The flags start at bit 8 because the low byte of dwFlags is the line width field, covered by
// FORMAT_MESSAGE_MAX_WIDTH_MASK. They are combined with OR.
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu
#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_ENGLISH_US 0x01
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_ERR_INVALID_CHARS 0x00000080u

extern "C" {
// FORMAT_MESSAGE_FROM_SYSTEM only: the Windows text of a Win32 code or HRESULT, ending in "\r\n".
DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPSTR lpBuffer, DWORD nSize, va_list* Arguments);
// As in Win32, nSize counts WCHARs here and bytes in the A form, so a WCHAR buffer's sizeof is
// twice the right value.
DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPWSTR lpBuffer, DWORD nSize, va_list* Arguments);
HLOCAL WINAPI LocalFree(HLOCAL hMem);
// The Win32 contract is a 64-bit product, a quotient rounded to nearest and -1 for a zero
// denominator or an overflow. MulDiv(7, 3, 2) is 10.5 and gives 11.
int WINAPI MulDiv(int nNumber, int nNumerator, int nDenominator);
// CP_ACP and CP_OEMCP are UTF-8 here.
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar);
// In the Win32 contract a cbMultiByte of 0 asks for the needed size, and a cchWideChar of -1 means
// terminated input, whose NUL is then counted in the result.
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar);
DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
}

#endif  // !_WIN32

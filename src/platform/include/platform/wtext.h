// UTF-16 text helpers used on both targets instead of the C library's wchar_t functions.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

#include <platform/wintypes.h>

namespace qarn {

using wstring = std::basic_string<WCHAR>;
using wstring_view = std::basic_string_view<WCHAR>;

inline size_t wlen(const WCHAR* s) noexcept {
    size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

inline int wcmp(const WCHAR* a, const WCHAR* b) noexcept {
    for (;; ++a, ++b) {
        if (*a != *b) return *a < *b ? -1 : 1;
        if (!*a) return 0;
    }
}

// printf-style formatting into UTF-16: %s/%ls take const WCHAR*, %hs takes const char*, %c a WCHAR;
// flags, width, precision and the h/l/ll/I64/z length modifiers for d, i, u, x, X, o, c, p, f, g, e.
// Always terminates the buffer; returns the characters written, or -1 when the text was cut.
int wformat(WCHAR* buffer, size_t capacity, const WCHAR* format, ...) noexcept;
int wvformat(WCHAR* buffer, size_t capacity, const WCHAR* format, va_list args) noexcept;
wstring wformat_string(const WCHAR* format, ...);

// UTF-8 <-> UTF-16 (the ANSI code page is UTF-8 on Linux).
std::string to_utf8(wstring_view text);
// Appends one code point (up to U+10FFFF, surrogates included) as UTF-8.
void append_utf8(std::string& out, char32_t c);
wstring from_utf8(std::string_view text);

}  // namespace qarn

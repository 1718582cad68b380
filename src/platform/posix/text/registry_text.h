// UTF-8 <-> UTF-16 and case folding for the registry and the window texts.
// Unpaired surrogates travel as three-byte sequences both ways, so that any UTF-16 name survives
// a round trip through the registry file.
#pragma once

#include <platform/wintypes.h>
#include <platform/wtext.h>

#include <string>
#include <string_view>

namespace qarn::posix::text {

using u16 = std::u16string;
using u16view = std::u16string_view;

inline std::string to_utf8(u16view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // A high surrogate followed by a low one becomes one code point: D83D DE00 gives 0x1F600.
        // An unpaired one is passed on as it is.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        qarn::append_utf8(out, c);
    }
    return out;
}

// Strict decoding: false on a malformed sequence. Embedded NULs are kept.
inline bool from_utf8(std::string_view s, u16& out) {
    // On failure out keeps what was decoded before the bad sequence, so callers should not use it.
    out.clear();
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        char32_t c;
        size_t n;
        if (b0 < 0x80) {
            c = b0;
            n = 1;
        } else if ((b0 & 0xE0) == 0xC0) {
            c = b0 & 0x1F;
            n = 2;
        } else if ((b0 & 0xF0) == 0xE0) {
            c = b0 & 0x0F;
            n = 3;
        } else if ((b0 & 0xF8) == 0xF0) {
            c = b0 & 0x07;
            n = 4;
        } else {
            return false;
        }
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            c = (c << 6) | (b & 0x3F);
        }
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        // kMin, indexed by sequence length, rejects overlong forms: C0 80 decodes to 0, below the
        // two-byte minimum of 0x80. Surrogate values pass and are stored as single units, which
        // lets unpaired ones come back from the file.
        if (c < kMin[n] || c > 0x10FFFF) return false;
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += n;
    }
    return true;
}

// For the ANSI entry points: malformed bytes become U+FFFD instead of failing the call.
inline u16 from_utf8_lossy(std::string_view s) {
    u16 out;
    if (from_utf8(s, out)) return out;
    out.clear();
    // Tries one to four bytes at each position. The lead byte fixes the length of a sequence, so
    // the first success is one character. Otherwise a single byte is replaced and the scan moves
    // on by one: a cut-off E2 82 gives two U+FFFD.
    for (size_t i = 0; i < s.size(); ++i) {
        u16 piece;
        size_t n = 1;
        for (; n <= 4 && i + n <= s.size(); ++n)
            if (from_utf8(s.substr(i, n), piece)) break;
        if (n <= 4 && i + n <= s.size()) {
            out += piece;
            i += n - 1;
        } else {
            out += u'\xFFFD';
        }
    }
    return out;
}

// Upper-case mapping used for case-insensitive names (ASCII, Latin-1, Greek and Cyrillic).
inline char16_t fold(char16_t c) noexcept {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
    if (c < 0xE0) return c;
    // F7 is the division sign, which sits among the lower-case letters but has no upper-case
    // partner.
    if (c <= 0xFE) return c == 0xF7 ? c : static_cast<char16_t>(c - 0x20);
    if (c == 0xFF) return 0x178;
    // 3C2, the final sigma, stays as it is because 3A2 is not an assigned letter.
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
    if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
    return c;
}

// Orders by folded code unit, with a prefix before the longer name. Subkeys are sorted and
// searched by this order, so it has to agree with equal_folded().
inline int compare_folded(u16view a, u16view b) noexcept {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = fold(a[i]), y = fold(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

inline bool equal_folded(u16view a, u16view b) noexcept {
    return a.size() == b.size() && compare_folded(a, b) == 0;
}

// Null gives an empty view. The result borrows the caller's buffer, which has to outlive it.
inline u16view view(const WCHAR* s) noexcept {
    if (!s) return {};
    size_t n = 0;
    while (s[n]) ++n;
    return u16view(reinterpret_cast<const char16_t*>(s), n);
}

}  // namespace qarn::posix::text

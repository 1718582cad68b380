/*
 * Formats UTF-16 text in printf style and converts between UTF-16 and UTF-8. wvformat walks the
 * format string, rebuilds numeric directives in narrow form for snprintf, and sends its output
 * through a Sink that stops at the buffer's capacity and remembers the cut. wformat forwards its
 * arguments to it, and wformat_string repeats the call with a doubled buffer until the text fits.
 * Text, character and pointer directives are padded by PutText instead, and narrow strings pass
 * through from_utf8, so broken bytes show up as U+FFFD.
 */
#include <platform/wtext.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace qarn {
namespace {

// Collects output up to a capacity and remembers whether anything was cut.
class Sink {
public:
    Sink(WCHAR* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}
    void put(WCHAR c) {
        // One place stays reserved for the terminator: a capacity of 4 takes three characters.
        // With capacity 0 the buffer is not touched, and the first character already counts as
        // cut.
        if (length_ + 1 < capacity_) {
            buffer_[length_++] = c;
        } else {
            cut_ = true;
        }
    }
    void put_ascii(const char* s, size_t n) {
        // Going through unsigned char keeps bytes of 0x80 and above from being sign-extended.
        for (size_t i = 0; i < n; ++i) put(static_cast<WCHAR>(static_cast<unsigned char>(s[i])));
    }
    void pad(size_t n) {
        for (size_t i = 0; i < n; ++i) put(u' ');
    }
    int finish() {
        // A cut text is still terminated; only the -1 tells the caller that something is missing.
        if (capacity_) buffer_[length_] = 0;
        return cut_ ? -1 : static_cast<int>(length_);
    }

private:
    WCHAR* buffer_;
    size_t capacity_;
    size_t length_ = 0;
    bool cut_ = false;
};

enum class Length { None, Char, Short, Long, LongLong, Size, Max, PtrDiff, LongDouble, Int64, Int32 };

void PutText(Sink& sink, const wstring& text, bool left, int width) {
    const size_t n = text.size();
    // Width is a minimum, and -1 means none was given. With width 5, "ab" gets three spaces, in
    // front or, when left is set, behind.
    const size_t fill = width > 0 && static_cast<size_t>(width) > n ? static_cast<size_t>(width) - n : 0;
    if (!left) sink.pad(fill);
    for (WCHAR c : text) sink.put(c);
    if (left) sink.pad(fill);
}

}  // namespace

int wvformat(WCHAR* buffer, size_t capacity, const WCHAR* format, va_list args) noexcept {
    Sink sink(buffer, capacity);
    if (!format) return sink.finish();
    va_list ap;
    // Where va_list is an array type, reading args directly would also move the caller's list
    // forward.
    va_copy(ap, args);
    for (const WCHAR* p = format; *p; ++p) {
        if (*p != u'%') {
            sink.put(*p);
            continue;
        }
        // Kept so that the default case can copy the directive from its percent sign on.
        const WCHAR* start = p++;
        std::string directive = "%";
        bool left = false;
        while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') {
            if (*p == u'-') left = true;
            directive += static_cast<char>(*p++);
        }
        int width = -1;
        if (*p == u'*') {
            width = va_arg(ap, int);
            // As in C, a negative star width means left alignment with the absolute value: -6
            // turns "%*d" into "%-6d".
            if (width < 0) {
                left = true;
                width = -width;
                directive += '-';
            }
            // The star is replaced by its digits, so snprintf later needs only the value itself as
            // an argument.
            directive += std::to_string(width);
            ++p;
        } else {
            while (*p >= u'0' && *p <= u'9') {
                // The first digit replaces the -1 that stands for no width: "12" gives 1, then 12.
                width = (width < 0 ? 0 : width * 10) + (*p - u'0');
                directive += static_cast<char>(*p++);
            }
        }
        int precision = -1;
        if (*p == u'.') {
            directive += '.';
            ++p;
            // A dot without digits means precision 0, which differs from no precision at all.
            precision = 0;
            if (*p == u'*') {
                precision = va_arg(ap, int);
                if (precision < 0) precision = -1;
                directive += std::to_string(precision < 0 ? 0 : precision);
                ++p;
            } else {
                while (*p >= u'0' && *p <= u'9') {
                    precision = precision * 10 + (*p - u'0');
                    directive += static_cast<char>(*p++);
                }
            }
        }
        Length length = Length::None;
        if (*p == u'h') {
            ++p;
            length = Length::Short;
            if (*p == u'h') {
                ++p;
                length = Length::Char;
            }
        } else if (*p == u'l') {
            ++p;
            length = Length::Long;
            if (*p == u'l') {
                ++p;
                length = Length::LongLong;
            }
        } else if (*p == u'I' && p[1] == u'6' && p[2] == u'4') {
            // I64 and I32 are Windows length prefixes. The characters are tested one after
            // another, so the test does not read past the end of a short format.
            p += 3;
            length = Length::Int64;
        } else if (*p == u'I' && p[1] == u'3' && p[2] == u'2') {
            p += 3;
            length = Length::Int32;
        } else if (*p == u'z') {
            ++p;
            length = Length::Size;
        } else if (*p == u'j') {
            ++p;
            length = Length::Max;
        } else if (*p == u't') {
            ++p;
            length = Length::PtrDiff;
        } else if (*p == u'L') {
            ++p;
            length = Length::LongDouble;
        }
        const WCHAR conv = *p;
        char number[512];
        int n = 0;
        switch (conv) {
            case u'%': sink.put(u'%'); break;
            case u'd':
            case u'i':
            case u'u':
            case u'x':
            case u'X':
            case u'o': {
                const bool is_signed = conv == u'd' || conv == u'i';
                const char c = static_cast<char>(conv);
                // Windows widths: long is 32-bit on every target.
                if (length == Length::LongLong || length == Length::Int64 || length == Length::Max) {
                    // Rewrites the length in standard C terms: "%08I64x" reaches snprintf as
                    // "%08llx".
                    directive += "ll";
                    directive += c;
                    n = is_signed ? std::snprintf(number, sizeof number, directive.c_str(), va_arg(ap, long long))
                                  : std::snprintf(number, sizeof number, directive.c_str(), va_arg(ap, unsigned long long));
                } else if (length == Length::Size || length == Length::PtrDiff) {
                    directive += "z";
                    directive += c;
                    n = is_signed ? std::snprintf(number, sizeof number, directive.c_str(), va_arg(ap, ptrdiff_t))
                                  : std::snprintf(number, sizeof number, directive.c_str(), va_arg(ap, size_t));
                } else {
                    // The l and I32 lengths end up here as well and read an int, so the argument
                    // of "%ld" has to be a 32-bit LONG.
                    int value = va_arg(ap, int);
                    // Short and char arguments arrive promoted to int and are cut back here:
                    // 0xFFFF prints as -1 with "%hd" and as 65535 with "%hu".
                    if (length == Length::Short) value = is_signed ? static_cast<short>(value) : static_cast<unsigned short>(value);
                    if (length == Length::Char) value = is_signed ? static_cast<signed char>(value) : static_cast<unsigned char>(value);
                    directive += c;
                    n = is_signed ? std::snprintf(number, sizeof number, directive.c_str(), value)
                                  : std::snprintf(number, sizeof number, directive.c_str(), static_cast<unsigned>(value));
                }
                // snprintf returns the length it wanted, which may exceed the array, so at most
                // 511 characters are copied. A negative result prints nothing.
                sink.put_ascii(number, n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof number - 1) : 0);
                break;
            }
            case u'f':
            case u'F':
            case u'e':
            case u'E':
            case u'g':
            case u'G':
            case u'a':
            case u'A': {
                if (length == Length::LongDouble) directive += 'L';
                directive += static_cast<char>(conv);
                if (length == Length::LongDouble) {
                    n = std::snprintf(number, sizeof number, directive.c_str(), va_arg(ap, long double));
                } else {
                    n = std::snprintf(number, sizeof number, directive.c_str(), va_arg(ap, double));
                }
                sink.put_ascii(number, n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof number - 1) : 0);
                break;
            }
            case u'p': {
                // Pointers get two hex digits per byte, so 16 on a 64-bit target, in capitals and
                // without a prefix. A larger width is filled with spaces by PutText.
                n = std::snprintf(number, sizeof number, "%0*llX", static_cast<int>(sizeof(void*) * 2),
                                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(ap, void*))));
                wstring text;
                for (int i = 0; i < n; ++i) text += static_cast<WCHAR>(number[i]);
                PutText(sink, text, left, width);
                break;
            }
            case u'c':
            case u'C': {
                const int value = va_arg(ap, int);
                wstring text;
                // "%hc" and "%C" take one byte and widen it without decoding, so 0xE9 becomes
                // U+00E9. The other forms take a UTF-16 unit.
                if (length == Length::Short || (conv == u'C' && length == Length::None))
                    text += static_cast<WCHAR>(static_cast<unsigned char>(value));
                else
                    text += static_cast<WCHAR>(value);
                PutText(sink, text, left, width);
                break;
            }
            case u's':
            case u'S': {
                // Follows the Microsoft rule for wide formats: "%s" takes UTF-16 text and "%S"
                // narrow text, while h forces narrow and "%lS" wide.
                const bool narrow = length == Length::Short || (conv == u'S' && length != Length::Long);
                wstring text;
                if (narrow) {
                    const char* s = va_arg(ap, const char*);
                    text = from_utf8(s ? s : "(null)");
                } else {
                    const WCHAR* s = va_arg(ap, const WCHAR*);
                    text = s ? wstring(wstring_view(s, wlen(s))) : from_utf8("(null)");
                }
                // Precision counts UTF-16 units after conversion. The argument is measured without
                // regard to it, so even "%.4s" needs a terminated string.
                if (precision >= 0 && text.size() > static_cast<size_t>(precision))
                    text.resize(static_cast<size_t>(precision));
                PutText(sink, text, left, width);
                break;
            }
            default:
                // An unknown conversion is copied as it stands.
                for (const WCHAR* q = start; q <= p && *q; ++q) sink.put(*q);
                // The format ended inside a directive and p stands on the terminator. Stepping
                // back lets the loop's own increment land on it again and stop; "50%" therefore
                // prints as "50%".
                if (!conv) --p;
                break;
        }
    }
    va_end(ap);
    return sink.finish();
}

int wformat(WCHAR* buffer, size_t capacity, const WCHAR* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    const int n = wvformat(buffer, capacity, format, args);
    va_end(args);
    return n;
}

wstring wformat_string(const WCHAR* format, ...) {
    std::basic_string<WCHAR> out(256, 0);
    for (;;) {
        va_list args;
        va_start(args, format);
        const int n = wvformat(out.data(), out.size(), format, args);
        va_end(args);
        if (n >= 0) {
            out.resize(static_cast<size_t>(n));
            return out;
        }
        // Sink returns -1 only for a cut, so growing the buffer ends once the text fits: 300
        // characters fail at 256 and fit at 512.
        out.resize(out.size() * 2);
    }
}

std::string to_utf8(wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = static_cast<uint16_t>(text[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
            const uint32_t low = static_cast<uint16_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;  // a lone surrogate
        append_utf8(out, c);
    }
    return out;
}

// Expects a valid code point and does not check it; to_utf8 replaces lone surrogates before
// calling. U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

wstring from_utf8(std::string_view text) {
    wstring out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char lead = s[i];
        size_t extra;
        // min is the smallest code point that needs this sequence length. It rejects overlong
        // forms: C0 80 decodes to 0, which is below 0x80.
        uint32_t c, min;
        if (lead < 0x80) {
            extra = 0, c = lead, min = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, c = lead & 0x1F, min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, c = lead & 0x0F, min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, c = lead & 0x07, min = 0x10000;
        } else {
            // A stray continuation byte or a lead byte of F8 and above costs one replacement
            // character, and decoding resumes at the next byte.
            out += static_cast<WCHAR>(0xFFFD);
            ++i;
            continue;
        }
        // A broken sequence becomes one replacement character for the bytes that belonged to it.
        size_t k = 1;
        // Stops at the first byte that does not continue the sequence, and that byte then starts
        // the next character: E2 82 41 gives U+FFFD followed by "A".
        while (k <= extra && i + k < n && (s[i + k] & 0xC0) == 0x80) {
            c = (c << 6) | (s[i + k] & 0x3F);
            ++k;
        }
        i += k;
        if (k <= extra || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += static_cast<WCHAR>(0xFFFD);
        } else if (c >= 0x10000) {
            c -= 0x10000;
            // Splits into a surrogate pair: U+1F600 leaves 0xF600, which gives D83D and DE00.
            out += static_cast<WCHAR>(0xD800 + (c >> 10));
            out += static_cast<WCHAR>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<WCHAR>(c);
        }
    }
    return out;
}

}  // namespace qarn

// GUID text forms: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case on output, either case on
// input.
#include <cstring>
#include <optional>

#include <platform/com.h>
#include <platform/wtext.h>

#include "com_registry.h"

namespace {

// Two braces, 32 hex digits and four dashes make 38. The terminator is not counted, so a buffer
// needs 39 characters.
constexpr int kGuidChars = 38;

// Writes 39 characters without checking for room, so the caller must have made sure of the space.
void format_guid(REFGUID g, WCHAR* out) {
    static const char digits[] = "0123456789ABCDEF";
    int pos = 0;
    // Takes the highest nibble first and pads with zeros: 0x1A2 at width 4 comes out as 01A2.
    auto hex = [&](uint64_t value, int width) {
        for (int i = width - 1; i >= 0; --i) out[pos++] = static_cast<WCHAR>(digits[(value >> (i * 4)) & 0xF]);
    };
    out[pos++] = u'{';
    hex(g.Data1, 8);
    out[pos++] = u'-';
    hex(g.Data2, 4);
    out[pos++] = u'-';
    hex(g.Data3, 4);
    out[pos++] = u'-';
    // The first two bytes of Data4 form the fourth group, the other six the fifth.
    hex(g.Data4[0], 2);
    hex(g.Data4[1], 2);
    out[pos++] = u'-';
    for (int i = 2; i < 8; ++i) hex(g.Data4[i], 2);
    out[pos++] = u'}';
    out[pos] = 0;
}

int hex_value(WCHAR c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

std::optional<GUID> parse_guid(LPCOLESTR s) {
    // The length test comes first, so the fixed indexes below all stay inside the text.
    if (qarn::wlen(s) != kGuidChars || s[0] != u'{' || s[37] != u'}') return std::nullopt;
    for (int dash : {9, 14, 19, 24})
        if (s[dash] != u'-') return std::nullopt;
    bool ok = true;
    // A bad digit clears ok and counts as zero, so the parse runs on and the result is judged once
    // at the end. For 1F, v goes from 1 to (1 << 4) | 15 = 31.
    auto read = [&](int from, int count) {
        uint64_t v = 0;
        for (int i = 0; i < count; ++i) {
            int d = hex_value(s[from + i]);
            if (d < 0) ok = false;
            v = (v << 4) | static_cast<uint64_t>(d < 0 ? 0 : d);
        }
        return v;
    };
    GUID g;
    g.Data1 = static_cast<uint32_t>(read(1, 8));
    g.Data2 = static_cast<uint16_t>(read(10, 4));
    g.Data3 = static_cast<uint16_t>(read(15, 4));
    g.Data4[0] = static_cast<uint8_t>(read(20, 2));
    g.Data4[1] = static_cast<uint8_t>(read(22, 2));
    for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(read(25 + 2 * i, 2));
    if (!ok) return std::nullopt;
    return g;
}

// On success the caller owns the text and frees it with CoTaskMemFree.
HRESULT string_from_guid(REFGUID g, LPOLESTR* out) {
    if (!out) return E_INVALIDARG;
    *out = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidChars + 1) * sizeof(WCHAR)));
    if (!*out) return E_OUTOFMEMORY;
    format_guid(g, *out);
    return S_OK;
}

}  // namespace

extern "C" int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    // Zero means the buffer was missing or too short, and then nothing is written to it.
    if (!lpsz || cchMax < kGuidChars + 1) return 0;
    format_guid(rguid, lpsz);
    return kGuidChars + 1;
}

extern "C" HRESULT WINAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) { return string_from_guid(rclsid, lplpsz); }

extern "C" HRESULT WINAPI StringFromIID(REFIID rclsid, LPOLESTR* lplpsz) { return string_from_guid(rclsid, lplpsz); }

// A text that is not a braced GUID is taken as a ProgID: HKEY_CLASSES_ROOT\<ProgID>\CLSID.
extern "C" HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (!pclsid) return E_INVALIDARG;
    *pclsid = GUID_NULL;
    // Null or empty text is a success that yields GUID_NULL.
    if (!lpsz || !*lpsz) return S_OK;
    if (auto g = parse_guid(lpsz)) {
        *pclsid = *g;
        return S_OK;
    }
    // Text that opens with a brace but did not parse is a malformed GUID, so it is not looked up
    // as a ProgID.
    if (lpsz[0] != u'{') {
        if (auto text = qarn::posix::find_progid_clsid(lpsz)) {
            // Parsed directly rather than through CLSIDFromString, so one ProgID cannot lead on to
            // another.
            if (auto g = parse_guid(text->c_str())) {
                *pclsid = *g;
                return S_OK;
            }
        }
    }
    return CO_E_CLASSSTRING;
}

// Stricter than CLSIDFromString: there is no ProgID lookup, and an empty text is an error, since
// only null gives GUID_NULL with success.
extern "C" HRESULT WINAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    if (!lpiid) return E_INVALIDARG;
    if (!lpsz) {
        *lpiid = GUID_NULL;
        return S_OK;
    }
    if (auto g = parse_guid(lpsz)) {
        *lpiid = *g;
        return S_OK;
    }
    *lpiid = GUID_NULL;
    return E_INVALIDARG;
}

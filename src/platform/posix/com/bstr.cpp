// BSTRs: [DWORD byte count][characters][NUL WCHAR]; the BSTR points at the characters, so it is a
// terminated UTF-16 string that may also hold NULs of its own.
#include <cstdlib>
#include <cstring>

#include <platform/com.h>
#include <platform/wtext.h>

namespace {

constexpr size_t kPrefix = sizeof(DWORD);
// The largest byte count whose allocation (prefix, text, terminator) fits a DWORD.
constexpr UINT kMaxBytes = 0xFFFFFFFFu - kPrefix - sizeof(WCHAR) - 1;

BSTR allocate_bytes(const void* data, UINT bytes) {
    if (bytes > kMaxBytes) return nullptr;
    // One extra zero byte keeps an odd byte count terminated by a whole NUL character.
    auto* block = static_cast<BYTE*>(std::malloc(kPrefix + bytes + sizeof(WCHAR) + 1));
    if (!block) return nullptr;
    DWORD count = bytes;
    std::memcpy(block, &count, kPrefix);
    BYTE* text = block + kPrefix;
    if (data) {
        std::memcpy(text, data, bytes);
    } else {
        std::memset(text, 0, bytes);
    }
    std::memset(text + bytes, 0, sizeof(WCHAR) + 1);
    return reinterpret_cast<BSTR>(text);
}

DWORD byte_count(BSTR bstr) {
    DWORD count;
    std::memcpy(&count, reinterpret_cast<const BYTE*>(bstr) - kPrefix, kPrefix);
    return count;
}

WCHAR fold(WCHAR c) { return (c >= u'A' && c <= u'Z') ? static_cast<WCHAR>(c - u'A' + u'a') : c; }

// The primary weight of a character: symbols before digits before letters, letters without case.
// Other characters keep their code unit order after all of these.
unsigned primary(WCHAR c) {
    c = fold(c);
    if (c >= u'a' && c <= u'z') return 0x300 + c;
    if (c >= u'0' && c <= u'9') return 0x200 + c;
    if (c < 0x80) return 0x100 + c;
    return 0x10000u + c;
}

int compare(const WCHAR* a, size_t na, const WCHAR* b, size_t nb, bool ignore_case) {
    const size_t n = na < nb ? na : nb;
    for (size_t i = 0; i < n; ++i) {
        unsigned pa = primary(a[i]), pb = primary(b[i]);
        if (pa != pb) return pa < pb ? -1 : 1;
    }
    if (na != nb) return na < nb ? -1 : 1;
    if (ignore_case) return 0;
    // Same letters: the first difference of case decides, lower case first.
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return a[i] > b[i] ? -1 : 1;
    }
    return 0;
}

}  // namespace

extern "C" BSTR WINAPI SysAllocString(const OLECHAR* psz) {
    if (!psz) return nullptr;
    size_t n = qarn::wlen(psz);
    if (n > kMaxBytes / sizeof(WCHAR)) return nullptr;
    return allocate_bytes(psz, static_cast<UINT>(n * sizeof(WCHAR)));
}

extern "C" BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    if (ui > kMaxBytes / sizeof(WCHAR)) return nullptr;
    return allocate_bytes(strIn, ui * static_cast<UINT>(sizeof(WCHAR)));
}

extern "C" BSTR WINAPI SysAllocStringByteLen(LPCSTR psz, UINT len) { return allocate_bytes(psz, len); }

extern "C" void WINAPI SysFreeString(BSTR bstrString) {
    if (bstrString) std::free(reinterpret_cast<BYTE*>(bstrString) - kPrefix);
}

extern "C" UINT WINAPI SysStringLen(BSTR pbstr) {
    return pbstr ? static_cast<UINT>(byte_count(pbstr) / sizeof(WCHAR)) : 0;
}

extern "C" UINT WINAPI SysStringByteLen(BSTR bstr) { return bstr ? byte_count(bstr) : 0; }

extern "C" INT WINAPI SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
    if (!pbstr) return FALSE;
    // The source may lie inside the old string, so the new one is made first.
    BSTR fresh = SysAllocStringLen(psz, len);
    if (!fresh) return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

extern "C" INT WINAPI SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    if (!pbstr) return FALSE;
    size_t n = qarn::wlen(psz);
    if (n > kMaxBytes / sizeof(WCHAR)) return FALSE;
    return SysReAllocStringLen(pbstr, psz, static_cast<UINT>(n));
}

// A null BSTR is the empty string. The whole length takes part, embedded NULs included.
extern "C" HRESULT WINAPI VarBstrCmp(BSTR bstrLeft, BSTR bstrRight, LCID, ULONG dwFlags) {
    const size_t nl = SysStringLen(bstrLeft), nr = SysStringLen(bstrRight);
    int r = compare(bstrLeft, nl, bstrRight, nr, (dwFlags & NORM_IGNORECASE) != 0);
    return r < 0 ? VARCMP_LT : r > 0 ? VARCMP_GT : VARCMP_EQ;
}

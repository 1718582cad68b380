/*
 * Composes the name a filter reports in its graph and copies it into fixed-size buffers.
 * ComposeFilterName prefers the given name, falls back on the display name, and adds the version
 * unless the given name already carries one.
 */
#include <filterbase/QARNFilterNaming.h>

namespace qarn::filterbase {

namespace {
bool IsVersioned(qarn::wstring_view name) {
    return name.find(WSTR("ver.:")) != qarn::wstring_view::npos;
}

qarn::wstring WithVersion(qarn::wstring_view name, qarn::wstring_view version) {
    qarn::wstring out(name);
    out += WSTR(" ver.: ");
    out += version;
    out += WSTR(".");
    return out;
}
}  // namespace

// The text is built to its full length: a short given name never cuts the display name.
qarn::wstring ComposeFilterName(LPCWSTR given, LPCWSTR displayName, LPCWSTR versionText) {
    const qarn::wstring_view version(versionText ? versionText : WSTR(""));
    const qarn::wstring_view display(displayName ? displayName : WSTR(""));
    if (given) {
        const qarn::wstring_view name(given);
        const bool versioned = IsVersioned(name);
        if (!version.empty() && !name.empty() && !versioned) return WithVersion(name, version);
        if (versioned || (version.empty() && !name.empty())) return qarn::wstring(name);
        // Reached only with an empty given name. The display name is used only together with a
        // version; if either is empty, the fixed text is returned.
        if (!version.empty() && !display.empty()) return WithVersion(display, version);
        return WSTR("Unknown....");
    }
    if (!version.empty() && !display.empty()) return WithVersion(display, version);
    return WSTR("Unknown....");
}

// Capacity counts characters, including the NUL: with capacity 4, "abcdef" is stored as "abc". A
// null name gives an empty string.
void CopyFilterName(WCHAR* target, size_t capacity, LPCWSTR name) noexcept {
    if (!target || capacity == 0) return;
    size_t n = 0;
    if (name)
        for (; n + 1 < capacity && name[n]; ++n) target[n] = name[n];
    target[n] = 0;
}

}  // namespace qarn::filterbase

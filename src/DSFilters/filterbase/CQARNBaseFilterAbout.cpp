/*
 * Answers version queries from a module's Windows version resource and vendor queries from fixed
 * texts. The public queries take m_loadLock, load the resource into m_info if that has not been
 * done, and read m_info under the same lock. A load that fails is tried again by the next query.
 * Texts go out as new BSTRs that the caller must free.
 */
#include <filterbase/CQARNBaseFilterAbout.h>
#include <platform/comptr.h>
#include <platform/dshow.h>
#include <platform/result.h>

#include <vector>

const WCHAR* const g_qarnVendorName = WSTR("QARN Media Software");
const WCHAR* const g_qarnVendorDescription = WSTR("QARN Media Software");
const WCHAR* const g_qarnVendorUrl = WSTR("https://www.qarn.example/");

namespace {
struct VersionKey {
    const WCHAR* key;
    const WCHAR* entryName;
};
// The order here is the order of the string entries in m_info. Two keys can share one entry name,
// so together with the entry built from the fixed block a list can hold "Product Version" up to
// three times.
constexpr VersionKey kVersionKeys[] = {
    {WSTR("ProductVersionMain"), WSTR("Product Version")},
    {WSTR("FileVersionMain"), WSTR("File Version")},
    {WSTR("ProductName"), WSTR("Product Name")},
    {WSTR("CompanyName"), WSTR("Company Name")},
    {WSTR("LegalCopyright"), WSTR("Legal Copyright")},
    {WSTR("ProductVersion"), WSTR("Product Version")},
    {WSTR("FileVersion"), WSTR("File Version")},
    {WSTR("Comments"), WSTR("Comments")},
    {WSTR("OriginalFilename"), WSTR("Original Filename")},
    {WSTR("InternalName"), WSTR("Internal Name")},
    {WSTR("FileDescription"), WSTR("File Description")},
    {WSTR("LegalTrademarks"), WSTR("Legal Trademarks")},
    {WSTR("PrivateBuild"), WSTR("Private Build")},
    {WSTR("SpecialBuild"), WSTR("Special Build")},
};

qarn::wstring FormatVersion(const WORD (&v)[4]) {
    WCHAR text[260] = {};
    qarn::wformat(text, 260, WSTR("%d.%d.%d.%d"), int(v[0]), int(v[1]), int(v[2]), int(v[3]));
    return text;
}

// A new BSTR for each non-null out; on failure every out given is null.
HRESULT CopyOut(BSTR* out, const qarn::wstring& text) {
    // A null out means that the caller does not want this text, which counts as success.
    if (!out) return S_OK;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// SysFreeString ignores null, so an out whose copy failed can be passed too.
void FreeOut(BSTR* out) {
    if (out) {
        SysFreeString(*out);
        *out = nullptr;
    }
}
}  // namespace

CQARNBaseFilterAbout::CQARNBaseFilterAbout(HMODULE module) noexcept : m_module(module) {}

CQARNBaseFilterAbout::~CQARNBaseFilterAbout() = default;

// Uses the address of a function in this code to find the module it is linked into, which in a DLL
// is the DLL and not the process executable.
HMODULE CQARNBaseFilterAbout::OwnModule() noexcept {
    return qarn::ModuleFromAddress(reinterpret_cast<const void*>(&CQARNBaseFilterAbout::OwnModule));
}

// Loads ahead of the first query. The function is noexcept, so what the lock or the vectors throw
// has to become an HRESULT here.
HRESULT CQARNBaseFilterAbout::EnsureVersionInfoLoaded() noexcept {
    try {
        std::lock_guard guard(m_loadLock);
        return LoadVersionInfoLocked();
    }
    CATCH_RETURN()
}

// The caller must hold m_loadLock and keep it while it reads m_info, since a load replaces the
// whole structure.
HRESULT CQARNBaseFilterAbout::LoadVersionInfoLocked() {
    if (m_info.loaded) return S_OK;
    return LoadVersionInfo();
}

HRESULT CQARNBaseFilterAbout::LoadVersionInfo() {
    // An earlier attempt may have thrown after adding entries; without this reset they would stay
    // in the list and appear twice.
    m_info = VersionInfo{};

    // A null module would make GetModuleFileNameW return the path of the process executable, hence
    // the fallback.
    const HMODULE module = m_module ? m_module : OwnModule();
    WCHAR path[MAX_PATH + 1] = {};
    const DWORD pathLength = GetModuleFileNameW(module, path, MAX_PATH);
    // A result equal to the buffer size given means that the path was cut off, so 259 characters
    // is the longest path accepted.
    if (pathLength == 0 || pathLength >= MAX_PATH) {
        const DWORD error = GetLastError();
        return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) return E_FAIL;
    // Two more zero bytes than the resource needs leave zeros behind its end.
    std::vector<BYTE> block(static_cast<size_t>(size) + 2, 0);
    if (!GetFileVersionInfoW(path, 0, size, block.data())) return E_FAIL;

    void* value = nullptr;
    UINT valueLength = 0;
    // The root query returns the binary version block, which packs two 16-bit parts into each
    // DWORD: MS 0x00020005 and LS 0x0001000A give 2, 5, 1, 10.
    if (VerQueryValueW(block.data(), WSTR("\\"), &value, &valueLength) && value &&
        valueLength >= sizeof(VS_FIXEDFILEINFO)) {
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
        m_info.productVersion[0] = HIWORD(fixed->dwProductVersionMS);
        m_info.productVersion[1] = LOWORD(fixed->dwProductVersionMS);
        m_info.productVersion[2] = HIWORD(fixed->dwProductVersionLS);
        m_info.productVersion[3] = LOWORD(fixed->dwProductVersionLS);
        m_info.fileVersion[0] = HIWORD(fixed->dwFileVersionMS);
        m_info.fileVersion[1] = LOWORD(fixed->dwFileVersionMS);
        m_info.fileVersion[2] = HIWORD(fixed->dwFileVersionLS);
        m_info.fileVersion[3] = LOWORD(fixed->dwFileVersionLS);
    }
    // These two entries come from the numeric versions and hold index 0 and 1, ahead of the
    // strings found below.
    m_info.entries.push_back({WSTR("Product Version"), FormatVersion(m_info.productVersion)});
    m_info.entries.push_back({WSTR("File Version"), FormatVersion(m_info.fileVersion)});

    value = nullptr;
    valueLength = 0;
    // The value is a list of language and code page pairs, 4 bytes each. The first pair is used,
    // and without one the string entries are left out.
    if (VerQueryValueW(block.data(), WSTR("\\VarFileInfo\\Translation"), &value, &valueLength) && value &&
        valueLength >= 4) {
        const auto* words = static_cast<const WORD*>(value);
        m_info.language = words[0];
        m_info.codePage = words[1];
        for (const auto& key : kVersionKeys) {
            WCHAR query[128] = {};
            // Language 0x0409 with code page 0x04B0 and the key ProductName gives
            // \StringFileInfo\040904b0\ProductName.
            if (qarn::wformat(query, 128, WSTR("\\StringFileInfo\\%04x%04x\\%s"), unsigned(m_info.language),
                              unsigned(m_info.codePage), key.key) < 0)
                continue;
            void* text = nullptr;
            UINT textLength = 0;
            // A string the resource lacks is skipped, so the index of later entries differs from
            // module to module.
            if (!VerQueryValueW(block.data(), query, &text, &textLength) || !text) continue;
            // The length counts characters, the NUL included when there is one.
            const auto* chars = static_cast<const WCHAR*>(text);
            size_t n = 0;
            while (n < textLength && chars[n]) ++n;
            m_info.entries.push_back({key.entryName, qarn::wstring(chars, n)});
        }
    }
    // The two numeric entries alone make this true, so a resource without strings is cached as
    // well.
    m_info.loaded = !m_info.entries.empty();
    return S_OK;
}

STDMETHODIMP CQARNBaseFilterAbout::GetVendorInfo(BSTR* vendorName, BSTR* vendorDescription, BSTR* vendorUrl) {
    try {
        std::lock_guard guard(m_loadLock);
        // The texts below are constants, yet a module whose version resource cannot be read fails
        // the call before an out is written.
        RETURN_IF_FAILED(LoadVersionInfoLocked());
        HRESULT hr = CopyOut(vendorName, g_qarnVendorName);
        if (SUCCEEDED(hr)) hr = CopyOut(vendorDescription, g_qarnVendorDescription);
        if (SUCCEEDED(hr)) hr = CopyOut(vendorUrl, g_qarnVendorUrl);
        if (FAILED(hr)) {
            FreeOut(vendorName);
            FreeOut(vendorDescription);
            FreeOut(vendorUrl);
        }
        return hr;
    }
    CATCH_RETURN()
}

STDMETHODIMP CQARNBaseFilterAbout::GetFileVersion(DWORD* major, DWORD* minor, DWORD* build, DWORD* revision,
                                                  BSTR* comments) {
    try {
        std::lock_guard guard(m_loadLock);
        RETURN_IF_FAILED(LoadVersionInfoLocked());
        // Each out is optional, and a null one is skipped.
        if (major) *major = m_info.fileVersion[0];
        if (minor) *minor = m_info.fileVersion[1];
        if (build) *build = m_info.fileVersion[2];
        if (revision) *revision = m_info.fileVersion[3];
        if (comments) {
            *comments = nullptr;
            BSTR wanted = SysAllocString(WSTR("Comments"));
            if (!wanted) return E_OUTOFMEMORY;
            // Frees the search text on the early error returns as well as at the normal end.
            auto freeWanted = qarn::scope_exit([&] { SysFreeString(wanted); });
            for (const auto& entry : m_info.entries) {
                BSTR name = SysAllocStringLen(entry.name.data(), static_cast<UINT>(entry.name.size()));
                if (!name) return E_OUTOFMEMORY;
                const HRESULT cmp = VarBstrCmp(name, wanted, LOCALE_USER_DEFAULT, 0);
                SysFreeString(name);
                // VarBstrCmp reports its result as a success code, VARCMP_LT and VARCMP_GT
                // included, so SUCCEEDED would not tell a match.
                if (cmp == static_cast<HRESULT>(VARCMP_EQ)) {
                    RETURN_IF_FAILED(CopyOut(comments, entry.value));
                    // The first match ends the search. When no entry matches, comments stays null
                    // and the call still returns S_OK.
                    break;
                }
            }
        }
        return S_OK;
    }
    CATCH_RETURN()
}

// Lets a caller list the entries by counting index up from 0 until VFW_S_NO_MORE_ITEMS. That is a
// success code, so the loop has to compare against it; both outs are null then.
STDMETHODIMP CQARNBaseFilterAbout::GetInfoEntry(DWORD index, BSTR* name, BSTR* value) {
    if (!name || !value) return E_POINTER;
    *name = nullptr;
    *value = nullptr;
    try {
        std::lock_guard guard(m_loadLock);
        RETURN_IF_FAILED(LoadVersionInfoLocked());
        if (index >= m_info.entries.size()) return VFW_S_NO_MORE_ITEMS;
        const Entry& entry = m_info.entries[index];
        // The pair is handed out whole or not at all: if the value cannot be copied, the name
        // already made is freed. Both outs were set to null above, so FreeOut also works on one
        // that was not reached.
        if (FAILED(CopyOut(name, entry.name)) || FAILED(CopyOut(value, entry.value))) {
            FreeOut(name);
            FreeOut(value);
            return E_FAIL;
        }
        return S_OK;
    }
    CATCH_RETURN()
}

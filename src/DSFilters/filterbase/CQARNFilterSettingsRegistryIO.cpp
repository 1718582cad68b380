/*
 * Keeps a filter's settings as string values in the registry, under a key in HKEY_CLASSES_ROOT
 * made of a fixed prefix and the filter's CLSID. LoadSettings and SaveSettings walk the sections
 * named by the owner, use each section name as the value name, and pass the text between ReadValue
 * or WriteValue and the owner's XML settings interface. Text is UTF-16 towards the owner and ANSI
 * in the registry. ReadValue reuses one member buffer without a lock, so loads on the same object
 * must not overlap.
 */
#include <filterbase/CQARNFilterSettingsRegistryIO.h>
#include <platform/comptr.h>
#include <platform/result.h>

#include <cstring>

#include "QARNAnsiText.h"

CQARNFilterSettingsRegistryIO::CQARNFilterSettingsRegistryIO(REFCLSID clsid, HRESULT* phr)
    : m_clsid(clsid), m_keyPath(kCategoryPrefix) {
    // An error already reported by an earlier constructor is kept. The key path then stays the
    // bare prefix, without a CLSID.
    if (phr && FAILED(*phr)) return;
    LPOLESTR text = nullptr;
    HRESULT hr = StringFromCLSID(clsid, &text);
    if (SUCCEEDED(hr)) {
        auto ansi = qarn::filterbase::ToAnsi(text);
        if (ansi) {
            m_clsidText = *ansi;
            m_keyPath += m_clsidText;
        } else {
            hr = E_FAIL;
        }
    }
    // Reached on every outcome of the conversion; text is still null if StringFromCLSID failed,
    // which CoTaskMemFree accepts.
    CoTaskMemFree(text);
    if (FAILED(hr) && phr) *phr = hr;
}

CQARNFilterSettingsRegistryIO::~CQARNFilterSettingsRegistryIO() = default;

// On entry *text must be null or a BSTR the caller owns, because it is freed before anything else
// is checked. On failure it is left null.
HRESULT CQARNFilterSettingsRegistryIO::ReadValue(const char* valueName, BSTR* text) {
    if (text) {
        SysFreeString(*text);
        *text = nullptr;
    }
    if (!valueName || !text) return E_POINTER;
    try {
        qarn::unique_hkey key;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, m_keyPath.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
            return E_FAIL;
        RETURN_IF_FAILED(m_valueBuffer.Reserve(static_cast<LONG>(m_valueSizeLimit)));
        m_valueBuffer.Clear();
        DWORD type = REG_NONE;
        // In: the room in the buffer. Out: the bytes stored. A value larger than the limit makes
        // the query fail, so it is refused and not cut short.
        DWORD size = m_valueSizeLimit;
        BYTE* data = m_valueBuffer.GetData();
        if (RegQueryValueExA(key.get(), valueName, nullptr, &type, data, &size) != ERROR_SUCCESS)
            return E_FAIL;
        if (type != REG_SZ && type != REG_EXPAND_SZ) return E_FAIL;
        if (size > m_valueSizeLimit) return E_FAIL;
        // The registry does not guarantee a terminator, so data whose last byte is not NUL is
        // refused. The memchr below then finds a NUL for every non-empty value.
        if (size > 0 && data[size - 1] != 0) return E_FAIL;
        const char* chars = reinterpret_cast<const char*>(data);
        const void* nul = size > 0 ? std::memchr(chars, 0, size) : nullptr;
        // The text ends at the first NUL: the 6 bytes "ab\0cd\0" give length 2. A value of 0 bytes
        // gives an empty BSTR and S_OK.
        const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - chars) : 0;
        return qarn::filterbase::AnsiToBstr(chars, static_cast<int>(length), text);
    }
    CATCH_RETURN()
}

HRESULT CQARNFilterSettingsRegistryIO::WriteValue(const char* valueName, BSTR text) {
    if (!valueName) return E_POINTER;
    // An empty text is not an error, but it does not clear the value either: what the registry
    // holds stays there.
    if (!text || SysStringLen(text) == 0 || text[0] == 0) return S_FALSE;
    try {
        qarn::unique_hkey key;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, m_keyPath.c_str(), 0, KEY_WRITE, key.put()) != ERROR_SUCCESS)
            return E_FAIL;
        auto ansi = qarn::filterbase::ToAnsi(text);
        if (!ansi) return E_FAIL;
        // The size includes the NUL, so "abc" is stored as 4 bytes. ReadValue refuses a value
        // stored without it.
        const DWORD bytes = static_cast<DWORD>(ansi->size() + 1);
        if (RegSetValueExA(key.get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(ansi->c_str()),
                           bytes) != ERROR_SUCCESS)
            return E_FAIL;
        return S_OK;
    }
    CATCH_RETURN()
}

HRESULT CQARNFilterSettingsRegistryIO::LoadSettings(CQARNSettingsOwner* owner) {
    if (!owner) return E_POINTER;
    try {
        // Set before the first section is read, so it also holds when loading ends early.
        // SaveSettings does nothing while the owner reports persistence as disabled.
        owner->SetPersistenceEnabled(true);
        std::vector<qarn::wstring> sections;
        if (owner->GetSettingsSections(sections) != S_OK || sections.empty()) {
            owner->OnSettingsLoadIncomplete();
            return S_OK;
        }
        for (const auto& section : sections) {
            const auto name = qarn::filterbase::ToAnsi(section.c_str());
            BSTR text = nullptr;
            auto freeText = qarn::scope_exit([&] { SysFreeString(text); });
            // A section name that cannot be converted is passed as null, which ReadValue answers
            // with E_POINTER. The first failing section ends the loop; sections applied before it
            // stay applied, and the result is still S_OK.
            if (ReadValue(name ? name->c_str() : nullptr, &text) != S_OK) {
                owner->OnSettingsLoadIncomplete();
                break;
            }
            if (FAILED(owner->GetSettingsInterface()->SetXMLSettings(text))) {
                owner->OnSettingsLoadIncomplete();
                break;
            }
        }
        return S_OK;
    }
    CATCH_RETURN()
}

HRESULT CQARNFilterSettingsRegistryIO::SaveSettings(CQARNSettingsOwner* owner) {
    if (!owner) return E_POINTER;
    try {
        if (!owner->IsPersistenceEnabled()) return S_OK;
        std::vector<qarn::wstring> sections;
        if (owner->GetSettingsSections(sections) != S_OK || sections.empty()) return S_OK;
        for (const auto& section : sections) {
            BSTR text = nullptr;
            auto freeText = qarn::scope_exit([&] { SysFreeString(text); });
            // A section without text is skipped and the next one is tried, whereas a failed write
            // below ends the loop. The caller gets S_OK in both cases.
            if (FAILED(owner->GetSettingsInterface()->GetXMLSettings(&text, section.c_str()))) continue;
            if (!text || SysStringLen(text) == 0) continue;
            const auto name = qarn::filterbase::ToAnsi(section.c_str());
            if (FAILED(WriteValue(name ? name->c_str() : nullptr, text))) break;
        }
        return S_OK;
    }
    CATCH_RETURN()
}

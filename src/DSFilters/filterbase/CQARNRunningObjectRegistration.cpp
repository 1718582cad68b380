/*
 * Publishes a filter graph in the COM running object table so that debugging tools can find it,
 * but only when a registry switch for this module is on. Register first withdraws any previous
 * entry, checks the switch, and then stores the table, the cookie and the flag together under
 * m_lock. Revoke uses these to remove the entry, and the destructor calls it as well.
 */
#include <filterbase/CQARNBaseFilterAbout.h>
#include <filterbase/CQARNRunningObjectRegistration.h>
#include <platform/result.h>
#include <platform/wtext.h>

#include <cstdint>

namespace {
constexpr DWORD kDebugSwitchOn = 0xFF;
}

CQARNRunningObjectRegistration::~CQARNRunningObjectRegistration() {
    (void)Revoke();
}

// The switch is the CUSTOM1 value of a key named after the module's file name, extension included.
// A missing key or value, or anything but four bytes equal to kDebugSwitchOn, counts as off.
bool CQARNRunningObjectRegistration::IsDebugSwitchOn(HMODULE module) {
    WCHAR path[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    // GetModuleFileNameW returns the buffer size when it had to cut the path, so n == MAX_PATH
    // means the file name may be incomplete.
    if (n == 0 || n >= MAX_PATH) return false;
    const WCHAR* fileName = path;
    for (const WCHAR* p = path; *p; ++p)
        if (*p == u'\\' || *p == u'/') fileName = p + 1;
    qarn::wstring keyPath = WSTR("SOFTWARE\\Microsoft\\DirectShow\\Debug\\");
    keyPath += fileName;
    qarn::unique_hkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, MAXIMUM_ALLOWED, key.put()) != ERROR_SUCCESS)
        return false;
    DWORD value = 0;
    DWORD size = sizeof(value);
    DWORD type = REG_NONE;
    if (RegQueryValueExW(key.get(), WSTR("CUSTOM1"), nullptr, &type, reinterpret_cast<BYTE*>(&value),
                         &size) != ERROR_SUCCESS)
        return false;
    return size == sizeof(value) && value == kDebugSwitchOn;
}

// Both numbers are in hexadecimal, padded to at least eight digits: a graph at 0x1A2B3C in process
// 4660 gives "FilterGraph 001a2b3c pid 00001234".
qarn::wstring CQARNRunningObjectRegistration::ItemName(IUnknown* graph, DWORD processId) {
    WCHAR name[256] = {};
    qarn::wformat(name, 256, WSTR("FilterGraph %08zx pid %08x"), reinterpret_cast<uintptr_t>(graph),
                  static_cast<unsigned>(processId));
    return name;
}

HRESULT CQARNRunningObjectRegistration::Register(IUnknown* graph) {
    try {
        (void)Revoke();
        if (!IsDebugSwitchOn(CQARNBaseFilterAbout::OwnModule())) return S_FALSE;
        if (!graph) return E_POINTER;
        qarn::com_ptr<IUnknown> unknown;
        // COM guarantees one fixed pointer per object only for IUnknown, so the name and the entry
        // are made from that pointer and not from the one passed in.
        RETURN_IF_FAILED(graph->QueryInterface(IID_IUnknown, unknown.put_void()));
        qarn::com_ptr<IRunningObjectTable> rot;
        if (FAILED(GetRunningObjectTable(0, rot.put()))) return E_FAIL;
        const qarn::wstring item = ItemName(unknown.get(), GetCurrentProcessId());
        qarn::com_ptr<IMoniker> moniker;
        RETURN_IF_FAILED(CreateItemMoniker(WSTR("!"), item.c_str(), moniker.put()));

        // Taken only now because Revoke, called at the top, takes the same lock itself.
        std::lock_guard guard(m_lock);
        DWORD cookie = 0;
        const HRESULT hr =
            rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, unknown.get(), moniker.get(), &cookie);
        if (FAILED(hr) || cookie == 0) {
            if (cookie != 0) (void)rot->Revoke(cookie);
            return FAILED(hr) ? hr : E_FAIL;
        }
        m_cookie = cookie;
        m_rot = std::move(rot);
        m_registered = true;
        return S_OK;
    }
    CATCH_RETURN()
}

HRESULT CQARNRunningObjectRegistration::Revoke() {
    std::lock_guard guard(m_lock);
    if (!m_registered) return S_FALSE;
    // The members below are reset whatever this returns, so a failed removal is reported once and
    // a second call returns S_FALSE.
    const HRESULT hr = m_rot ? m_rot->Revoke(m_cookie) : S_FALSE;
    m_registered = false;
    m_cookie = 0;
    m_rot = nullptr;
    return hr;
}

bool CQARNRunningObjectRegistration::IsRegistered() const {
    std::lock_guard guard(m_lock);
    return m_registered;
}

DWORD CQARNRunningObjectRegistration::GetCookie() const {
    std::lock_guard guard(m_lock);
    return m_cookie;
}

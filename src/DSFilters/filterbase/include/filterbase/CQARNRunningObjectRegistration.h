// The debugging registration of a filter graph in the running object table, as graph inspection
// tools look for it. It is made only when the module's DirectShow debug switch allows it.
#pragma once

#include <platform/com.h>
#include <platform/comptr.h>
#include <platform/windows.h>
#include <platform/wtext.h>

#include <mutex>

class CQARNRunningObjectRegistration {
public:
    CQARNRunningObjectRegistration() = default;
    ~CQARNRunningObjectRegistration();
    CQARNRunningObjectRegistration(const CQARNRunningObjectRegistration&) = delete;
    CQARNRunningObjectRegistration& operator=(const CQARNRunningObjectRegistration&) = delete;

    // Revokes any earlier registration, then registers the graph when the switch is on.
    // S_FALSE when the switch is off.
    HRESULT Register(IUnknown* graph);
    // The Revoke result, or S_FALSE when nothing is registered.
    HRESULT Revoke();

    bool IsRegistered() const;
    DWORD GetCookie() const;

    // True when HKLM\SOFTWARE\Microsoft\DirectShow\Debug\<module file name> has CUSTOM1 = 0xFF.
    static bool IsDebugSwitchOn(HMODULE module);
    // The item name under which a graph is registered.
    static qarn::wstring ItemName(IUnknown* graph, DWORD processId);

private:
    DWORD m_cookie = 0;
    qarn::com_ptr<IRunningObjectTable> m_rot;
    mutable std::mutex m_lock;
    bool m_registered = false;
};

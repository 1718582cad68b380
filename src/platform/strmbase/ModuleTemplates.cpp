// The entry helpers over the module's own table. Kept apart from ModuleEntry.cpp so that only a
// module that calls them has to define g_Templates.
#include <platform/handles.h>
#include <platform/module.h>
#include <strmbase/ModuleEntry.h>

HRESULT StrmbaseDllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    return ModuleGetClassObject(g_Templates, g_cTemplates, rclsid, riid, ppv);
}

HRESULT StrmbaseDllCanUnloadNow() {
    return ModuleCanUnloadNow();
}

void DllInitClasses(BOOL bLoading) {
    ModuleInitClasses(g_Templates, g_cTemplates, bLoading);
}

HRESULT AMovieDllRegisterServer2(BOOL bRegister) {
    WCHAR path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(g_hInst, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        const DWORD error = GetLastError();
        return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    return ModuleRegisterServer(g_Templates, g_cTemplates, path, bRegister);
}

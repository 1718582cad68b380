// A module whose DllMain refuses to be attached.
#include <platform/module.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) { return reason == DLL_PROCESS_ATTACH ? FALSE : TRUE; }
QARN_MODULE_ENTRY(DllMain);

// The module's instance handle, on its own so that property pages can use it without the
// factory table.
#include <strmbase/ModuleEntry.h>

HINSTANCE g_hInst = nullptr;

// What the probe module exports (plain C functions, found with GetProcAddress).
#pragma once

#include <platform/wintypes.h>

#if defined(_WIN32)
#define PROBE_EXPORT extern "C" __declspec(dllexport)
#else
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Told at DLL_PROCESS_DETACH whether the module's static objects were still alive.
typedef void (*ProbeDetachObserver)(BOOL statics_alive);

typedef LONG (*ProbeAttachCountProc)();
typedef HINSTANCE (*ProbeInstanceProc)();
typedef HMODULE (*ProbeSelfProc)();
typedef BOOL (*ProbeStaticsReadyProc)();
typedef DWORD (*ProbeOwnPathProc)(WCHAR* buffer, DWORD size);
typedef void (*ProbeSetObserverProc)(ProbeDetachObserver observer);

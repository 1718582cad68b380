// A module that records its DllMain calls.
#include <string>

#include <platform/module.h>

#include "module_probe.h"

namespace {
LONG g_attach_count = 0;
HINSTANCE g_instance = nullptr;
// Recorded during attach, because asking later could not tell whether the statics were ready at
// that moment.
BOOL g_statics_ready_at_attach = FALSE;
// Stays null until the test sets it, and detach then reports nothing. A callback is needed because
// the exports can no longer be called once the module is unloaded.
ProbeDetachObserver g_observer = nullptr;

// Dynamically initialised: DllMain must see it constructed, and still alive at detach.
struct Marker {
    std::string text = "constructed";
    ~Marker() { text.clear(); }
} g_marker;
}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        ++g_attach_count;
        g_instance = instance;
        // Comparing the text, not just an address, shows that the constructor of g_marker has
        // already run.
        g_statics_ready_at_attach = g_marker.text == "constructed";
    } else if (reason == DLL_PROCESS_DETACH && g_observer) {
        g_observer(g_marker.text == "constructed");
    }
    return TRUE;
}
QARN_MODULE_ENTRY(DllMain);

PROBE_EXPORT LONG ProbeAttachCount() { return g_attach_count; }
PROBE_EXPORT HINSTANCE ProbeInstance() { return g_instance; }
// Looks the module up through the address of this very function, which lies inside it, so no
// stored handle is involved.
PROBE_EXPORT HMODULE ProbeSelf() { return qarn::ModuleFromAddress(reinterpret_cast<const void*>(&ProbeSelf)); }
PROBE_EXPORT BOOL ProbeStaticsReady() { return g_statics_ready_at_attach; }
PROBE_EXPORT DWORD ProbeOwnPath(WCHAR* buffer, DWORD size) { return GetModuleFileNameW(ProbeSelf(), buffer, size); }
PROBE_EXPORT void ProbeSetObserver(ProbeDetachObserver observer) { g_observer = observer; }

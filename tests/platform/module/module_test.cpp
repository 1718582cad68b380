/*
 * Loads small probe modules from the executable's folder and checks loading, reference counting,
 * attach and detach, export lookup and path queries. The probe records what its DllMain saw, and
 * the tests read that through exported functions, while detach is reported through a callback into
 * this executable. Loaded modules are shared by the whole process, so each successful load needs
 * its own FreeLibrary or it would disturb the other tests.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <platform/module.h>
#include <platform/wtext.h>

#include "module_probe.h"

namespace qarn::test {
namespace {

wstring executable_path() {
    WCHAR buffer[1024];
    // A null module means the executable. The returned length leaves out the terminator, so it can
    // build the string directly.
    DWORD n = GetModuleFileNameW(nullptr, buffer, 1024);
    return wstring(buffer, n);
}

wstring beside_executable(const char* name) {
    wstring exe = executable_path();
    size_t slash = exe.find_last_of(WSTR("/\\"));
    // Keeps the separator itself. With no separator found, npos + 1 wraps to 0, the folder part is
    // empty and the bare name remains.
    return exe.substr(0, slash + 1) + from_utf8(name);
}

// F has to match the signature of the export, since a symbol looked up by name carries no type to
// check against. A missing export stays a null pointer.
template <typename F>
F proc(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

std::atomic<int> g_detaches{0};
std::atomic<int> g_detaches_with_statics{0};
// Runs inside FreeLibrary, called from the probe's DllMain. Two counters are kept so a detach that
// came too late can be told from one that did not come at all.
void on_detach(BOOL statics_alive) {
    ++g_detaches;
    if (statics_alive) ++g_detaches_with_statics;
}

TEST(Modules, AttachOnceDetachAtLastFreeWithItsOwnHandle) {
    const wstring path = beside_executable(PROBE_MODULE);
    // The module must not be loaded yet, or the attach count and the final unload below would mean
    // nothing.
    ASSERT_EQ(GetModuleHandleW(path.c_str()), nullptr);

    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    auto attach_count = proc<ProbeAttachCountProc>(module, "ProbeAttachCount");
    auto instance = proc<ProbeInstanceProc>(module, "ProbeInstance");
    auto self = proc<ProbeSelfProc>(module, "ProbeSelf");
    auto statics_ready = proc<ProbeStaticsReadyProc>(module, "ProbeStaticsReady");
    auto own_path = proc<ProbeOwnPathProc>(module, "ProbeOwnPath");
    auto set_observer = proc<ProbeSetObserverProc>(module, "ProbeSetObserver");
    // Every pointer is called further down, so a missing export has to stop the test here.
    ASSERT_TRUE(attach_count && instance && self && statics_ready && own_path && set_observer);

    EXPECT_EQ(attach_count(), 1);
    EXPECT_EQ(instance(), module);  // DllMain's instance is the module handle
    EXPECT_EQ(self(), module);      // and so is the handle found from an address inside it
    EXPECT_TRUE(statics_ready());
    EXPECT_EQ(GetModuleHandleW(path.c_str()), module);

    WCHAR buffer[1024];
    DWORD n = own_path(buffer, 1024);
    EXPECT_EQ(wstring(buffer, n), path);
    n = GetModuleFileNameW(module, buffer, 1024);
    EXPECT_EQ(wstring(buffer, n), path);

    g_detaches = 0;
    g_detaches_with_statics = 0;
    // The callback lives in the executable, so it can still be called while the probe is being
    // unloaded.
    set_observer(&on_detach);

    HMODULE again = LoadLibraryW(path.c_str());
    EXPECT_EQ(again, module);
    EXPECT_EQ(attach_count(), 1);  // a second load only counts
    ASSERT_TRUE(FreeLibrary(again));
    // Two loads and one free leave one reference, so the module must stay loaded without a detach.
    EXPECT_EQ(g_detaches.load(), 0);
    EXPECT_EQ(GetModuleHandleW(path.c_str()), module);

    // Drops the last reference. The function pointers fetched above point into the unloaded module
    // from here on and must not be called.
    ASSERT_TRUE(FreeLibrary(module));
    EXPECT_EQ(g_detaches.load(), 1);
    EXPECT_EQ(g_detaches_with_statics.load(), 1);  // detach ran before the statics went
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(Modules, RefusedAttachFailsTheLoad) {
    const wstring path = beside_executable(REFUSING_MODULE);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(path.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    // A refused module must not stay registered as loaded.
    EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
}

TEST(Modules, LoadFailuresReportWhy) {
    struct Case {
        const char* name;
        wstring path;
        DWORD error;
    } cases[] = {
        {"missing file", beside_executable("no_such_module_here.dll"), ERROR_MOD_NOT_FOUND},
        {"not a module", from_utf8(NOT_A_MODULE), ERROR_BAD_EXE_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(c.path.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST(Modules, MissingExportIsProcNotFound) {
    HMODULE module = LoadLibraryW(beside_executable(PROBE_MODULE).c_str());
    ASSERT_NE(module, nullptr);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // A successful lookup afterwards shows that the failed one left the module usable.
    EXPECT_NE(GetProcAddress(module, "ProbeAttachCount"), nullptr);
    FreeLibrary(module);
}

TEST(Modules, LoadLibraryAFindsTheSameModule) {
    const wstring path = beside_executable(PROBE_MODULE);
    HMODULE wide = LoadLibraryW(path.c_str());
    HMODULE narrow = LoadLibraryA(to_utf8(path).c_str());
    EXPECT_NE(wide, nullptr);
    EXPECT_EQ(narrow, wide);
    // Both calls returned the same handle but counted separately, so it is freed twice.
    FreeLibrary(narrow);
    FreeLibrary(wide);
}

TEST(Modules, ExecutableHandleAndPath) {
    HMODULE exe = GetModuleHandleW(nullptr);
    ASSERT_NE(exe, nullptr);
    // The function is compiled into this program, so its address must lead back to the
    // executable's own handle.
    EXPECT_EQ(qarn::ModuleFromAddress(reinterpret_cast<const void*>(&executable_path)), exe);

    const wstring path = executable_path();
    const wstring name = from_utf8("platform_module_test");
    ASSERT_GT(path.size(), name.size());
    EXPECT_NE(path.find(name), wstring::npos);
    WCHAR buffer[1024];
    DWORD n = GetModuleFileNameW(exe, buffer, 1024);  // the handle and null agree
    EXPECT_EQ(wstring(buffer, n), path);

    char narrow[1024];
    DWORD m = GetModuleFileNameA(nullptr, narrow, sizeof narrow);
    EXPECT_EQ(std::string(narrow, m), to_utf8(path));
}

TEST(Modules, ShortBufferGetsATerminatedTruncatedPath) {
    const wstring path = executable_path();
    WCHAR buffer[6];
    for (int i = 0; i < 6; ++i) buffer[i] = WSTR('#');
    SetLastError(0);
    // The size passed is 5 although the array holds 6, which leaves the last element as a guard.
    // On truncation the result is the size passed in, not the length of the full path.
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 5), 5u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // Only four characters are compared, because the fifth is either a terminator or a path
    // character depending on the platform.
    EXPECT_EQ(wstring(buffer, 4), path.substr(0, 4));
    EXPECT_EQ(buffer[5], WSTR('#'));
#if !defined(_WIN32)
    // Windows since Vista terminates the cut path; Wine keeps the older unterminated form.
    EXPECT_EQ(buffer[4], 0);
#endif

    // The same check for the narrow form: size 3 leaves index 3 as the guard, and index 2 takes
    // the terminator.
    char narrow[6] = "#####";
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(nullptr, narrow, 3), 3u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(narrow[3], '#');
#if !defined(_WIN32)
    EXPECT_EQ(narrow[2], 0);
#endif
}

}  // namespace
}  // namespace qarn::test

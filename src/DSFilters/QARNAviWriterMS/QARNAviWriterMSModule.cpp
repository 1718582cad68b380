// The COM server: the factory template table, the filter's registration data, the entry points
// and the module's initialisation.
#include "QARNAviWriterMSModule.h"

#include <QARNAviWriterMS/qarn_avi_writer.h>
#include <filterbase/CQARNFilterAboutPropertyPage.h>
#include <filterbase/CQARNPropertyPageLoader.h>
#include <platform/com.h>
#include <platform/dshow.h>
#include <platform/windows.h>
#include <strmbase/FilterSetup.h>
#include <strmbase/ModuleEntry.h>

#include <cstring>
#include <mutex>

#include "QARNAviWriterMS.h"

namespace {
// The subtype the registration record names for both of its media types.
// {E436EB8E-524F-11CE-9F53-0020AF0BA770}
constexpr GUID kRegisteredSubtype = {
    0xE436EB8E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {
    {&MEDIATYPE_Audio, &kRegisteredSubtype},
    {&MEDIATYPE_Video, &kRegisteredSubtype},
};

WCHAR kInputPinName[] = WSTR("Input");

const AMOVIESETUP_PIN kInputPins[] = {
    {kInputPinName, TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, kInputTypes},
};

const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_QARNAviWriterMS, WSTR(QARN_AVI_WRITER_NAME),
                                         QARN_AVI_WRITER_MERIT, 1, kInputPins};

std::once_flag g_memoryRoutinesOnce;
QARNMemoryRoutines g_memoryRoutines = {&std::memcpy, &std::memset};
}  // namespace

const QARNMemoryRoutines& QARNGetMemoryRoutines() noexcept {
    return g_memoryRoutines;
}

// Called for every table entry at load and unload; the first call of the process chooses the
// memory routines the module uses. The standard library's are already tuned for the processor.
void CALLBACK QARNAviWriterMSModuleInit(BOOL /*loading*/, const CLSID* /*clsid*/) {
    std::call_once(g_memoryRoutinesOnce, [] { g_memoryRoutines = {&std::memcpy, &std::memset}; });
}

CFactoryTemplate g_Templates[] = {
    {WSTR(QARN_AVI_WRITER_NAME), &CLSID_QARNAviWriterMS, &QARNAviWriterMS::CreateInstance,
     &QARNAviWriterMSModuleInit, &kFilterSetup},
    {WSTR(QARN_AVI_WRITER_PAGE_NAME), &CLSID_QARNAviWriterMSPropertyPage,
     &CQARNFilterAboutPropertyPage::CreateInstance, &QARNAviWriterMSModuleInit, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return StrmbaseDllGetClassObject(clsid, iid, out);
}

STDAPI DllCanUnloadNow() {
    return StrmbaseDllCanUnloadNow();
}

STDAPI DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}

STDAPI DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            g_hInst = instance;
            DllInitClasses(TRUE);
            break;
        case DLL_PROCESS_DETACH:
            DllInitClasses(FALSE);
            CQARNPropertyPageLoader::FreePageTable();
            break;
        default:
            break;
    }
    return TRUE;
}
QARN_MODULE_ENTRY(DllMain);

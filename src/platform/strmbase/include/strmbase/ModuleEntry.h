// The module entry points over a factory template table: class objects, unloading, the templates'
// init routines and registration of the COM classes and filters.
//
// A module defines its table as g_Templates/g_cTemplates and sets g_hInst when it loads; its
// exports then forward to the Dll* helpers below. The table-taking forms serve tests and modules
// with more than one table.
#pragma once

#include <platform/com.h>
#include <strmbase/CFactoryTemplate.h>

extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;
extern HINSTANCE g_hInst;

// DllGetClassObject: a CClassFactory for the entry of rclsid; riid must be IUnknown or
// IClassFactory (E_NOINTERFACE); CLASS_E_CLASSNOTAVAILABLE for a CLSID not in the table.
HRESULT ModuleGetClassObject(const CFactoryTemplate* templates, int count, REFCLSID rclsid, REFIID riid,
                             void** ppv);
// DllCanUnloadNow: S_OK when no object of the module is alive and no LockServer is held.
HRESULT ModuleCanUnloadNow();
// Calls each entry's init routine.
void ModuleInitClasses(const CFactoryTemplate* templates, int count, BOOL bLoading);
// Registers every entry as an in-process server of modulePath (ThreadingModel "Both") and every
// entry with setup data as a filter (IFilterMapper2, else IFilterMapper), replacing an earlier
// registration; a mapper's ERROR_FILE_NOT_FOUND counts as success. Unregistering removes the
// filters, then, only when that succeeded, the class keys. COM is initialised for the mapper's
// work, and CoFreeUnusedLibraries runs once the mapper is released.
HRESULT ModuleRegisterServer(const CFactoryTemplate* templates, int count, LPCWSTR modulePath,
                             BOOL bRegister);

// The same over g_Templates; AMovieDllRegisterServer2 finds the path of g_hInst.
HRESULT StrmbaseDllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
HRESULT StrmbaseDllCanUnloadNow();
void DllInitClasses(BOOL bLoading);
HRESULT AMovieDllRegisterServer2(BOOL bRegister);

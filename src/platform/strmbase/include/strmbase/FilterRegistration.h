// Registration of COM servers and DirectShow filters.
#pragma once

#include <platform/dshow.h>
#include <strmbase/FilterSetup.h>

// HKEY_CLASSES_ROOT\CLSID\{clsid} = description, with InprocServer32 = module path and its
// ThreadingModel.
HRESULT AMovieSetupRegisterServer(CLSID clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                                  LPCWSTR szThreadingModel = WSTR("Both"),
                                  LPCWSTR szServerType = WSTR("InprocServer32"));
// Removes the class key; a key that is not there is not an error.
HRESULT AMovieSetupUnregisterServer(CLSID clsServer);

// Registers (or unregisters) a filter in the DirectShow filter category through IFilterMapper2;
// a registration first removes the earlier one.
HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* psetupdata, IFilterMapper2* pIFM2,
                                   BOOL bRegister);
// The same through the older IFilterMapper: the filter, each pin and each pin type.
HRESULT AMovieSetupRegisterFilter(const AMOVIESETUP_FILTER* psetupdata, IFilterMapper* pIFM, BOOL bRegister);

// Creates CLSID_FilterMapper2, else CLSID_FilterMapper, and registers or unregisters the filter.
HRESULT RegisterFilterSetup(const AMOVIESETUP_FILTER* psetupdata, BOOL bRegister);

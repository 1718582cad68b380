// Classes that our Linux layer serves itself, before the registry is asked (Linux only: on Windows
// the system serves its own classes).
#pragma once

#include <platform/com.h>

#if !defined(_WIN32)
namespace qarn::posix {

// Creates an instance of a built-in class, as IClassFactory::CreateInstance would: returns
// CLASS_E_NOAGGREGATION for an outer object it cannot aggregate, E_NOINTERFACE (and *ppv null)
// for an interface it does not have.
using BuiltinClassFactory = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

// Adds (or replaces) a class. CoCreateInstance and CoGetClassObject find it for every in-process
// context. Thread-safe; may be called from a static initialiser of a shared library.
void RegisterBuiltinClass(REFCLSID clsid, BuiltinClassFactory factory);

// Removes a class; true when it was there.
bool UnregisterBuiltinClass(REFCLSID clsid);

}  // namespace qarn::posix
#endif

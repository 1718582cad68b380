// What COM reads from the registry.
#pragma once

#include <optional>

#include <platform/com.h>
#include <platform/wtext.h>

namespace qarn::posix {

// The default value of HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 (environment references of
// an expandable value expanded), or nothing when the class is not registered.
std::optional<wstring> find_inproc_server(REFCLSID clsid);

// The default value of HKEY_CLASSES_ROOT\<progid>\CLSID, or nothing.
std::optional<wstring> find_progid_clsid(LPCOLESTR progid);

}  // namespace qarn::posix

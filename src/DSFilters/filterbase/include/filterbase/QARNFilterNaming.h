// The name a filter reports in FILTER_INFO: its display or graph name with its version.
#pragma once

#include <platform/wintypes.h>
#include <platform/wtext.h>

namespace qarn::filterbase {

// given: the name the graph gave (null: none). See the rules in the implementation.
qarn::wstring ComposeFilterName(LPCWSTR given, LPCWSTR displayName, LPCWSTR versionText);

// Copies name into a FILTER_INFO name buffer of capacity characters, cutting it if needed.
void CopyFilterName(WCHAR* target, size_t capacity, LPCWSTR name) noexcept;

}  // namespace qarn::filterbase

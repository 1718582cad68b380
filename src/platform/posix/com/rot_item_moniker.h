// Item monikers: a delimiter and an item name; two are equal when their names are equal ignoring
// case.
#pragma once

#include <platform/com.h>

namespace qarn::posix {
// True when the moniker is one of our item monikers (then *item receives its name, no copy).
bool item_moniker_name(IMoniker* moniker, const WCHAR** item) noexcept;
}  // namespace qarn::posix

// Finding the resource tables of a module on Linux.
#pragma once

#include <platform/resources.h>

namespace qarn::posix::resources {

// The tables registered for a module or exported by it (QarnResources); null when it has none or
// the handle is not a loaded module. A null module is the executable.
const qarn::resources::ModuleResources* find(HINSTANCE module);

const qarn::resources::DialogTemplate* find_dialog(HINSTANCE module, UINT id);

}  // namespace qarn::posix::resources

// Serves the runtime classes through CoCreateInstance as soon as this library is loaded.
#include <platform/com_builtin.h>
#include <platform/dshow.h>

#include "CFilterGraph.h"
#include "CFilterMapper2.h"
#include "CSystemClock.h"
#include "MemoryAllocator.h"

namespace qarn::posix::dshow {
namespace {

struct Registration {
    Registration() {
        RegisterBuiltinClass(CLSID_FilterGraph, &CFilterGraph::Create);
        RegisterBuiltinClass(CLSID_FilterMapper2, &CFilterMapper2::Create);
        RegisterBuiltinClass(CLSID_SystemClock, &CSystemClock::Create);
        RegisterBuiltinClass(CLSID_MemoryAllocator, &CreateMemoryAllocator);
    }
};

const Registration registration;

}  // namespace
}  // namespace qarn::posix::dshow

// Programs name this to be sure the library is loaded (and its classes registered).
extern "C" int qarn_dshow_runtime_loaded() { return 1; }

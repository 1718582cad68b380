// Serves the runtime classes through CoCreateInstance as soon as this library is loaded.
#include <platform/com_builtin.h>
#include <platform/dshow.h>
#include <strmbase/CMemAllocator.h>

#include "CFilterGraph.h"
#include "CFilterMapper2.h"
#include "CSystemClock.h"

namespace qarn::posix::dshow {
namespace {

struct Registration {
    Registration() {
        RegisterBuiltinClass(CLSID_FilterGraph, &CFilterGraph::Create);
        // Without window messages here, the variant without a worker thread is the same graph.
        RegisterBuiltinClass(CLSID_FilterGraphNoThread, &CFilterGraph::Create);
        RegisterBuiltinClass(CLSID_FilterMapper2, &CFilterMapper2::Create);
        RegisterBuiltinClass(CLSID_SystemClock, &CSystemClock::Create);
        // The base classes' allocator, as the system ships its own.
        RegisterBuiltinClass(CLSID_MemoryAllocator, &::CreateMemAllocatorInstance);
    }
};

const Registration registration;

}  // namespace
}  // namespace qarn::posix::dshow

// Programs name this to be sure the library is loaded (and its classes registered).
extern "C" int qarn_dshow_runtime_loaded() {
    return 1;
}

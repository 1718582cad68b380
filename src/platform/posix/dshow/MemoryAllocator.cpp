#include "MemoryAllocator.h"

namespace qarn::posix::dshow {

HRESULT CreateMemoryAllocator(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    (void)outer;
    (void)riid;
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace qarn::posix::dshow

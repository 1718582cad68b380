// CLSID_MemoryAllocator: the base classes' memory allocator, served as a COM class.
#pragma once

#include <platform/unknwn.h>

namespace qarn::posix::dshow {

HRESULT CreateMemoryAllocator(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace qarn::posix::dshow

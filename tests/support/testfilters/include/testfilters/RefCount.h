// Reference counting checks for tests.
#pragma once

#include <platform/unknwn.h>

namespace qarn::testfilters {

// The object's current count, read through an AddRef/Release pair.
inline ULONG RefCountOf(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

// Test filter objects alive in this process (filters and their enumerators); zero when every
// reference handed out has been released.
long LiveObjects();

}  // namespace qarn::testfilters

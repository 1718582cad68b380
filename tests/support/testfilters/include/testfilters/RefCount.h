// Reference counting checks for tests.
#pragma once

#include <platform/unknwn.h>

namespace qarn::testfilters {

// The object's current count, read through an AddRef/Release pair.
inline ULONG RefCountOf(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

// Test filters alive in this process; zero when every
// reference handed out has been released.
long LiveObjects();

}  // namespace qarn::testfilters

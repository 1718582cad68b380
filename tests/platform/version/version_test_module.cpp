// A module with a version resource: on Windows from version_test_module.rc, on Linux the exported
// block built from the same values.
#include "version_test_description.h"

QARN_MODULE_VERSION_INFO(version_test_description())

extern "C" int version_test_module_anchor() {
    return 1;
}

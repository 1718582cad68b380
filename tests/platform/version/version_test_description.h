// The test module's version as our builder takes it, from the same macros as its resource script.
#pragma once

#include <platform/version_block.h>

#include "version_test_values.h"

inline qarn::version::Description version_test_description() {
    qarn::version::Description d;
    d.file_version = {QTEST_VERSION};
    d.product_version = {QTEST_PRODUCT_VERSION};
    d.file_type = VFT_DLL;
    d.strings = {{WSTR("CompanyName"), WSTR(QTEST_COMPANY)},
                 {WSTR("FileDescription"), WSTR(QTEST_DESCRIPTION)},
                 {WSTR("FileVersion"), WSTR(QTEST_VERSION_TEXT)},
                 {WSTR("LegalCopyright"), WSTR(QTEST_COPYRIGHT)}};
    return d;
}

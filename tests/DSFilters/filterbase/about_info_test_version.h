// The version resource of the About information test program, for its .rc script and its C++.
#pragma once

#define ABOUT_TEST_FILE_VERSION 1, 2, 3, 4
#define ABOUT_TEST_PRODUCT_VERSION 5, 6, 7, 65535
#define ABOUT_TEST_PRODUCT_NAME "About test"
#define ABOUT_TEST_PRODUCT_VERSION_TEXT "5.6.7 beta"
#define ABOUT_TEST_SPECIAL_BUILD "nightly"

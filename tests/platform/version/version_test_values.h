// The test module's version, written once for its resource script and for its C++ (plain macros
// only: the resource compiler reads this file too).
#pragma once

#define QTEST_VERSION 1, 2, 3, 4
#define QTEST_PRODUCT_VERSION 5, 6, 7, 8
#define QTEST_VERSION_TEXT "1.2.3.4"
#define QTEST_COMPANY "Qarn Test Company"
#define QTEST_DESCRIPTION "Version resource test module"
#define QTEST_COPYRIGHT "(c) nobody"

// Resource numbers of the dialog tests, shared by the resource script and the C++ tables.
#pragma once

#define IDS_TITLE 101
#define IDS_SECOND 102
#define IDD_ABOUT 105
#define IDD_FORM 106
#define IDC_TEXT 1002
#define IDC_LABEL 1010
#define IDC_NAME 1011
#define IDC_CHECK 1012
#define IDC_NUMBER 1013

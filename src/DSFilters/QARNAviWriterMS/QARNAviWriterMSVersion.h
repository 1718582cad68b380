// The module's version and the texts of its version resource, shared by the Windows resource
// script and the Linux version block.
#pragma once

#define QARN_AVIWRITER_VERSION_MAJOR 2
#define QARN_AVIWRITER_VERSION_MINOR 3
#define QARN_AVIWRITER_VERSION_BUILD 9
#define QARN_AVIWRITER_VERSION_REVISION 721
#define QARN_AVIWRITER_VERSION_TEXT "2, 3, 9, 721"

#define QARN_AVIWRITER_PRODUCT_NAME "QARNAviWriterMS"
#define QARN_AVIWRITER_ORIGINAL_FILENAME "QARNAviWriterMS.ax"
#define QARN_AVIWRITER_COMPANY_NAME "QARN Media Software"
#define QARN_AVIWRITER_LEGAL_COPYRIGHT "Copyright (C) 2026 QARN Media Software. All rights reserved."
#define QARN_AVIWRITER_COMMENTS "Updates and support: https://www.qarn.example/"

// The string table and its translation: German (0x0407), UTF-16 (1200).
#define QARN_AVIWRITER_LANGUAGE 0x0407
#define QARN_AVIWRITER_CODEPAGE 1200

// Resources of the About page.
#define IDD_QARN_ABOUT_PAGE 105
#define IDS_QARN_ABOUT_TITLE 101
#define IDC_QARN_ABOUT_TEXT 1002

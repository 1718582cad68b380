// Linux only: what the Windows build keeps in the module's resources (QARNAviWriterMS.rc), the
// version block and the About page's dialog template and title string.
#include <platform/version_block.h>
#include <platform/windows.h>

#include "QARNAviWriterMSVersion.h"

// The extra parentheses around the lambda keep the commas in its body from being taken as
// separators of macro arguments.
QARN_MODULE_VERSION_INFO(([] {
    qarn::version::Description d;
    // The four numbers and the version text below come from separate macros, so a version change
    // has to touch both.
    d.file_version = {QARN_AVIWRITER_VERSION_MAJOR, QARN_AVIWRITER_VERSION_MINOR,
                      QARN_AVIWRITER_VERSION_BUILD, QARN_AVIWRITER_VERSION_REVISION};
    d.product_version = d.file_version;
    d.file_os = VOS__WINDOWS32;
    d.file_type = VFT_DLL;
    d.language = QARN_AVIWRITER_LANGUAGE;
    d.code_page = QARN_AVIWRITER_CODEPAGE;
    d.strings = {
        {WSTR("Comments"), WSTR(QARN_AVIWRITER_COMMENTS)},
        {WSTR("CompanyName"), WSTR(QARN_AVIWRITER_COMPANY_NAME)},
        {WSTR("FileDescription"), WSTR(QARN_AVIWRITER_PRODUCT_NAME)},
        {WSTR("FileVersion"), WSTR(QARN_AVIWRITER_VERSION_TEXT)},
        {WSTR("InternalName"), WSTR(QARN_AVIWRITER_PRODUCT_NAME)},
        {WSTR("LegalCopyright"), WSTR(QARN_AVIWRITER_LEGAL_COPYRIGHT)},
        {WSTR("OriginalFilename"), WSTR(QARN_AVIWRITER_ORIGINAL_FILENAME)},
        {WSTR("ProductName"), WSTR(QARN_AVIWRITER_PRODUCT_NAME)},
        {WSTR("ProductVersion"), WSTR(QARN_AVIWRITER_VERSION_TEXT)},
    };
    return d;
}()));

namespace {
constexpr qarn::resources::StringEntry kStrings[] = {
    {IDS_QARN_ABOUT_TITLE, WSTR("About")},
};

// The edit box leaves a margin of 7 dialog units on every side of the 250 by 110 page: 7 + 236 =
// 243 and 7 + 96 = 103.
constexpr qarn::resources::DialogControl kAboutControls[] = {
    {IDC_QARN_ABOUT_TEXT, WSTR("EDIT"), WSTR(""),
     WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL |
         ES_AUTOHSCROLL | WS_VSCROLL | WS_HSCROLL,
     0, 7, 7, 236, 96},
};

// The closing 1 is the number of entries in kAboutControls and has to grow with that array.
constexpr qarn::resources::DialogTemplate kDialogs[] = {
    {IDD_QARN_ABOUT_PAGE, DS_SETFONT | WS_CHILD, 0, 0, 0, 250, 110, WSTR(""), WSTR("Courier New"), 10,
     kAboutControls, 1},
};
}  // namespace

// Uses the same language as the version block.
QARN_MODULE_RESOURCES(QARN_AVIWRITER_LANGUAGE, kStrings, kDialogs);

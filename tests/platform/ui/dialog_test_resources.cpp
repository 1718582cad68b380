// The dialog tests' resources on Linux, exported by the test program as a module exports its own;
// the same as dialog_test.rc, with the styles the resource compiler would add spelled out.
#include "dialog_test_resources.h"

#include <platform/dialogs.h>
#include <platform/resources.h>

#if !defined(_WIN32)
namespace {

constexpr DWORD kEditText = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP;

constexpr qarn::resources::StringEntry kStrings[] = {
    {IDS_TITLE, WSTR("About")},
    {IDS_SECOND, WSTR("Second string")},
};

constexpr qarn::resources::DialogControl kAboutControls[] = {
    {IDC_TEXT, WSTR("EDIT"), WSTR(""),
     kEditText | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL | WS_HSCROLL, 0, 7,
     7, 236, 96},
};

constexpr qarn::resources::DialogControl kFormControls[] = {
    {IDC_LABEL, WSTR("STATIC"), WSTR("Name:"), WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT, 0, 7, 7, 40, 10},
    {IDC_NAME, WSTR("EDIT"), WSTR(""), kEditText | ES_AUTOHSCROLL, 0, 50, 7, 100, 12},
    {IDC_CHECK, WSTR("BUTTON"), WSTR("Enabled"), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 7,
     25, 60, 10},
    {IDC_NUMBER, WSTR("EDIT"), WSTR(""), kEditText | ES_NUMBER, 0, 50, 40, 40, 12},
};

constexpr qarn::resources::DialogTemplate kDialogs[] = {
    {IDD_ABOUT, DS_SETFONT | WS_CHILD, 0, 0, 0, 250, 110, WSTR(""), WSTR("Courier New"), 10, kAboutControls,
     1},
    {IDD_FORM, DS_SETFONT | WS_CHILD, 0, 0, 0, 200, 80, WSTR(""), WSTR("MS Shell Dlg"), 8, kFormControls, 4},
};

}  // namespace

QARN_MODULE_RESOURCES(0x0407, kStrings, kDialogs);
#endif

// String and dialog resources of a module.
//
// On Windows they come from the module's resource script. On Linux a module describes them with
// the tables below and exports them once, in one of its sources, at namespace scope:
//
//     constexpr qarn::resources::StringEntry kStrings[] = {{101, WSTR("About")}};
//     constexpr qarn::resources::DialogControl kAboutControls[] = {
//         {1002, WSTR("EDIT"), WSTR(""), WS_CHILD | WS_VISIBLE | WS_BORDER | ES_MULTILINE, 0, 7, 7, 236,
//         96}};
//     constexpr qarn::resources::DialogTemplate kDialogs[] = {
//         {105, WS_CHILD | DS_SETFONT, 0, 0, 0, 250, 110, WSTR(""), WSTR("Courier New"), 10,
//          kAboutControls, 1}};
//     QARN_MODULE_RESOURCES(0x0407, kStrings, kDialogs);
//
// which exports `extern "C" const qarn::resources::ModuleResources* QarnResources()`; LoadStringW
// and CreateDialogParamW find it with dlsym on the module's handle (null: the executable, which
// then needs to export its symbols). A program can also hand its tables over at run time with
// qarn::resources::RegisterModuleResources. On Windows the macro expands to nothing.
// Control styles are taken as given: a template says WS_CHILD | WS_VISIBLE itself, as the
// resource compiler's defaults would.
#pragma once

#include <platform/wintypes.h>

#include <cstddef>

namespace qarn::resources {

struct StringEntry {
    UINT id;
    const WCHAR* text;
};

struct DialogControl {
    WORD id;
    const WCHAR* class_name;  // "EDIT", "STATIC", "BUTTON", "LISTBOX", "COMBOBOX"
    const WCHAR* text;
    DWORD style;
    DWORD ex_style;
    short x, y, cx, cy;  // dialog units
};

struct DialogTemplate {
    WORD id;
    DWORD style;
    DWORD ex_style;
    short x, y, cx, cy;  // dialog units
    const WCHAR* title;
    const WCHAR* font;  // null: the system font
    WORD point_size;
    const DialogControl* controls;
    size_t control_count;
};

struct ModuleResources {
    LANGID language;
    const StringEntry* strings;
    size_t string_count;
    const DialogTemplate* dialogs;
    size_t dialog_count;
};

}  // namespace qarn::resources

#if defined(_WIN32)
#define QARN_MODULE_RESOURCES(language, strings, dialogs) static_assert(true, "")
#else

#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_VERSION MAKEINTRESOURCEW(16)

extern "C" {
// cchBufferMax 0: *(const WCHAR**)lpBuffer receives a read-only pointer to the string itself.
int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);
}
#define LoadString LoadStringW

namespace qarn::resources {
// Resources of a module that does not export QarnResources (or of the executable); the tables
// must outlive their use. Null removes the registration.
void RegisterModuleResources(HINSTANCE module, const ModuleResources* resources);
}  // namespace qarn::resources

#define QARN_MODULE_RESOURCES(language, strings, dialogs)                                       \
    extern "C" __attribute__((visibility("default"))) const ::qarn::resources::ModuleResources* \
    QarnResources() {                                                                           \
        static const ::qarn::resources::ModuleResources table = {                               \
            (language), (strings), sizeof(strings) / sizeof((strings)[0]), (dialogs),           \
            sizeof(dialogs) / sizeof((dialogs)[0])};                                            \
        return &table;                                                                          \
    }                                                                                           \
    static_assert(true, "")

#endif  // _WIN32

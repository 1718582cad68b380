// String resources and dialogs from templates, as a property page uses them. The same program runs
// under Wine against the real window manager, with its templates from dialog_test.rc.
#include <gtest/gtest.h>
#include <platform/dialogs.h>
#include <platform/resources.h>
#include <platform/windows.h>
#include <platform/wtext.h>

#include <string>
#include <vector>

#include "dialog_test_resources.h"

namespace {

// A null name yields the module of the running program, where the test resources are linked in.
HINSTANCE instance() {
    return GetModuleHandleW(nullptr);
}

std::string narrow(const WCHAR* s) {
    return qarn::to_utf8(qarn::wstring_view(s, qarn::wlen(s)));
}

// Converts by the returned length, which leaves out the terminator. A failed call returns 0 and
// gives an empty string, and text beyond 511 characters would be cut.
std::string window_text(HWND h) {
    WCHAR buffer[512];
    const int n = GetWindowTextW(h, buffer, 512);
    return qarn::to_utf8(qarn::wstring_view(buffer, static_cast<size_t>(n)));
}

// What a dialog procedure saw; reached through DWLP_USER as property pages keep their object.
struct Recorder {
    int init_calls = 0;
    LPARAM init_param = 0;
    HWND init_focus = nullptr;
    int destroy_calls = 0;
    std::vector<std::pair<int, int>> commands;  // (control id, notification code)

    // Adds up the comparison results as 0 or 1, so the answer is how often this control sent
    // exactly this notification.
    int count(int id, int code) const {
        int n = 0;
        for (const auto& c : commands) n += c.first == id && c.second == code;
        return n;
    }
};

// The creation parameter carries the Recorder. WM_INITDIALOG stores it in the dialog's user slot,
// and later messages fetch it from there, so the Recorder must live until the dialog is destroyed.
INT_PTR CALLBACK record_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
        auto* r = reinterpret_cast<Recorder*>(lparam);
        SetWindowLongPtrW(dialog, DWLP_USER, lparam);
        ++r->init_calls;
        r->init_param = lparam;
        r->init_focus = reinterpret_cast<HWND>(wparam);
        // TRUE lets the dialog manager set the focus to the control it passed in wparam.
        return TRUE;
    }
    auto* r = reinterpret_cast<Recorder*>(GetWindowLongPtrW(dialog, DWLP_USER));
    // Messages can arrive before WM_INITDIALOG has filled the slot, and these have no Recorder to
    // write to.
    if (!r) return FALSE;
    if (message == WM_COMMAND) r->commands.emplace_back(LOWORD(wparam), HIWORD(wparam));
    if (message == WM_DESTROY) ++r->destroy_calls;
    // FALSE leaves the message to the default dialog handling, so recording does not change how
    // the dialog behaves.
    return FALSE;
}

// A top-level window for the dialogs to live in, as a property frame would be.
class Frame {
public:
    // The predefined STATIC class saves registering one. The style lacks WS_VISIBLE, so the frame
    // starts hidden, which the visibility test depends on.
    Frame()
        : h_(CreateWindowExW(0, WSTR("STATIC"), WSTR("frame"), WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr,
                             nullptr, instance(), nullptr)) {}
    ~Frame() {
        // The handle is checked first because the window may already be gone by the time the guard
        // ends.
        if (IsWindow(h_)) DestroyWindow(h_);
    }
    HWND get() const { return h_; }

private:
    HWND h_;
};

TEST(StringResources, CopiesTruncatesAndLendsAPointer) {
    WCHAR buffer[32];
    EXPECT_EQ(LoadStringW(instance(), IDS_TITLE, buffer, 32), 5);
    EXPECT_EQ(narrow(buffer), "About");

    EXPECT_EQ(LoadStringW(instance(), IDS_SECOND, buffer, 4), 3);  // room for three and the terminator
    EXPECT_EQ(narrow(buffer), "Sec");

    // Without a buffer size, a read-only pointer to the resource's own text (not terminated on Windows).
    const WCHAR* direct = nullptr;
    // With a size of zero the buffer argument is taken as the address of a pointer, hence the cast
    // of &direct. The returned length is needed to read the text, as a terminator cannot be relied
    // on.
    const int length = LoadStringW(instance(), IDS_SECOND, reinterpret_cast<LPWSTR>(&direct), 0);
    ASSERT_EQ(length, 13);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(qarn::to_utf8(qarn::wstring_view(direct, static_cast<size_t>(length))), "Second string");

    // No string has this number, and the result is a length of zero.
    EXPECT_EQ(LoadStringW(instance(), 4711, buffer, 32), 0);

    char ansi[32];
    EXPECT_EQ(LoadStringA(instance(), IDS_TITLE, ansi, sizeof ansi), 5);
    EXPECT_STREQ(ansi, "About");
}

#if !defined(_WIN32)
// Linux: tables handed over at run time, and handles that are no module.
TEST(StringResources, TablesRegisteredForAModule) {
    // Static storage keeps the strings and the table valid for as long as the registration may
    // refer to them.
    static const qarn::resources::StringEntry strings[] = {{7, WSTR("seven")}};
    static const qarn::resources::ModuleResources table = {0x0409, strings, 1, nullptr, 0};
    // An arbitrary value that belongs to no loaded module. It serves only as a key, so lookups
    // with it fail until a table is registered under it.
    const auto stray = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x1234));
    WCHAR buffer[16];
    EXPECT_EQ(LoadStringW(stray, 7, buffer, 16), 0);
    qarn::resources::RegisterModuleResources(stray, &table);
    EXPECT_EQ(LoadStringW(stray, 7, buffer, 16), 5);
    EXPECT_EQ(narrow(buffer), "seven");
    // The registered table holds strings but no dialogs, so the handle is known and the template
    // is still not found.
    EXPECT_EQ(CreateDialogParamW(stray, MAKEINTRESOURCEW(IDD_ABOUT), nullptr, nullptr, 0), nullptr);
    // Registering null withdraws the table, and the lookup that worked before returns 0 again.
    qarn::resources::RegisterModuleResources(stray, nullptr);
    EXPECT_EQ(LoadStringW(stray, 7, buffer, 16), 0);
}
#endif

TEST(Dialog, IsMadeFromItsTemplateAndInitialised) {
    Frame frame;
    ASSERT_TRUE(IsWindow(frame.get()));
    Recorder r;
    // WM_INITDIALOG is handled inside this call, so the Recorder is already filled when the handle
    // comes back.
    const HWND dialog = CreateDialogParamW(instance(), MAKEINTRESOURCEW(IDD_FORM), frame.get(), record_proc,
                                           reinterpret_cast<LPARAM>(&r));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(r.init_calls, 1);
    EXPECT_EQ(r.init_param, reinterpret_cast<LPARAM>(&r));
    EXPECT_EQ(r.init_focus, GetDlgItem(dialog, IDC_NAME));  // the first control that takes the tab key
    EXPECT_EQ(GetParent(dialog), frame.get());
    EXPECT_FALSE(IsWindowVisible(dialog));  // the template does not say WS_VISIBLE

    for (int id : {IDC_LABEL, IDC_NAME, IDC_CHECK, IDC_NUMBER}) {
        const HWND control = GetDlgItem(dialog, id);
        ASSERT_NE(control, nullptr) << id;
        EXPECT_EQ(GetDlgCtrlID(control), id);
        EXPECT_EQ(GetParent(control), dialog);
        EXPECT_TRUE(static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE)) & WS_CHILD);
    }
    EXPECT_EQ(window_text(GetDlgItem(dialog, IDC_LABEL)), "Name:");
    // "Enabled" has seven characters, and the length leaves out the terminator.
    EXPECT_EQ(GetWindowTextLengthW(GetDlgItem(dialog, IDC_CHECK)), 7);
    EXPECT_EQ(GetDlgItem(dialog, 4711), nullptr);
    EXPECT_EQ(GetDlgItem(frame.get(), IDC_NAME), nullptr);  // only direct children count

    EXPECT_TRUE(DestroyWindow(dialog));
}

TEST(Dialog, EditControlsKeepTheirTextAndNotifyChanges) {
    Frame frame;
    Recorder r;
    const HWND dialog = CreateDialogParamW(instance(), MAKEINTRESOURCEW(IDD_FORM), frame.get(), record_proc,
                                           reinterpret_cast<LPARAM>(&r));
    ASSERT_NE(dialog, nullptr);
    const HWND name = GetDlgItem(dialog, IDC_NAME);

    // Notifications sent while the dialog was being created are discarded, so the counts below
    // belong to the one text change that follows.
    r.commands.clear();
    EXPECT_TRUE(SetWindowTextA(name, "plain ascii"));
    EXPECT_EQ(window_text(name), "plain ascii");
    EXPECT_EQ(GetWindowTextLengthW(name), 11);
    EXPECT_EQ(r.count(IDC_NAME, EN_UPDATE), 1);
    EXPECT_EQ(r.count(IDC_NAME, EN_CHANGE), 1);
#if !defined(_WIN32)
    // The ANSI code page is UTF-8 on Linux.
    EXPECT_TRUE(SetWindowTextA(name,
                               "Gr\xC3\xBC\xC3\x9F"
                               "e"));
    // The text has five characters, two of which take two bytes in UTF-8: 5 units when counted
    // wide and 3 + 2 * 2 = 7 bytes when counted narrow.
    EXPECT_EQ(GetWindowTextLengthW(name), 5);
    EXPECT_EQ(GetWindowTextLengthA(name), 7);
    EXPECT_EQ(window_text(name),
              "Gr\xC3\xBC\xC3\x9F"
              "e");
#endif

    EXPECT_TRUE(SetDlgItemTextW(dialog, IDC_NAME, WSTR("wide text")));
    WCHAR buffer[64];
    EXPECT_EQ(GetDlgItemTextW(dialog, IDC_NAME, buffer, 64), 9u);
    EXPECT_EQ(narrow(buffer), "wide text");
    EXPECT_EQ(GetWindowTextW(name, buffer, 5), 4);  // cut to the buffer, terminated
    EXPECT_EQ(narrow(buffer), "wide");
    // The size passed to WM_GETTEXT includes the terminator, so 3 leaves room for two characters,
    // and the result counts only those.
    EXPECT_EQ(SendMessageW(name, WM_GETTEXT, 3, reinterpret_cast<LPARAM>(buffer)), 2);
    EXPECT_EQ(narrow(buffer), "wi");
    EXPECT_EQ(SendMessageW(name, WM_GETTEXTLENGTH, 0, 0), 9);
    char ansi[64];
    EXPECT_EQ(GetWindowTextA(name, ansi, sizeof ansi), 9);
    EXPECT_STREQ(ansi, "wide text");

    // A range from 0 to -1 selects the whole text. The edit control reports it as 0 to 9, the
    // length of "wide text".
    SendMessageW(name, EM_SETSEL, 0, -1);
    // Both start from a value that the text cannot produce, so a call that writes nothing would be
    // noticed.
    DWORD start = 99, end = 99;
    SendMessageW(name, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 9u);

    EXPECT_TRUE(SetDlgItemInt(dialog, IDC_NUMBER, 4711, FALSE));
    // The flag tells a field that really holds 0 from one that could not be read as a number,
    // since the function returns 0 for both.
    BOOL translated = FALSE;
    EXPECT_EQ(GetDlgItemInt(dialog, IDC_NUMBER, &translated, FALSE), 4711u);
    EXPECT_TRUE(translated);

    EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_CHECK), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_TRUE(CheckDlgButton(dialog, IDC_CHECK, BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_CHECK), static_cast<UINT>(BST_CHECKED));

    DestroyWindow(dialog);
}

TEST(Dialog, ShowMoveAndDestroy) {
    Frame frame;
    Recorder r;
    const HWND dialog = CreateDialogParamW(instance(), MAKEINTRESOURCEW(IDD_FORM), frame.get(), record_proc,
                                           reinterpret_cast<LPARAM>(&r));
    ASSERT_NE(dialog, nullptr);
    const HWND name = GetDlgItem(dialog, IDC_NAME);

    // ShowWindow returns the earlier state and not success. The second call returns TRUE although
    // the frame is still hidden, so what counts is the dialog's own visible flag.
    EXPECT_FALSE(ShowWindow(dialog, SW_SHOW));  // it was hidden
    EXPECT_TRUE(ShowWindow(dialog, SW_SHOW));
    EXPECT_EQ(IsWindowVisible(dialog), IsWindowVisible(frame.get()));  // visible only inside a visible frame
    ShowWindow(frame.get(), SW_SHOW);
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_TRUE(IsWindowVisible(name));
    EXPECT_TRUE(ShowWindow(dialog, SW_HIDE));
    // Hiding the dialog hides its controls too, although their own visible flags are unchanged.
    EXPECT_FALSE(IsWindowVisible(name));

    // A child is placed relative to its parent's client area, while GetWindowRect reports screen
    // coordinates. The left edge is therefore compared with the frame's edge plus 10, and may lie
    // further right by the width of the frame's border.
    EXPECT_TRUE(MoveWindow(dialog, 10, 20, 300, 200, FALSE));
    RECT window, client, frame_window;
    ASSERT_TRUE(GetWindowRect(dialog, &window));
    ASSERT_TRUE(GetClientRect(dialog, &client));
    ASSERT_TRUE(GetWindowRect(frame.get(), &frame_window));
    EXPECT_EQ(window.right - window.left, 300);
    EXPECT_EQ(window.bottom - window.top, 200);
    EXPECT_GE(window.left, frame_window.left + 10);
    EXPECT_EQ(client.left, 0);
    EXPECT_LE(client.right, 300);

    // The control's user data and the dialog's DWLP_USER slot are separate storage, so writing one
    // must leave the Recorder pointer in the other intact.
    SetWindowLongPtrW(name, GWLP_USERDATA, 1234);
    EXPECT_EQ(GetWindowLongPtrW(name, GWLP_USERDATA), 1234);
    EXPECT_EQ(GetWindowLongPtrW(dialog, DWLP_USER), reinterpret_cast<LONG_PTR>(&r));

    EXPECT_TRUE(DestroyWindow(dialog));
    EXPECT_EQ(r.destroy_calls, 1);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_FALSE(IsWindow(name));
    // Cleared so that the code read afterwards must come from the failed call and not from an
    // earlier one.
    SetLastError(0);
    EXPECT_FALSE(DestroyWindow(dialog));
#if !defined(_WIN32)
    EXPECT_EQ(GetLastError(),
              static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));  // Wine says ERROR_ACCESS_DENIED
#endif
    // The control was destroyed along with its dialog, so its handle is no longer accepted.
    EXPECT_FALSE(SetWindowTextW(name, WSTR("gone")));
}

TEST(Dialog, DestroyingTheFrameDestroysItsDialogs) {
    // Declared outside the inner block because the frame's destructor sends WM_DESTROY to the
    // dialog, and the procedure then still writes to this object.
    Recorder r;
    HWND dialog, frame_handle;
    {
        Frame frame;
        frame_handle = frame.get();
        dialog = CreateDialogParamW(instance(), MAKEINTRESOURCEW(IDD_ABOUT), frame.get(), record_proc,
                                    reinterpret_cast<LPARAM>(&r));
        ASSERT_NE(dialog, nullptr);
    }
    EXPECT_FALSE(IsWindow(frame_handle));
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(r.destroy_calls, 1);
}

TEST(Dialog, FailuresToCreate) {
    Frame frame;
    Recorder r;
    SetLastError(0);
    // No template has the number 999, so the procedure never runs. It could not cope with the zero
    // parameter given here, since WM_INITDIALOG uses it as a Recorder pointer.
    EXPECT_EQ(CreateDialogParamW(instance(), MAKEINTRESOURCEW(999), frame.get(), record_proc, 0), nullptr);
    EXPECT_NE(GetLastError(), 0u);
    // A child dialog needs a parent.
    SetLastError(0);
    // The template has WS_CHILD and there is no parent, so creation is refused before
    // WM_INITDIALOG. The count of 0 below confirms it.
    EXPECT_EQ(CreateDialogParamW(instance(), MAKEINTRESOURCEW(IDD_ABOUT), nullptr, record_proc,
                                 reinterpret_cast<LPARAM>(&r)),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TLW_WITH_WSCHILD));
    EXPECT_EQ(r.init_calls, 0);

    SetLastError(0);
    EXPECT_EQ(CreateWindowExW(0, WSTR("NoSuchWindowClass"), WSTR(""), WS_CHILD, 0, 0, 10, 10, frame.get(),
                              nullptr, instance(), nullptr),
              nullptr);
#if defined(_WIN32)
    EXPECT_NE(GetLastError(), 0u);  // Wine says ERROR_CLASS_DOES_NOT_EXIST
#else
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
#endif
    SetLastError(0);
    EXPECT_EQ(CreateWindowExW(0, WSTR("EDIT"), WSTR(""), WS_CHILD, 0, 0, 10, 10, nullptr, nullptr, instance(),
                              nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TLW_WITH_WSCHILD));

    // A control made by hand is found by the id given as its menu handle.
    const HWND edit =
        CreateWindowExW(0, WSTR("edit"), WSTR("typed"), WS_CHILD | WS_VISIBLE, 0, 0, 50, 12, frame.get(),
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(77)), instance(), nullptr);
    // The class was requested in lower case here and in capitals above: window class names do not
    // depend on case.
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(GetDlgItem(frame.get(), 77), edit);
    EXPECT_EQ(window_text(edit), "typed");
}

// The way a property page uses its dialog: created on Activate, filled by OnActivate, read by the
// test, destroyed on Deactivate, and created again on the next Activate.
class TextPage {
public:
    // dialog_ is assigned before the text is written, so if writing fails Deactivate can still
    // destroy the dialog. A second Activate without a Deactivate between them would lose the first
    // handle.
    HRESULT Activate(HWND parent) {
        // The procedure runs during this call, while dialog_ does not yet hold the new handle, so
        // it works only with its own arguments.
        dialog_ = CreateDialogParamW(instance(), MAKEINTRESOURCEW(IDD_ABOUT), parent, &TextPage::proc,
                                     reinterpret_cast<LPARAM>(this));
        if (!dialog_) return E_FAIL;
        // OnActivate: the text goes to the read-only edit control in the ANSI code page.
        const HWND edit = GetDlgItem(dialog_, IDC_TEXT);
        // Turns off the insertion of soft line breaks when text is read back, so wrapping in the
        // control cannot add characters.
        SendMessageW(edit, EM_FMTLINES, FALSE, 0);
        const std::string text = "Vendor:             Qarn\r\r\nFilter file properties:\r\r\n";
        if (!SetWindowTextA(edit, text.c_str())) return E_FAIL;
        ShowWindow(dialog_, SW_SHOWNORMAL);
        return S_OK;
    }
    // Clearing the handle makes a repeated call return E_UNEXPECTED and not destroy a stale
    // window.
    HRESULT Deactivate() {
        if (!dialog_) return E_UNEXPECTED;
        DestroyWindow(dialog_);
        dialog_ = nullptr;
        return S_OK;
    }
    HWND dialog() const { return dialog_; }
    int inits = 0;

private:
    // Keeps the page pointer in the dialog's user slot and counts the initialisation. Other
    // messages are left to the default handling.
    static INT_PTR CALLBACK proc(HWND dialog, UINT message, WPARAM, LPARAM lparam) {
        if (message == WM_INITDIALOG) {
            SetWindowLongPtrW(dialog, DWLP_USER, lparam);
            ++reinterpret_cast<TextPage*>(lparam)->inits;
            return TRUE;
        }
        return FALSE;
    }
    HWND dialog_ = nullptr;
};

TEST(Dialog, APropertyPageIsActivatedReadBackAndDeactivated) {
    Frame frame;
    TextPage page;
    // The second round shows that a page can be activated again after Deactivate. inits goes on
    // counting across rounds, so it must equal the round number.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(page.Activate(frame.get()), S_OK);
        EXPECT_EQ(page.inits, round);
        const HWND edit = GetDlgItem(page.dialog(), IDC_TEXT);
        ASSERT_NE(edit, nullptr);
        EXPECT_TRUE(static_cast<DWORD>(GetWindowLongW(edit, GWL_STYLE)) & ES_READONLY);
        EXPECT_TRUE(static_cast<DWORD>(GetWindowLongW(edit, GWL_STYLE)) & ES_MULTILINE);
        // The message returns the flag it was given, so TRUE comes back. After this, reading could
        // add soft breaks where lines wrap; the exact comparison below also shows that none were
        // added.
        EXPECT_EQ(SendMessageW(edit, EM_FMTLINES, TRUE, 0), TRUE);
        WCHAR buffer[256];
        const UINT n = GetDlgItemTextW(page.dialog(), IDC_TEXT, buffer, 256);
        EXPECT_EQ(qarn::to_utf8(qarn::wstring_view(buffer, n)),
                  "Vendor:             Qarn\r\r\nFilter file properties:\r\r\n");
        // Copied first because Deactivate clears the page's handle, and the old window must still
        // be checked afterwards.
        const HWND dialog = page.dialog();
        EXPECT_EQ(page.Deactivate(), S_OK);
        EXPECT_FALSE(IsWindow(dialog));
    }
    EXPECT_EQ(page.Deactivate(), E_UNEXPECTED);
}

}  // namespace

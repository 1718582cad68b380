// The in-memory window model behind <platform/dialogs.h>.
//
// Window state is guarded by one lock; it is never held while a DLGPROC runs, so a dialog
// procedure may call any window function.

#include <platform/dialogs.h>
#include <platform/handles.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "module/resource_lookup.h"
#include "text/registry_text.h"

namespace {

namespace text = qarn::posix::text;
using text::u16;
using text::u16view;

// Selects the message handling in dispatch. Edits, buttons and dialogs have their own; the other
// kinds get default_proc alone.
enum class Kind { dialog, edit, static_text, button, list_box, combo_box, scroll_bar, desktop };

constexpr LONG kBaseX = 8;  // dialog base units: one dialog unit is 2 pixels both ways
constexpr LONG kBaseY = 16;
constexpr DWORD kDefaultEditLimit = 0x7FFFFFFE;

// The state of one window, owned by the table in Windows. Parent and children are kept as handles
// rather than pointers, so each use looks them up again and a destroyed window shows up as null
// instead of a dangling pointer.
struct Window {
    Kind kind = Kind::dialog;
    u16 text;
    DWORD style = 0, ex_style = 0;
    int id = 0;
    RECT rect{};  // relative to the parent's client area
    HWND parent = nullptr;
    std::vector<HWND> children;
    HINSTANCE instance = nullptr;
    DLGPROC dlgproc = nullptr;
    // msg_result is the answer a dialog procedure stores through DWLP_MSGRESULT; dispatch returns
    // it when the procedure reports the message as handled.
    LONG_PTR user_data = 0, dlg_user = 0, msg_result = 0;
    HFONT font = nullptr;
    bool visible = false;
    // Edit controls.
    DWORD sel_start = 0, sel_end = 0;
    // Reported by EM_GETLIMITTEXT; text set or inserted through messages is not cut to it.
    DWORD limit = kDefaultEditLimit;
    bool fmt_lines = false;
    bool modified = false;
    // Buttons.
    UINT check = BST_UNCHECKED;
    INT_PTR end_result = 0;
};

// Maps handles to windows and holds the focus. Its methods do not lock, so the caller must hold
// the lock around them and around direct use of the members.
class Windows {
public:
    // Recursive because locked code calls functions that lock again, as edit_proc does with
    // default_proc. For the same reason, leaving an inner guard does not free the lock while an
    // outer one is still held.
    std::recursive_mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<Window>> all;
    HWND focus = nullptr;

    // Handles rise in steps of 4, the first being 0x20004, and a destroyed window's value is not
    // handed out again. A stale handle therefore finds nothing rather than some newer window.
    HWND add(std::shared_ptr<Window> w) {
        next_ += 4;
        all.emplace(next_, std::move(w));
        return reinterpret_cast<HWND>(next_);
    }
    // Returns shared ownership, so a window that is erased from the table stays valid for whoever
    // already fetched it. A null handle yields null, since no window is stored under 0.
    std::shared_ptr<Window> get(HWND h) {
        auto it = all.find(reinterpret_cast<uintptr_t>(h));
        return it == all.end() ? nullptr : it->second;
    }
    // Created on first request. Top-level windows do not have it as their parent; their parent is
    // null, and walks up the tree end there.
    HWND desktop() {
        if (!desktop_) {
            auto w = std::make_shared<Window>();
            w->kind = Kind::desktop;
            w->rect = RECT{0, 0, 1920, 1080};
            w->visible = true;
            w->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN;
            desktop_ = add(std::move(w));
        }
        return desktop_;
    }

private:
    uintptr_t next_ = 0x20000;
    HWND desktop_ = nullptr;
};

// The table is never deleted, so calls made from static destructors at program exit still find it
// alive.
Windows& windows() {
    static Windows* w = new Windows;
    return *w;
}

using Lock = std::lock_guard<std::recursive_mutex>;

// For callers that hold no lock. The guard ends on return, but the shared pointer keeps the Window
// object alive even if another call destroys the window meanwhile.
std::shared_ptr<Window> lookup(HWND h) {
    Lock guard(windows().lock);
    auto w = windows().get(h);
    if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

// Leaves kind unset when no name matches, so the caller must test the result or supply its own
// fallback.
bool kind_from_class(u16view name, Kind& kind) {
    static constexpr struct {
        const char16_t* name;
        Kind kind;
    } kClasses[] = {{u"EDIT", Kind::edit},          {u"STATIC", Kind::static_text},
                    {u"BUTTON", Kind::button},      {u"LISTBOX", Kind::list_box},
                    {u"COMBOBOX", Kind::combo_box}, {u"SCROLLBAR", Kind::scroll_bar},
                    {u"#32770", Kind::dialog}};
    for (const auto& c : kClasses) {
        if (text::equal_folded(name, c.name)) {
            kind = c.kind;
            return true;
        }
    }
    return false;
}

bool class_of(LPCWSTR name, Kind& kind) {
    // A class may be given as a small integer in place of a pointer. This test must come before
    // the name is read as a string, because such a value is not an address.
    if (IS_INTRESOURCE(name)) {
        if (reinterpret_cast<ULONG_PTR>(name) == 0x8002) {  // the dialog class atom
            kind = Kind::dialog;
            return true;
        }
        return false;
    }
    return kind_from_class(text::view(name), kind);
}

// Gives an empty text for null and for integer ids carried in the pointer, neither of which can be
// read as a string.
u16 copy_text(LPCWSTR s) {
    if (!s || IS_INTRESOURCE(s)) return u16();
    return u16(text::view(s));
}

// Creates a window and links it to its parent; the caller holds no lock.
HWND create_window(Kind kind, LPCWSTR title, DWORD style, DWORD ex_style, RECT rect, HWND parent, int id,
                   HINSTANCE instance) {
    // Held from the parent check to the linking at the end, so that the parent cannot be destroyed
    // in between and no half-linked window is visible to other threads.
    Lock guard(windows().lock);
    std::shared_ptr<Window> parent_window;
    if (parent) {
        parent_window = windows().get(parent);
        if (!parent_window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
    } else if (style & WS_CHILD) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
    }
    auto w = std::make_shared<Window>();
    w->kind = kind;
    w->text = copy_text(title);
    w->style = style;
    w->ex_style = ex_style;
    // Callers pass the id in the slot that holds a menu handle for top-level windows, so the value
    // counts as an id only with WS_CHILD.
    w->id = (style & WS_CHILD) ? id : 0;
    w->rect = rect;
    w->parent = parent;
    w->instance = instance;
    w->visible = (style & WS_VISIBLE) != 0;
    if (kind == Kind::edit && !(style & ES_MULTILINE)) w->limit = 30000;
    const HWND h = windows().add(w);
    // Children are kept in creation order, which decides which of two equal ids child_by_id finds.
    // No message is sent to the new window or to its parent.
    if (parent_window) parent_window->children.push_back(h);
    return h;
}

// Copies the parent and id under the lock and sends after releasing it, because the message may
// run the parent's DLGPROC. The caller must not hold the lock either. A control that is gone or
// has no parent notifies nobody.
LRESULT notify_parent(HWND control, WORD code) {
    HWND parent = nullptr;
    int id = 0;
    {
        Lock guard(windows().lock);
        auto w = windows().get(control);
        if (!w || !w->parent) return 0;
        parent = w->parent;
        id = w->id;
    }
    // The id goes in the low word and the code in the high word: id 1001 (0x3E9) with EN_CHANGE
    // (0x300) gives 0x030003E9.
    return SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control));
}

// max counts the NUL, so at most max - 1 units are copied and the output is always terminated.
// "hello" with max 4 gives "hel" and returns 3. The caller holds the lock.
LRESULT get_text(Window& w, WPARAM max, LPARAM buffer) {
    auto* out = reinterpret_cast<WCHAR*>(buffer);
    if (!out || max == 0) return 0;
    const size_t n = std::min<size_t>(w.text.size(), max - 1);
    std::memcpy(out, w.text.data(), n * sizeof(WCHAR));
    out[n] = 0;
    return static_cast<LRESULT>(n);
}

// What DefWindowProc and the dialog's own window procedure do.
LRESULT default_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Lock guard(windows().lock);
    auto w = windows().get(h);
    // The window can disappear between the lookup in dispatch and this one, for instance when its
    // own DLGPROC destroys it and then returns 0.
    if (!w) return 0;
    switch (msg) {
        case WM_SETTEXT:
            w->text = copy_text(reinterpret_cast<LPCWSTR>(lp));
            return TRUE;
        case WM_GETTEXT:
            return get_text(*w, wp, lp);
        case WM_GETTEXTLENGTH:
            return static_cast<LRESULT>(w->text.size());
        case WM_SETFONT:
            w->font = reinterpret_cast<HFONT>(wp);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(w->font);
        default:
            return 0;
    }
}

// Negative or too large positions mean the end of the text, which makes an end of -1 in EM_SETSEL
// select through to the last character.
DWORD clamp_position(LPARAM v, size_t length) {
    if (v < 0 || static_cast<size_t>(v) > length) return static_cast<DWORD>(length);
    return static_cast<DWORD>(v);
}

// Changes the control under the lock and only records in changed that the parent must hear of it.
// Cases that return from inside the switch therefore send no notification.
LRESULT edit_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    bool changed = false;
    LRESULT result = 0;
    {
        Lock guard(windows().lock);
        auto w = windows().get(h);
        if (!w) return 0;
        const bool multiline = (w->style & ES_MULTILINE) != 0;
        switch (msg) {
            case WM_SETTEXT:
                w->text = copy_text(reinterpret_cast<LPCWSTR>(lp));
                // The old selection may lie past the end of the new text, and EM_REPLACESEL needs
                // positions inside it.
                w->sel_start = w->sel_end = 0;
                w->modified = false;
                changed = !multiline;  // a multi-line edit control does not notify text set this way
                result = TRUE;
                break;
            case EM_FMTLINES:
                // Only soft line breaks would change, and this model does not wrap lines.
                if (!multiline) return FALSE;
                w->fmt_lines = wp != 0;
                return static_cast<LRESULT>(wp != 0);
            case EM_SETSEL: {
                const size_t n = w->text.size();
                // The cast makes a 32-bit 0xFFFFFFFF and a sign-extended 64-bit -1 compare alike.
                if (static_cast<int>(wp) == -1) {
                    w->sel_start = w->sel_end = w->sel_end;  // deselect, keep the caret
                } else {
                    w->sel_start = clamp_position(static_cast<LPARAM>(static_cast<int>(wp)), n);
                    // With a text of 5 units, a start of 0 and an end of -1 become 0 and 5, which
                    // selects everything.
                    w->sel_end = clamp_position(lp, n);
                }
                return 0;
            }
            case EM_GETSEL: {
                const DWORD a = std::min(w->sel_start, w->sel_end), b = std::max(w->sel_start, w->sel_end);
                if (wp) *reinterpret_cast<DWORD*>(wp) = a;
                if (lp) *reinterpret_cast<DWORD*>(lp) = b;
                // The packed result has only 16 bits for each position, so larger ones give -1;
                // the two optional pointers receive the full values in any case.
                return (a > 0xFFFF || b > 0xFFFF) ? -1 : MAKELONG(a, b);
            }
            case EM_REPLACESEL: {
                const DWORD a = std::min(w->sel_start, w->sel_end), b = std::max(w->sel_start, w->sel_end);
                const u16 insert = copy_text(reinterpret_cast<LPCWSTR>(lp));
                // An empty selection makes this a plain insertion. In "abcdef" with 2 to 4
                // selected, inserting "X" gives "abXef" and leaves the caret at 3, just behind the
                // new text.
                w->text.replace(a, b - a, insert);
                w->sel_start = w->sel_end = static_cast<DWORD>(a + insert.size());
                w->modified = true;
                changed = true;
                break;
            }
            case EM_GETMODIFY:
                return w->modified ? TRUE : FALSE;
            case EM_SETMODIFY:
                w->modified = wp != 0;
                return 0;
            case EM_SETREADONLY:
                w->style = wp ? (w->style | ES_READONLY) : (w->style & ~DWORD(ES_READONLY));
                return TRUE;
            case EM_LIMITTEXT:
                w->limit = wp ? static_cast<DWORD>(wp) : (multiline ? kDefaultEditLimit : 0x7FFFFFFE);
                return 0;
            case EM_GETLIMITTEXT:
                return static_cast<LRESULT>(w->limit);
            case EM_GETLINECOUNT: {
                if (!multiline) return 1;
                // Counts line feeds only, so CR LF is one break: an empty text has 1 line and
                // "a\r\nb" has 2.
                LRESULT lines = 1;
                for (char16_t c : w->text)
                    if (c == u'\n') ++lines;
                return lines;
            }
            case EM_CANUNDO:
            case EM_UNDO:
            case EM_SCROLLCARET:
                return 0;
            default:
                // Runs with the lock already held, which the recursive mutex permits; default_proc
                // calls no dialog procedure.
                return default_proc(h, msg, wp, lp);
        }
    }
    // The guard's block has ended, so the parent's procedure runs without the lock. It may destroy
    // the control during EN_UPDATE; notify_parent then finds no window and the second call does
    // nothing.
    if (changed) {
        notify_parent(h, EN_UPDATE);
        notify_parent(h, EN_CHANGE);
    }
    return result;
}

LRESULT button_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Lock guard(windows().lock);
    auto w = windows().get(h);
    if (!w) return 0;
    switch (msg) {
        case BM_GETCHECK:
            return static_cast<LRESULT>(w->check);
        case BM_SETCHECK:
            // Stores the value for this one button; other buttons in the same group keep their
            // state.
            w->check = static_cast<UINT>(wp);
            return 0;
        default:
            return default_proc(h, msg, wp, lp);
    }
}

// Messages whose answer is the DLGPROC's own return value rather than DWLP_MSGRESULT.
bool returns_directly(UINT msg) {
    // The colour messages form one contiguous range, from WM_CTLCOLOREDIT to WM_CTLCOLORSTATIC, so
    // two comparisons cover them.
    return msg == WM_INITDIALOG || (msg >= WM_CTLCOLOREDIT && msg <= WM_CTLCOLORSTATIC) ||
           msg == 0x0039 /*COMPAREITEM*/ || msg == 0x002E /*VKEYTOASCII*/ || msg == 0x002F /*CHARTOITEM*/ ||
           msg == 0x0037 /*QUERYDRAGICON*/;
}

// Routes a message by window kind. Kind and procedure are copied under the lock and used after it
// is released, so a DLGPROC can call back into any function here, from this thread or through
// another.
LRESULT dispatch(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Kind kind;
    DLGPROC proc;
    {
        Lock guard(windows().lock);
        auto w = windows().get(h);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        kind = w->kind;
        proc = w->dlgproc;
    }
    switch (kind) {
        case Kind::edit:
            return edit_proc(h, msg, wp, lp);
        case Kind::button:
            return button_proc(h, msg, wp, lp);
        case Kind::dialog:
            if (proc) {
                const INT_PTR handled = proc(h, msg, wp, lp);
                if (returns_directly(msg)) return handled;
                if (handled) {
                    // The window is looked up again because the procedure may have destroyed it;
                    // the answer is then 0.
                    Lock guard(windows().lock);
                    auto w = windows().get(h);
                    return w ? w->msg_result : 0;
                }
            }
            // Reached when the dialog has no procedure or the procedure returned 0, so default
            // handling fills in for what it declined.
            return default_proc(h, msg, wp, lp);
        default:
            return default_proc(h, msg, wp, lp);
    }
}

// Screen position of a window's client origin (windows have no frame here).
POINT origin(const std::shared_ptr<Window>& w) {
    POINT p{w->rect.left, w->rect.top};
    // The caller holds the lock, since get does not take it. Each step adds an ancestor's offset:
    // a control at 10,20 in a dialog at 100,50 ends at 110,70.
    for (auto parent = windows().get(w->parent); parent; parent = windows().get(parent->parent)) {
        p.x += parent->rect.left;
        p.y += parent->rect.top;
    }
    return p;
}

// Converts template units to pixels, corner by corner and multiplying before dividing. x = 7 with
// cx = 50 gives left 14 and right 114; y = 7 with cy = 14 gives top 14 and bottom 42.
RECT dialog_rect(short x, short y, short cx, short cy) {
    return RECT{x * kBaseX / 4, y * kBaseY / 8, (x + cx) * kBaseX / 4, (y + cy) * kBaseY / 8};
}

// Destroys a window and everything below it. The parent gets WM_DESTROY before its children go and
// WM_NCDESTROY after them, so its procedure can still read its controls in the first message.
void destroy_tree(HWND h) {
    std::vector<HWND> children;
    {
        Lock guard(windows().lock);
        auto w = windows().get(h);
        if (!w) return;
        // A copy is needed because each destroyed child removes itself from the parent's list,
        // which would upset a loop over the list itself.
        children = w->children;
    }
    dispatch(h, WM_DESTROY, 0, 0);
    for (HWND c : children) destroy_tree(c);
    dispatch(h, WM_NCDESTROY, 0, 0);
    Lock guard(windows().lock);
    // Looked up afresh because a procedure may have destroyed this window while handling either
    // message; the inner call has then already done the unlinking.
    auto w = windows().get(h);
    if (!w) return;
    if (auto parent = windows().get(w->parent)) {
        auto& list = parent->children;
        list.erase(std::remove(list.begin(), list.end(), h), list.end());
    }
    // Clearing the focus keeps GetFocus from returning a handle that no longer exists.
    if (windows().focus == h) windows().focus = nullptr;
    windows().all.erase(reinterpret_cast<uintptr_t>(h));
}

// Searches direct children only and returns the first with the id. The last error separates a
// missing dialog from a missing control.
HWND child_by_id(HWND dialog, int id) {
    Lock guard(windows().lock);
    auto w = windows().get(dialog);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    for (HWND c : w->children) {
        auto child = windows().get(c);
        if (child && child->id == id) return c;
    }
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

}  // namespace

extern "C" {

HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X,
                            int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam) {
    Kind kind;
    if (!lpClassName || !class_of(lpClassName, kind)) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    // A default X makes Y irrelevant, and a default width likewise replaces the given height.
    if (X == CW_USEDEFAULT) X = Y = 0;
    if (nWidth == CW_USEDEFAULT) {
        nWidth = 640;
        nHeight = 480;
    }
    const RECT rect{X, Y, X + nWidth, Y + nHeight};
    // For a child window the hMenu argument carries the control id; create_window drops it for
    // other windows.
    return create_window(kind, lpWindowName, dwStyle, dwExStyle, rect, hWndParent,
                         static_cast<int>(reinterpret_cast<INT_PTR>(hMenu)), hInstance);
}

// Builds a modeless dialog from its template in a fixed order: hidden window, controls, procedure,
// WM_INITDIALOG, focus, then display. The procedure thus finds all created controls in its first
// message, and the dialog shows only after it has been initialised.
HWND WINAPI CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    if (!IS_INTRESOURCE(lpTemplateName)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);  // templates are found by number only
        return nullptr;
    }
    const auto* t = qarn::posix::resources::find_dialog(
        hInstance, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(lpTemplateName)));
    if (!t) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // WS_VISIBLE is held back here; ShowWindow sets it at the end if the template asks for it.
    const HWND dialog = create_window(Kind::dialog, t->title, t->style & ~DWORD(WS_VISIBLE), t->ex_style,
                                      dialog_rect(t->x, t->y, t->cx, t->cy), hWndParent, 0, hInstance);
    if (!dialog) return nullptr;
    HWND first_tab_stop = nullptr;
    for (size_t i = 0; i < t->control_count; ++i) {
        const auto& c = t->controls[i];
        Kind kind;
        // An unknown or absent class becomes static text, so the control still exists and can be
        // found by its id.
        if (!c.class_name || !kind_from_class(text::view(c.class_name), kind)) kind = Kind::static_text;
        // WS_CHILD is forced because create_window would otherwise discard the id, and GetDlgItem
        // could not find the control.
        const HWND control = create_window(kind, c.text, c.style | WS_CHILD, c.ex_style,
                                           dialog_rect(c.x, c.y, c.cx, c.cy), dialog, c.id, hInstance);
        // Picks the first enabled tab stop in template order; controls that could not be created
        // are passed over.
        if (!first_tab_stop && control && (c.style & WS_TABSTOP) && !(c.style & WS_DISABLED))
            first_tab_stop = control;
    }
    {
        Lock guard(windows().lock);
        auto w = windows().get(dialog);
        // Set only now, so that no message reaches the procedure while the controls are being
        // created.
        w->dlgproc = lpDialogFunc;
    }
    // WM_INITDIALOG is one of the messages whose return value comes back directly. Nonzero asks
    // for the default focus; 0 means the procedure has dealt with the focus itself.
    const LRESULT focus_default =
        dispatch(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first_tab_stop), dwInitParam);
    if (!IsWindow(dialog)) return nullptr;  // the procedure destroyed it
    if (focus_default && first_tab_stop) {
        SetFocus(first_tab_stop);
        Kind kind;
        {
            Lock guard(windows().lock);
            auto w = windows().get(first_tab_stop);
            kind = w ? w->kind : Kind::static_text;
        }
        // SetFocus only records the handle and sends nothing, so the notification for an edit
        // control is sent here, with the lock released.
        if (kind == Kind::edit) notify_parent(first_tab_stop, EN_SETFOCUS);
    }
    if (t->style & WS_VISIBLE) ShowWindow(dialog, SW_SHOW);
    return dialog;
}

BOOL WINAPI DestroyWindow(HWND hWnd) {
    if (!lookup(hWnd)) return FALSE;
    destroy_tree(hWnd);
    return TRUE;
}

// Stores the result and hides the dialog. The window and its handle stay valid until DestroyWindow
// is called.
BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult) {
    Lock guard(windows().lock);
    auto w = windows().get(hDlg);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    w->end_result = nResult;
    w->visible = false;
    return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd) {
    Lock guard(windows().lock);
    return windows().get(hWnd) ? TRUE : FALSE;
}

BOOL WINAPI IsDialogMessageW(HWND, LPMSG) {
    return FALSE;
}

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
    return child_by_id(hDlg, nIDDlgItem);
}

int WINAPI GetDlgCtrlID(HWND hWnd) {
    auto w = lookup(hWnd);
    return w ? w->id : 0;
}

HWND WINAPI GetParent(HWND hWnd) {
    auto w = lookup(hWnd);
    return w ? w->parent : nullptr;
}

HWND WINAPI SetParent(HWND hWndChild, HWND hWndNewParent) {
    Lock guard(windows().lock);
    auto w = windows().get(hWndChild);
    // Both handles are checked before anything is unlinked, so a failed call leaves the tree as it
    // was. A null new parent is valid and makes the window top-level.
    if (!w || (hWndNewParent && !windows().get(hWndNewParent))) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    const HWND old = w->parent;
    if (auto p = windows().get(old))
        p->children.erase(std::remove(p->children.begin(), p->children.end(), hWndChild), p->children.end());
    w->parent = hWndNewParent;
    if (auto p = windows().get(hWndNewParent)) p->children.push_back(hWndChild);
    // A window without a parent reports the desktop, which leaves null to mean failure.
    return old ? old : windows().desktop();
}

HWND WINAPI GetDesktopWindow() {
    Lock guard(windows().lock);
    return windows().desktop();
}

LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return dispatch(hWnd, Msg, wParam, lParam);
}

// Converts UTF-8 text on its way in and out of the wide messages. Messages not listed carry no
// text that needs converting here and pass through unchanged.
LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    switch (Msg) {
        case WM_SETTEXT:
        case EM_REPLACESEL: {
            const auto* s = reinterpret_cast<const char*>(lParam);
            // This string must live until dispatch returns, because the message carries only a
            // pointer to it. A null pointer is passed on as 0 instead of being converted.
            const u16 wide = s ? text::from_utf8_lossy(s) : u16();
            return dispatch(hWnd, Msg, wParam, s ? reinterpret_cast<LPARAM>(wide.c_str()) : 0);
        }
        case WM_GETTEXT: {
            auto* out = reinterpret_cast<char*>(lParam);
            if (!out || wParam == 0) return 0;
            const LRESULT length = dispatch(hWnd, WM_GETTEXTLENGTH, 0, 0);
            // One unit more than the length makes room for the NUL that get_text writes; the
            // resize further down drops it again.
            u16 wide(static_cast<size_t>(length) + 1, u'\0');
            dispatch(hWnd, WM_GETTEXT, wide.size(), reinterpret_cast<LPARAM>(wide.data()));
            wide.resize(static_cast<size_t>(length));
            const std::string narrow = text::to_utf8(wide);
            // The cut must not split a character, so the loop below steps back over continuation
            // bytes. "aé" is 61 C3 A9; with room for 2 bytes the cut would fall before A9, so it
            // moves back to 1 and only "a" is copied.
            size_t n = std::min<size_t>(narrow.size(), wParam - 1);
            while (n > 0 && n < narrow.size() && (static_cast<unsigned char>(narrow[n]) & 0xC0) == 0x80) --n;
            std::memcpy(out, narrow.data(), n);
            out[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH: {
            // The whole text is fetched and converted, because the wide length does not give the
            // byte count: "é" is one unit but two bytes.
            const LRESULT length = dispatch(hWnd, WM_GETTEXTLENGTH, 0, 0);
            u16 wide(static_cast<size_t>(length) + 1, u'\0');
            dispatch(hWnd, WM_GETTEXT, wide.size(), reinterpret_cast<LPARAM>(wide.data()));
            wide.resize(static_cast<size_t>(length));
            return static_cast<LRESULT>(text::to_utf8(wide).size());
        }
        default:
            return dispatch(hWnd, Msg, wParam, lParam);
    }
}

LRESULT WINAPI SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
    const HWND control = child_by_id(hDlg, nIDDlgItem);
    // A missing control also gives 0, so this result alone does not show whether the message was
    // delivered.
    return control ? dispatch(control, Msg, wParam, lParam) : 0;
}

// Goes straight to the default handling and not through dispatch, so a dialog procedure that calls
// it is not entered again.
LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return default_proc(hWnd, Msg, wParam, lParam);
}

BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
    if (!lookup(hWnd)) return FALSE;
    return dispatch(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) ? TRUE : FALSE;
}

BOOL WINAPI SetWindowTextA(HWND hWnd, LPCSTR lpString) {
    if (!lookup(hWnd)) return FALSE;
    return SendMessageA(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) ? TRUE : FALSE;
}

int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
    if (!lpString || nMaxCount <= 0) return 0;
    // Terminated before the lookup, so the buffer holds an empty string even if the window does
    // not exist.
    lpString[0] = 0;
    if (!lookup(hWnd)) return 0;
    return static_cast<int>(
        dispatch(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
}

int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
    if (!lpString || nMaxCount <= 0) return 0;
    lpString[0] = 0;
    if (!lookup(hWnd)) return 0;
    return static_cast<int>(
        SendMessageA(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
}

int WINAPI GetWindowTextLengthW(HWND hWnd) {
    if (!lookup(hWnd)) return 0;
    return static_cast<int>(dispatch(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

int WINAPI GetWindowTextLengthA(HWND hWnd) {
    if (!lookup(hWnd)) return 0;
    return static_cast<int>(SendMessageA(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

BOOL WINAPI SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
    const HWND control = child_by_id(hDlg, nIDDlgItem);
    return control ? SetWindowTextW(control, lpString) : FALSE;
}

BOOL WINAPI SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString) {
    const HWND control = child_by_id(hDlg, nIDDlgItem);
    return control ? SetWindowTextA(control, lpString) : FALSE;
}

UINT WINAPI GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) {
    // Needed here as well, because a missing control returns before GetWindowTextW can clear the
    // buffer.
    if (lpString && cchMax > 0) lpString[0] = 0;
    const HWND control = child_by_id(hDlg, nIDDlgItem);
    return control ? static_cast<UINT>(GetWindowTextW(control, lpString, cchMax)) : 0;
}

UINT WINAPI GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax) {
    if (lpString && cchMax > 0) lpString[0] = 0;
    const HWND control = child_by_id(hDlg, nIDDlgItem);
    return control ? static_cast<UINT>(GetWindowTextA(control, lpString, cchMax)) : 0;
}

BOOL WINAPI SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned) {
    // The longest number, "-2147483648", takes 11 characters and the NUL, so it fits.
    char buffer[16];
    if (bSigned)
        std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(uValue));
    else
        std::snprintf(buffer, sizeof buffer, "%u", uValue);
    return SetDlgItemTextA(hDlg, nIDDlgItem, buffer);
}

// Accepts spaces, an optional minus in signed mode, digits and trailing spaces; anything else
// fails. As 0 is also a valid number, only lpTranslated tells success from failure.
UINT WINAPI GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned) {
    // Cleared first, so that each early return below reports failure without further work.
    if (lpTranslated) *lpTranslated = FALSE;
    char buffer[64];
    if (!GetDlgItemTextA(hDlg, nIDDlgItem, buffer, sizeof buffer)) return 0;
    const char* p = buffer;
    while (*p == ' ') ++p;
    bool negative = false;
    if (*p == '-' && bSigned) {
        negative = true;
        ++p;
    }
    if (*p < '0' || *p > '9') return 0;
    unsigned long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + static_cast<unsigned>(*p - '0');
        // Testing after every digit stops long input well before v can overflow. Signed mode lets
        // 0x80000000 through at this point, since it is the magnitude of the smallest int.
        if (v > (bSigned ? 0x80000000ull : 0xFFFFFFFFull)) return 0;
    }
    while (*p == ' ') ++p;
    if (*p) return 0;
    // Without a minus sign, 2147483648 does not fit a signed result and is refused here.
    if (bSigned && !negative && v > 0x7FFFFFFFull) return 0;
    if (lpTranslated) *lpTranslated = TRUE;
    // The negative value is returned as its 32-bit pattern: "-5" gives 0xFFFFFFFB, which the
    // caller casts back to int.
    return negative ? static_cast<UINT>(-static_cast<long long>(v)) : static_cast<UINT>(v);
}

BOOL WINAPI CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
    const HWND control = child_by_id(hDlg, nIDButton);
    if (!control) return FALSE;
    dispatch(control, BM_SETCHECK, uCheck, 0);
    return TRUE;
}

UINT WINAPI IsDlgButtonChecked(HWND hDlg, int nIDButton) {
    const HWND control = child_by_id(hDlg, nIDButton);
    return control ? static_cast<UINT>(dispatch(control, BM_GETCHECK, 0, 0)) : 0;
}

BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
    Lock guard(windows().lock);
    auto w = windows().get(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The result is the earlier visibility, not success, so FALSE is normal for a window that was
    // hidden.
    const bool was = w->visible;
    w->visible = nCmdShow != SW_HIDE;
    w->style = w->visible ? (w->style | WS_VISIBLE) : (w->style & ~DWORD(WS_VISIBLE));
    return was ? TRUE : FALSE;
}

BOOL WINAPI IsWindowVisible(HWND hWnd) {
    Lock guard(windows().lock);
    // A window counts as visible only if all its ancestors are visible too, so hiding a dialog
    // hides its controls without touching their own flags.
    for (auto w = windows().get(hWnd); w; w = windows().get(w->parent))
        if (!w->visible) return FALSE;
    // The loop also ends at once for an unknown handle; this lookup separates that case from a
    // chain that is visible throughout.
    return windows().get(hWnd) ? TRUE : FALSE;
}

BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
    Lock guard(windows().lock);
    auto w = windows().get(hWnd);
    if (!w) return FALSE;
    // As in Win32, the return value tells whether the window was disabled before the call, not
    // whether the call succeeded.
    const bool was_disabled = (w->style & WS_DISABLED) != 0;
    w->style = bEnable ? (w->style & ~DWORD(WS_DISABLED)) : (w->style | WS_DISABLED);
    return was_disabled ? TRUE : FALSE;
}

BOOL WINAPI IsWindowEnabled(HWND hWnd) {
    auto w = lookup(hWnd);
    return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
    Lock guard(windows().lock);
    auto w = windows().get(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    w->rect = RECT{X, Y, X + nWidth, Y + nHeight};
    return TRUE;
}

BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
    Lock guard(windows().lock);
    auto w = windows().get(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    RECT r = w->rect;
    if (!(uFlags & SWP_NOMOVE)) {
        // The far edges shift first, because the distance depends on the old left and top. Moving
        // a rect of 10 to 60 to X = 30 gives right 80, then left 30, and keeps the width of 50.
        r.right += X - r.left;
        r.bottom += Y - r.top;
        r.left = X;
        r.top = Y;
    }
    if (!(uFlags & SWP_NOSIZE)) {
        // Comes after the move, so the new size is measured from the new corner.
        r.right = r.left + cx;
        r.bottom = r.top + cy;
    }
    w->rect = r;
    if (uFlags & SWP_SHOWWINDOW) w->visible = true;
    if (uFlags & SWP_HIDEWINDOW) w->visible = false;
    return TRUE;
}

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
    Lock guard(windows().lock);
    auto w = windows().get(hWnd);
    if (!w || !lpRect) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // origin reads the ancestors from the table and relies on the lock held here. Width and height
    // come from the stored rect and do not depend on the parent.
    const POINT o = origin(w);
    *lpRect = RECT{o.x, o.y, o.x + (w->rect.right - w->rect.left), o.y + (w->rect.bottom - w->rect.top)};
    return TRUE;
}

BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
    Lock guard(windows().lock);
    auto w = windows().get(hWnd);
    if (!w || !lpRect) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *lpRect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return TRUE;
}

// Uses the same scale as dialog_rect, so the rect 0,0,4,8 becomes 0,0,8,16. Windows other than
// dialogs are refused.
BOOL WINAPI MapDialogRect(HWND hDlg, LPRECT lpRect) {
    auto w = lookup(hDlg);
    if (!w || !lpRect || w->kind != Kind::dialog) return FALSE;
    lpRect->left = lpRect->left * kBaseX / 4;
    lpRect->right = lpRect->right * kBaseX / 4;
    lpRect->top = lpRect->top * kBaseY / 8;
    lpRect->bottom = lpRect->bottom * kBaseY / 8;
    return TRUE;
}

LONG WINAPI GetDialogBaseUnits() {
    // The horizontal unit sits in the low word and the vertical one in the high word, which gives
    // 0x00100008.
    return MAKELONG(kBaseX, kBaseY);
}

BOOL WINAPI InvalidateRect(HWND hWnd, const RECT*, BOOL) {
    // A null handle is accepted because in Win32 it stands for all windows. The model paints
    // nothing, so there is no region to record.
    return hWnd == nullptr || IsWindow(hWnd);
}

BOOL WINAPI UpdateWindow(HWND hWnd) {
    return IsWindow(hWnd);
}

HWND WINAPI SetFocus(HWND hWnd) {
    Lock guard(windows().lock);
    if (hWnd && !windows().get(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Null is returned both on failure and when nothing had the focus; a null hWnd simply clears
    // it.
    const HWND old = windows().focus;
    windows().focus = hWnd;
    return old;
}

HWND WINAPI GetFocus() {
    Lock guard(windows().lock);
    return windows().focus;
}

LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex) {
    Lock guard(windows().lock);
    auto w = windows().get(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (nIndex) {
        case GWL_STYLE:
            return static_cast<LONG_PTR>(w->style);
        case GWL_EXSTYLE:
            return static_cast<LONG_PTR>(w->ex_style);
        case GWLP_ID:
            return w->id;
        case GWLP_USERDATA:
            return w->user_data;
        case GWLP_HINSTANCE:
            return reinterpret_cast<LONG_PTR>(w->instance);
        case GWLP_HWNDPARENT:
            return reinterpret_cast<LONG_PTR>(w->parent);
        case GWLP_WNDPROC:
            return 0;
        default:
            break;
    }
    // The DWLP indexes have a meaning for dialogs only. For a control they fall through to the
    // invalid index error.
    if (w->kind == Kind::dialog) {
        if (nIndex == DWLP_MSGRESULT) return w->msg_result;
        if (nIndex == DWLP_DLGPROC) return reinterpret_cast<LONG_PTR>(w->dlgproc);
        if (nIndex == DWLP_USER) return w->dlg_user;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

LONG_PTR WINAPI SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    Lock guard(windows().lock);
    auto w = windows().get(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR old = 0;
    // Saves the previous value for the return and stores the new one. Callers cast the value to
    // the field's own type first, so any narrowing is visible at the call.
    auto swap = [&](auto& field, auto value) {
        old = static_cast<LONG_PTR>(field);
        field = value;
    };
    switch (nIndex) {
        case GWL_STYLE:
            swap(w->style, static_cast<DWORD>(dwNewLong));
            return old;
        case GWL_EXSTYLE:
            swap(w->ex_style, static_cast<DWORD>(dwNewLong));
            return old;
        case GWLP_ID:
            swap(w->id, static_cast<int>(dwNewLong));
            return old;
        case GWLP_USERDATA:
            swap(w->user_data, dwNewLong);
            return old;
        default:
            break;
    }
    if (w->kind == Kind::dialog) {
        if (nIndex == DWLP_MSGRESULT) {
            swap(w->msg_result, dwNewLong);
            return old;
        }
        if (nIndex == DWLP_DLGPROC) {
            // A function pointer needs reinterpret_cast, which the swap helper does not use.
            // dispatch reads the field for each message, so the new procedure takes effect with
            // the next one.
            old = reinterpret_cast<LONG_PTR>(w->dlgproc);
            w->dlgproc = reinterpret_cast<DLGPROC>(dwNewLong);
            return old;
        }
        if (nIndex == DWLP_USER) {
            swap(w->dlg_user, dwNewLong);
            return old;
        }
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

LONG WINAPI GetWindowLongW(HWND hWnd, int nIndex) {
    // Narrows the result to LONG, so pointer-sized values such as user data or a procedure address
    // should be read with the LongPtr version.
    return static_cast<LONG>(GetWindowLongPtrW(hWnd, nIndex));
}

LONG WINAPI SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong) {
    return static_cast<LONG>(SetWindowLongPtrW(hWnd, nIndex, dwNewLong));
}

}  // extern "C"

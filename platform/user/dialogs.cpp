// Dialogs: creation from a template, the dialog procedure's protocol, the
// modal loop and the dialog manager's keyboard handling.
#include "platform/user/dialogs.h"

#include <deque>
#include <mutex>
#include <string>

#include "platform/user/controls.h"
#include "platform/win32/threads.h"
#include "platform/win32/user_process.h"
#include "platform/win32/user_window_state.h"

namespace {

// Per-dialog end record that EndDialog fills in and TakeEnd consumes; `ended` separates a recorded
// end from a map entry that merely exists.
struct ModalState {
    bool ended = false;
    INT_PTR result = 0;
};

std::mutex g_dialogsLock;
// Keyed by window handle and erased at WM_NCDESTROY, so the map holds no entry for a destroyed
// dialog.
std::map<HWND, ModalState> g_ended;                    // dialogs that EndDialog has ended
// Each process has its own FIFO queue, and each modal dialog takes at most one script from the
// front of it.
std::map<ULONG, std::deque<KzModalScript>> g_scripts;  // by process

// Integer division truncates, so for example 50 horizontal units become 50 * 6 / 4 = 75 pixels.
int ToPixelsX(int units) {
    return units * KZ_DIALOG_BASE_X / 4;
}
// For example 20 vertical units become 20 * 13 / 8 = 260 / 8 = 32 pixels, with the half pixel
// dropped.
int ToPixelsY(int units) {
    return units * KZ_DIALOG_BASE_Y / 8;
}

// Messages whose answer a dialog procedure gives as its own return value
// rather than through DWLP_MSGRESULT.
bool AnswersDirectly(UINT message) {
    // WM_INITDIALOG and the WM_CTLCOLOR* range (message box through static) return their answer, a
    // focus flag or a brush, as the procedure's value.
    return message == WM_INITDIALOG ||
           (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC);
}

HWND CreateFromTemplate(HINSTANCE instance, const KzDialogTemplate& t, HWND parent, DLGPROC proc,
                        LPARAM param) {
    // The dialog starts hidden so that it is not shown before WM_INITDIALOG has set it up;
    // WS_VISIBLE from the template is applied at the end.
    const DWORD style = t.style & ~WS_VISIBLE;
    HWND dialog =
        CreateWindowExW(t.exStyle, WC_DIALOG, t.caption, style, ToPixelsX(t.x), ToPixelsY(t.y),
                        ToPixelsX(t.cx), ToPixelsY(t.cy), parent, nullptr, instance, nullptr);
    if (dialog == nullptr) {
        return nullptr;
    }
    // The procedure must be stored before any control is created or WM_INITDIALOG is sent, because
    // DefDlgProcW reads it from DWLP_DLGPROC for every message.
    SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    for (std::size_t i = 0; i < t.itemCount; ++i) {
        const KzDialogItemTemplate& item = t.items[i];
        // WS_CHILD is always added to the item's style, and the item id travels in the HMENU slot,
        // which is where GetDlgCtrlID later finds it.
        HWND control = CreateWindowExW(
            item.exStyle, item.className, item.text, item.style | WS_CHILD, ToPixelsX(item.x),
            ToPixelsY(item.y), ToPixelsX(item.cx), ToPixelsY(item.cy), dialog,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)), instance, nullptr);
        // A single failed control aborts the whole dialog: it is destroyed and the caller gets
        // null rather than a half-built dialog.
        if (control == nullptr) {
            DestroyWindow(dialog);
            return nullptr;
        }
    }
    // The first tab stop goes to WM_INITDIALOG as wParam; a nonzero answer asks for it to get the
    // focus, and a zero answer means the procedure set the focus itself.
    HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
    if (SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) != 0 &&
        first != nullptr) {
        SetFocus(first);
    }
    // The procedure may destroy the dialog during WM_INITDIALOG, so the handle is checked again
    // before it is shown and before it is returned.
    if (IsWindow(dialog) && (t.style & WS_VISIBLE) != 0) {
        ShowWindow(dialog, SW_SHOW);
    }
    return IsWindow(dialog) ? dialog : nullptr;
}

// Consumes the record: a true answer erases the entry, so the same end is reported only once.
bool TakeEnd(HWND dialog, INT_PTR* result) {
    std::lock_guard<std::mutex> hold(g_dialogsLock);
    auto it = g_ended.find(dialog);
    if (it == g_ended.end() || !it->second.ended) {
        return false;
    }
    *result = it->second.result;
    g_ended.erase(it);
    return true;
}

}  // namespace

LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(dialog, DWLP_DLGPROC));
    if (proc != nullptr) {
        // Cleared first so that a procedure which handles a message without setting DWLP_MSGRESULT
        // answers 0 rather than a result left over from an earlier message.
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
        const INT_PTR handled = proc(dialog, message, wParam, lParam);
        // A zero return means the procedure did not handle the message, and it falls through to
        // the defaults below.
        if (handled != 0) {
            return AnswersDirectly(message) ? handled : GetWindowLongPtrW(dialog, DWLP_MSGRESULT);
        }
    }
    switch (message) {
        case WM_CLOSE:
            // Closing a dialog is its Cancel button.
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
            return 0;
        case WM_NCDESTROY: {
            // Drops any end that was recorded but never taken, for example when a modeless dialog
            // called EndDialog.
            std::lock_guard<std::mutex> hold(g_dialogsLock);
            g_ended.erase(dialog);
            return 0;
        }
        case WM_INITDIALOG:
            // An unhandled WM_INITDIALOG answers 0, so CreateFromTemplate does not move the focus.
            return 0;
        default:
            return DefWindowProcW(dialog, message, wParam, lParam);
    }
}

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc,
                        LPARAM param) {
    const KzDialogTemplate* t = KzUserFindDialog(instance, templateName);
    return t != nullptr ? CreateFromTemplate(instance, *t, parent, proc, param) : nullptr;
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc,
                        LPARAM param) {
    const KzDialogTemplate* t = KzUserFindDialog(instance, templateName);
    if (t == nullptr) {
        return -1;
    }
    HWND dialog = CreateFromTemplate(instance, *t, parent, proc, param);
    if (dialog == nullptr) {
        return -1;
    }
    // The owner is re-enabled afterwards only if this call disabled it, so an owner that was
    // already disabled stays disabled.
    const bool ownerWasEnabled = parent != nullptr && IsWindowEnabled(parent);
    if (ownerWasEnabled) {
        EnableWindow(parent, FALSE);
    }
    INT_PTR result = 0;
    // EndDialog may already have run inside WM_INITDIALOG; in that case the dialog is never shown
    // and the loop is skipped.
    if (!TakeEnd(dialog, &result)) {
        ShowWindow(dialog, SW_SHOW);
        KzModalScript script;
        {
            std::lock_guard<std::mutex> hold(g_dialogsLock);
            // Only the front script is taken, so the second modal dialog of a process gets the
            // second queued script.
            auto& queue = g_scripts[KzWinCurrentProcess()->Id()];
            if (!queue.empty()) {
                script = std::move(queue.front());
                queue.pop_front();
            }
        }
        if (script) {
            script(dialog);
        }
        MSG message{};
        // The loop stops once the dialog is destroyed or ended. A dialog destroyed without
        // EndDialog leaves `result` at 0.
        while (IsWindow(dialog) && !TakeEnd(dialog, &result)) {
            const BOOL got = GetMessageW(&message, nullptr, 0, 0);
            if (got == 0) {
                // WM_QUIT is reposted so that the application's own loop also sees it once this
                // modal loop has returned.
                PostQuitMessage(static_cast<int>(message.wParam));  // for the outer loop
                break;
            }
            if (got < 0) {
                break;
            }
            // IsDialogMessageW answers FALSE only for messages of other windows, which are
            // dispatched here instead.
            if (!IsDialogMessageW(dialog, &message)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
    }
    if (ownerWasEnabled) {
        EnableWindow(parent, TRUE);
    }
    if (IsWindow(dialog)) {
        DestroyWindow(dialog);
    }
    return result;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    if (!IsWindow(dialog)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> hold(g_dialogsLock);
        // A second EndDialog before the loop takes the result overwrites the first result.
        g_ended[dialog] = ModalState{true, result};
    }
    ShowWindow(dialog, SW_HIDE);
    // Wake the modal loop, which may be waiting for its next message.
    PostMessageW(dialog, WM_NULL, 0, 0);
    return TRUE;
}

// Collects the visible, enabled WS_TABSTOP children in sibling order and steps through them with
// wrap-around.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    std::vector<HWND> stops;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        const auto style = static_cast<DWORD>(GetWindowLongPtrW(child, GWL_STYLE));
        if ((style & WS_TABSTOP) != 0 && (style & WS_VISIBLE) != 0 && (style & WS_DISABLED) == 0) {
            stops.push_back(child);
        }
    }
    if (stops.empty()) {
        return nullptr;
    }
    std::size_t at = stops.size();
    for (std::size_t i = 0; i < stops.size(); ++i) {
        if (stops[i] == control) {
            at = i;
        }
    }
    // A control that is not a stop, including null, starts the cycle: the first stop going
    // forward, the last going back.
    if (at == stops.size()) {
        return previous ? stops.back() : stops.front();
    }
    // For example, with three stops and the focus on stop 0, going back gives (0 + 3 - 1) % 3 = 2,
    // the last stop.
    return previous ? stops[(at + stops.size() - 1) % stops.size()]
                    : stops[(at + 1) % stops.size()];
}

BOOL IsDialogMessageW(HWND dialog, LPMSG message) {
    if (message == nullptr || dialog == nullptr ||
        (message->hwnd != dialog && !IsChild(dialog, message->hwnd))) {
        return FALSE;
    }
    if (message->message == WM_KEYDOWN) {
        switch (static_cast<int>(message->wParam)) {
            case VK_TAB: {
                // The high bit of GetKeyState means the key is down; Ctrl+Tab falls through to the
                // plain dispatch below.
                if ((GetKeyState(VK_CONTROL) & 0x8000) != 0) {
                    break;  // Ctrl+Tab is the control's or a hook's
                }
                const bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
                HWND next = GetNextDlgTabItem(dialog, GetFocus(), back ? TRUE : FALSE);
                if (next != nullptr) {
                    SetFocus(next);
                }
                return TRUE;
            }
            case VK_RETURN:
            case VK_ESCAPE: {
                // The WM_COMMAND is sent even when the dialog has no such button, in which case
                // lParam is null.
                const int id = message->wParam == VK_RETURN ? IDOK : IDCANCEL;
                SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
                return TRUE;
            }
            default:
                break;
        }
    }
    // Any other message of the dialog or its controls is translated and dispatched here, and the
    // function still answers TRUE.
    TranslateMessage(message);
    DispatchMessageW(message);
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
    // Only direct children are searched, in sibling order, and the first one whose id matches
    // wins.
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (GetDlgCtrlID(child) == id) {
            return child;
        }
    }
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND control = GetDlgItem(dialog, id);
    return control != nullptr ? SendMessageW(control, message, wParam, lParam) : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    HWND control = GetDlgItem(dialog, id);
    return control != nullptr ? SetWindowTextW(control, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int capacity) {
    HWND control = GetDlgItem(dialog, id);
    if (control == nullptr) {
        // The buffer is emptied so that a caller reading it after a miss sees an empty string.
        if (buffer != nullptr && capacity > 0) {
            buffer[0] = 0;
        }
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(control, buffer, capacity));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    // Signed mode reinterprets the bits, so 0xFFFFFFFF is written as "-1".
    const std::string text =
        isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
    // The digits and minus sign are ASCII, so widening each char one by one gives the same UTF-16
    // text.
    const std::u16string wide(text.begin(), text.end());
    return SetDlgItemTextW(dialog, id, wide.c_str());
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    if (translated != nullptr) {
        *translated = FALSE;
    }
    WCHAR text[64];
    // Text longer than 63 characters is cut to fit the 64-character buffer before it is parsed.
    if (GetDlgItemTextW(dialog, id, text, 64) == 0) {
        return 0;
    }
    // Leading and trailing blanks are allowed, as on Windows.
    std::u16string_view view(text);
    while (!view.empty() && view.front() == u' ') {
        view.remove_prefix(1);
    }
    while (!view.empty() && view.back() == u' ') {
        view.remove_suffix(1);
    }
    bool negative = false;
    // A minus sign is accepted only in signed mode; in unsigned mode "-5" fails at the digit
    // check. A plus sign is never accepted.
    if (isSigned && !view.empty() && view.front() == u'-') {
        negative = true;
        view.remove_prefix(1);
    }
    if (view.empty()) {
        return 0;
    }
    unsigned long long value = 0;
    for (char16_t c : view) {
        if (c < u'0' || c > u'9') {
            return 0;
        }
        value = value * 10 + static_cast<unsigned>(c - u'0');
        // Checking after every digit keeps the accumulator below 0xFFFFFFFF * 10 + 9, so it cannot
        // overflow 64 bits.
        if (value > 0xFFFFFFFFULL) {
            return 0;
        }
    }
    // Signed bounds allow down to -2147483648: the text "-2147483648" gives 0x80000000, which
    // passes this test.
    if (isSigned && value > (negative ? 0x80000000ULL : 0x7FFFFFFFULL)) {
        return 0;
    }
    if (translated != nullptr) {
        *translated = TRUE;
    }
    // Negatives are returned in two's complement, so "-5" gives 0xFFFFFFFB and `translated` is set
    // to TRUE.
    return negative ? static_cast<UINT>(-static_cast<long long>(value)) : static_cast<UINT>(value);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND control = GetDlgItem(dialog, id);
    if (control == nullptr) {
        return FALSE;
    }
    SendMessageW(control, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    return static_cast<UINT>(SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0));
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
    for (int id = first; id <= last; ++id) {
        // Every id in [first, last] is set, and ids with no control are skipped, so the answer is
        // always TRUE.
        SendDlgItemMessageW(dialog, id, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    return TRUE;
}

// The window is ignored because the base is fixed; for example {0, 0, 50, 20} becomes {0, 0, 75,
// 32}.
BOOL MapDialogRect(HWND, RECT* rect) {
    if (rect == nullptr) {
        return FALSE;
    }
    *rect = RECT{ToPixelsX(rect->left), ToPixelsY(rect->top), ToPixelsX(rect->right),
                 ToPixelsY(rect->bottom)};
    return TRUE;
}

void KzUserQueueModalScript(KzModalScript script) {
    std::lock_guard<std::mutex> hold(g_dialogsLock);
    g_scripts[KzWinCurrentProcess()->Id()].push_back(std::move(script));
}

void KzUserClearModalScripts() {
    std::lock_guard<std::mutex> hold(g_dialogsLock);
    // Drops every script still queued for the current process; other processes' queues are
    // untouched.
    g_scripts.erase(KzWinCurrentProcess()->Id());
}

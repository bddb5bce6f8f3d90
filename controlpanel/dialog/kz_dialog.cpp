// The dialog base: the shared dialog procedure, notifications to widget
// callbacks, posted events and placement.
#include "controlpanel/dialog/kz_dialog.h"

#include <map>

#include "controlpanel/widgets/kz_ctrl_adapter.h"
#include "platform/user/controls.h"
#include "platform/user/monitors.h"

namespace {

// Dialog window -> its KzDialog, from WM_INITDIALOG to WM_NCDESTROY; UI thread only.
std::map<HWND, KzDialog*>& DialogMap() {
    static std::map<HWND, KzDialog*> map;
    return map;
}

inline constexpr UINT NFR_ANSI = 1;

bool IsColourMessage(UINT message) {
    return message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX ||
           message == WM_CTLCOLORBTN || message == WM_CTLCOLORDLG ||
           message == WM_CTLCOLORSCROLLBAR || message == WM_CTLCOLORSTATIC;
}

// Answers the work area of the monitor nearest the rectangle, or KZ_MONITOR_WORK_AREA when the
// monitor cannot be queried.
RECT WorkAreaNear(const RECT& rect) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST), &info)) {
        return info.rcWork;
    }
    return KZ_MONITOR_WORK_AREA;
}

}  // namespace

KzDialog::KzDialog(HINSTANCE module, std::uint32_t templateId, HWND parent)
    : module_(module), templateId_(templateId), parent_(parent) {}

KzDialog::~KzDialog() {
    HWND window = window_.load();
    if (window != nullptr && IsWindow(window)) {
        // modal_ is nonzero only inside DoModal's run, where the dialog must be ended with
        // EndDialog; a modeless window is destroyed.
        if (modal_ != 0) {
            EndDialog(window, IDCANCEL);
        } else {
            Destroy();
        }
    }
}

IKzEventHandler* KzDialog::SetEventHandler(IKzEventHandler* handler) {
    IKzEventHandler* previous = handler_;
    handler_ = handler;
    return previous;
}

BOOL KzDialog::PostEvent(KzEventWord code, KzEventWord a, KzEventWord b, KzEventWord c,
                         KzEventWord d) {
    // Once posted, the record belongs to the UI thread: OnMessage deletes it after delivery, and
    // FreeQueuedEvents deletes it if the window goes first.
    auto* record = new KzEventRecord{code, a, b, c, d};
    HWND window = window_.load();
    if (window == nullptr ||
        !PostMessageW(window, WM_KZ_EVENT, 0, reinterpret_cast<LPARAM>(record))) {
        // Nobody will receive it: the record would be lost.
        delete record;
        return FALSE;
    }
    return TRUE;
}

INT_PTR KzDialog::DoModal() {
    // Held for the whole run, so that Create refuses meanwhile and OK/Cancel end the dialog. Only
    // the low 16 bits of the template id name the resource.
    modal_ = 1;
    const INT_PTR result = DialogBoxParamW(module_, MAKEINTRESOURCEW(templateId_ & 0xFFFF), parent_,
                                           &KzDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    modal_ = 0;
    return result;
}

BOOL KzDialog::Create(bool show) {
    if (modal_ != 0) {
        return FALSE;
    }
    HWND window = CreateDialogParamW(module_, MAKEINTRESOURCEW(templateId_ & 0xFFFF), parent_,
                                     &KzDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    if (window != nullptr) {
        ShowWindow(window, show ? SW_SHOW : SW_HIDE);
    }
    // IsWindow also catches a dialog that destroyed itself during its initialisation.
    return window != nullptr && IsWindow(window) ? TRUE : FALSE;
}

void KzDialog::Destroy() {
    HWND window = window_.load();
    if (window != nullptr && IsWindow(window)) {
        DestroyWindow(window);
    }
    // Cleared even when the window was already gone, so PostEvent stops posting at once.
    window_.store(nullptr);
}

void KzDialog::CenterOnOwner() {
    HWND window = window_.load();
    if (window == nullptr) {
        return;
    }
    // Centres over parent_, or else over the window's parent. For example, an owner spanning 0-800
    // and a dialog 300 wide give a left edge of 250.
    HWND owner = parent_ != nullptr ? parent_ : GetParent(window);
    RECT dialog{};
    GetWindowRect(window, &dialog);
    RECT area{};
    if (owner == nullptr || !IsWindow(owner)) {
        // The desktop: the work area of the monitor nearest the dialog's corner.
        const RECT corner{dialog.left, dialog.top, dialog.left + 1, dialog.top + 1};
        area = WorkAreaNear(corner);
    } else {
        GetWindowRect(owner, &area);
    }
    const LONG width = dialog.right - dialog.left;
    const LONG height = dialog.bottom - dialog.top;
    RECT placed{area.left + (area.right - area.left - width) / 2,
                area.top + (area.bottom - area.top - height) / 2, 0, 0};
    placed.right = placed.left + width;
    placed.bottom = placed.top + height;
    // Checked against the monitor nearest the centred position, which may differ from the owner's
    // monitor.
    const RECT work = WorkAreaNear(placed);
    // Into the work area; the top-left corner wins when the dialog is larger.
    if (placed.right > work.right) {
        // For example, with a work area right edge of 1024 and a placed right edge of 1100, the
        // dialog moves 76 pixels left.
        placed.left -= placed.right - work.right;
    }
    if (placed.bottom > work.bottom) {
        placed.top -= placed.bottom - work.bottom;
    }
    if (placed.left < work.left) {
        placed.left = work.left;
    }
    if (placed.top < work.top) {
        placed.top = work.top;
    }
    // A child's position is in its parent's client coordinates.
    POINT origin{placed.left, placed.top};
    if ((GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) != 0) {
        ScreenToClient(GetParent(window), &origin);
    }
    SetWindowPos(window, nullptr, origin.x, origin.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void KzDialog::FreeQueuedEvents(HWND window) {
    MSG message{};
    // Removes only this window's WM_KZ_EVENT messages; their records would leak, since no
    // procedure receives them after destruction.
    while (PeekMessageW(&message, window, WM_KZ_EVENT, WM_KZ_EVENT, PM_REMOVE)) {
        delete reinterpret_cast<KzEventRecord*>(message.lParam);
    }
}

INT_PTR KzDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    // WM_INITDIALOG is the first message carrying the KzDialog pointer, so the map entry is made
    // here. A FALSE from OnInitDialog (the base) returns TRUE, letting the system set the focus.
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<KzDialog*>(lParam);
        self->window_.store(window);
        DialogMap()[window] = self;
        return self->OnInitDialog(&result) ? static_cast<INT_PTR>(result) : TRUE;
    }
    const auto it = DialogMap().find(window);
    if (it == DialogMap().end()) {
        // Before WM_INITDIALOG the window is not in the map. Its controls' notify-format question
        // is answered with the ANSI format here.
        if (message == WM_NOTIFYFORMAT) {
            SetWindowLongPtrW(window, DWLP_MSGRESULT, NFR_ANSI);
            return TRUE;
        }
        return FALSE;
    }
    KzDialog* self = it->second;
    BOOL handled = FALSE;
    // The last message: the subclass sees it first, then the queued records are freed, and the map
    // entry and window_ are dropped so later posts fail and free their own records.
    if (message == WM_NCDESTROY) {
        self->OnMessage(message, wParam, lParam, &result);
        self->FreeQueuedEvents(window);
        DialogMap().erase(window);
        self->window_.store(nullptr);
        return TRUE;
    }
    if (message == WM_COMMAND) {
        const UINT id = LOWORD(wParam);
        // In a modal run, OK and Cancel go to OnOK/OnCancel, which can keep the dialog open by
        // returning FALSE. Modeless dialogs pass them to OnCommand.
        if (self->modal_ != 0 && (id == IDOK || id == IDCANCEL)) {
            if (id == IDOK ? self->OnOK() : self->OnCancel()) {
                EndDialog(window, id == IDOK ? IDOK : IDCANCEL);
            }
            return TRUE;
        }
        handled = self->OnCommand(id, HIWORD(wParam), reinterpret_cast<HWND>(lParam), &result);
    } else {
        handled = self->OnMessage(message, wParam, lParam, &result);
        // Colour messages return their brush directly instead of through DWLP_MSGRESULT, as the
        // dialog manager expects.
        if (IsColourMessage(message)) {
            return static_cast<INT_PTR>(result);
        }
    }
    if (handled) {
        // A handled message's result must go into DWLP_MSGRESULT for the dialog manager to see it.
        SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
    }
    return handled;
}

BOOL KzDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT*) {
    if (message == WM_KZ_EVENT) {
        auto* record = reinterpret_cast<KzEventRecord*>(lParam);
        if (record != nullptr) {
            if (handler_ != nullptr) {
                handler_->HandleEvent(record->code, record->a, record->b, record->c, record->d);
            }
            // Deleted even when no handler is set, so an event is dropped rather than leaked.
            delete record;
        }
    } else if (message == WM_NOTIFY) {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header != nullptr && header->code == TCN_SELCHANGE) {
            store_.NotifyChanged(static_cast<int>(header->idFrom), 0);
        }
    } else if ((message == WM_HSCROLL || message == WM_VSCROLL) && lParam != 0) {
        HWND trackbar = reinterpret_cast<HWND>(lParam);
        // KzTrackbarScrollNotifies decides from the drag state and the scroll code whether this
        // scroll counts as a change.
        if (KzTrackbarScrollNotifies(drag_, trackbar, LOWORD(wParam))) {
            store_.NotifyChanged(GetDlgCtrlID(trackbar), 0);
        }
    }
    // Always FALSE, so default dialog processing continues after the notification.
    return FALSE;
}

BOOL KzDialog::OnCommand(UINT id, UINT code, HWND control, LRESULT*) {
    switch (code) {
        case BN_CLICKED:
            // Check and radio style buttons report a change of value; push buttons, and commands
            // without a control, report a click.
            if (control != nullptr && !KzIsPushButton(control)) {
                store_.NotifyChanged(static_cast<int>(id), 0);
            } else {
                store_.NotifyClicked(static_cast<int>(id));
            }
            break;
        case CBN_SELCHANGE:
            store_.NotifyChanged(static_cast<int>(id), 0);
            break;
        case EN_CHANGE:
        case CBN_EDITCHANGE:
            // Typing in an edit or combo edit is reported with 1, a selection with 0.
            store_.NotifyChanged(static_cast<int>(id), 1);
            break;
        default:
            break;
    }
    return FALSE;
}

BOOL KzDialog::OnInitDialog(LRESULT*) {
    return FALSE;
}

BOOL KzDialog::OnOK() {
    return TRUE;
}

BOOL KzDialog::OnCancel() {
    return TRUE;
}

// The control classes, registered once for every process, and the two ways a
// control tells its parent of a change.
#include <mutex>

#include "platform/user/control_state.h"
#include "platform/user/dialogs.h"
#include "platform/win32/user_window_state.h"

void KzUserRegisterControlClasses() {
    static std::once_flag once;
    // std::call_once makes concurrent first callers register the table once, and each caller waits
    // until that is done.
    std::call_once(once, [] {
        const struct {
            const char* name;
            WNDPROC proc;
        } classes[] = {{"Button", KzButtonProc},
                       {"Static", KzStaticProc},
                       {"Edit", KzEditProc},
                       {"ComboBox", KzComboBoxProc},
                       {"msctls_trackbar32", KzTrackBarProc},
                       {"SysTabControl32", KzTabControlProc},
                       {"msctls_updown32", KzUpDownProc},
                       {"tooltips_class32", KzToolTipProc},
                       {"SysListView32", KzListViewProc},
                       {"ScrollBar", KzScrollBarProc},
                       {"#32770", DefDlgProcW}};
        for (const auto& entry : classes) {
            WNDCLASSA c{};
            c.lpfnWndProc = entry.proc;
            // The dialog class gets the extra bytes DefDlgProcW uses. Each control gets one
            // pointer, the slot at offset 0 where KzControlLifetime keeps its state.
            c.cbWndExtra = entry.proc == DefDlgProcW ? DLGWINDOWEXTRA : sizeof(void*);
            c.lpszClassName = entry.name;
            // Registering under the system class process makes these classes visible to every
            // process, not only to the caller.
            KzWinRegisterClassFor(kz_win_user::kSystemClassProcess, &c);
        }
    });
}

void KzUserNotifyCommand(HWND control, WORD code) {
    HWND parent = GetParent(control);
    if (parent != nullptr) {
        // The control's id goes in the low word of wParam, cut to 16 bits, and the code goes in
        // the high word; lParam is the control's handle.
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), code),
                     reinterpret_cast<LPARAM>(control));
    }
}

LRESULT KzUserNotify(HWND control, UINT code) {
    HWND parent = GetParent(control);
    if (parent == nullptr) {
        return 0;
    }
    // The header lives on this stack frame, so it is valid only while the parent handles the
    // message. The parent's answer is passed back to the control. A control with no parent gets 0
    // and sends nothing.
    NMHDR header{control, static_cast<UINT_PTR>(GetDlgCtrlID(control)), code};
    return SendMessageW(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

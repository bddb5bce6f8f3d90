// InitCommonControls and GetClassNameW.
#include "platform/user/common_controls.h"

#include "platform/user/control_state.h"
#include "platform/win32/text_encoding.h"
#include "platform/win32/user_window_state.h"

void InitCommonControls() {
    KzUserRegisterControlClasses();
}

// dwICC is not read: every class is registered whatever it asks for, and a repeat call changes
// nothing because registration runs once.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    if (init == nullptr || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    KzUserRegisterControlClasses();
    return TRUE;
}

int GetClassNameW(HWND window, LPWSTR buffer, int capacity) {
    const auto w = kz_win_user::FindWindow(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // The window is checked first, so a bad handle reports ERROR_INVALID_WINDOW_HANDLE even when
    // there is no buffer.
    if (buffer == nullptr || capacity <= 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // "ComboBox" into a buffer of 5 gives "Comb" and answers 4, the characters copied without the
    // zero.
    return static_cast<int>(
        KzCopyTextCut(KzWinWide(w->className.c_str()), buffer, static_cast<std::size_t>(capacity)));
}

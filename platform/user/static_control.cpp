// Static controls: a text (or a picture) that raises nothing.
#include "platform/user/control_state.h"

LRESULT KzStaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETTEXT) {
        KzUserInvalidateTree(window);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Buttons: push buttons, check boxes and radio buttons. A click (the user's,
// or BM_CLICK) raises BN_CLICKED, after an automatic check box or radio
// button has changed; BM_SETCHECK raises nothing.
#include "platform/user/control_state.h"

namespace {

struct ButtonState {
    UINT check = BST_UNCHECKED;
    bool pressed = false;
    LPARAM image = 0;
};

DWORD Kind(HWND window) {
    return static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & BS_TYPEMASK;
}

// An automatic radio button unchecks the others of its group: the radio
// buttons among its siblings up to the next WS_GROUP.
void UncheckGroup(HWND window) {
    HWND parent = GetParent(window);
    // The group starts at the last sibling with WS_GROUP at or before it.
    HWND start = GetWindow(parent, GW_CHILD);
    for (HWND w = start; w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
        if ((GetWindowLongPtrW(w, GWL_STYLE) & WS_GROUP) != 0) {
            start = w;
        }
        if (w == window) {
            break;
        }
    }
    for (HWND w = start; w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
        if (w != start && (GetWindowLongPtrW(w, GWL_STYLE) & WS_GROUP) != 0) {
            break;
        }
        if (w != window && Kind(w) == BS_AUTORADIOBUTTON) {
            SendMessageW(w, BM_SETCHECK, BST_UNCHECKED, 0);
        }
    }
}

void Click(HWND window, ButtonState& state) {
    switch (Kind(window)) {
        case BS_AUTOCHECKBOX:
            state.check = state.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
            break;
        case BS_AUTORADIOBUTTON:
            state.check = BST_CHECKED;
            UncheckGroup(window);
            break;
        default:
            break;
    }
    KzUserInvalidateTree(window);
    KzUserNotifyCommand(window, BN_CLICKED);
}

}  // namespace

LRESULT KzButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ButtonState* state = KzControlLifetime<ButtonState>(window, message);
    if (state == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message) {
        case BM_GETCHECK:
            return state->check;
        case BM_SETCHECK:
            state->check = static_cast<UINT>(wParam);
            KzUserInvalidateTree(window);
            return 0;
        case BM_CLICK:
            if (IsWindowEnabled(window)) {
                Click(window, *state);
            }
            return 0;
        case BM_SETIMAGE: {
            const LPARAM previous = state->image;
            state->image = lParam;
            return previous;
        }
        case WM_LBUTTONDOWN:
            state->pressed = true;
            SetFocus(window);
            return 0;
        case WM_LBUTTONUP:
            if (state->pressed) {
                state->pressed = false;
                Click(window, *state);
            }
            return 0;
        case WM_KEYDOWN:
            if (wParam == ' ') {
                Click(window, *state);
            }
            return 0;
        case WM_GETDLGCODE:
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

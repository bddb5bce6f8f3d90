// Edit controls. Any change of the text raises EN_UPDATE then EN_CHANGE:
// WM_SETTEXT (and so SetWindowText and SetDlgItemInt) as well as typing.
// ES_NUMBER takes digits only from the keyboard.
#include "platform/user/control_state.h"

namespace {

// `limit` caps only typed input, since WM_SETTEXT is not checked against it; `readOnly` starts
// from ES_READONLY and follows EM_SETREADONLY.
struct EditState {
    bool readOnly = false;
    std::size_t limit = 30000;
};

// Repaints first, then sends EN_UPDATE before EN_CHANGE, in that order.
void Changed(HWND window) {
    KzUserInvalidateTree(window);
    KzUserNotifyCommand(window, EN_UPDATE);
    KzUserNotifyCommand(window, EN_CHANGE);
}

}  // namespace

LRESULT KzEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    EditState* state = KzControlLifetime<EditState>(window, message);
    // When no per-window state is available, the message gets default handling only.
    if (state == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message) {
        case WM_NCCREATE:
            state->readOnly = (GetWindowLongPtrW(window, GWL_STYLE) & ES_READONLY) != 0;
            return DefWindowProcW(window, message, wParam, lParam);
        case WM_SETTEXT: {
            // EN_UPDATE and EN_CHANGE are raised even when the new text equals the old one.
            const LRESULT done = DefWindowProcW(window, message, wParam, lParam);
            Changed(window);
            return done;
        }
        case WM_CHAR: {
            if (state->readOnly) {
                return 0;
            }
            const auto c = static_cast<char16_t>(wParam);
            const bool numberOnly = (GetWindowLongPtrW(window, GWL_STYLE) & ES_NUMBER) != 0;
            const int length = GetWindowTextLengthW(window);
            // The extra character leaves room for the terminator that GetWindowTextW writes; the
            // resize then drops it.
            std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
            GetWindowTextW(window, text.data(), length + 1);
            text.resize(static_cast<std::size_t>(length));
            // Typing edits only the end of the text: backspace removes the last character, and an
            // empty text produces no notification.
            if (c == u'\b') {
                if (text.empty()) {
                    return 0;
                }
                text.pop_back();
            } else if (c < u' ' || (numberOnly && (c < u'0' || c > u'9'))) {
                return 0;
            } else if (text.size() >= state->limit) {
                KzUserNotifyCommand(window, EN_MAXTEXT);
                return 0;
            } else {
                text.push_back(c);
            }
            // DefWindowProcW is called directly, not SendMessage, so the WM_SETTEXT case above
            // does not run and Changed fires just once.
            DefWindowProcW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
            Changed(window);
            return 0;
        }
        case EM_LIMITTEXT:
            // A limit of 0 means the largest limit, 0x7FFFFFFE.
            state->limit = wParam == 0 ? 0x7FFFFFFE : wParam;
            return 0;
        case EM_SETREADONLY:
            state->readOnly = wParam != 0;
            return TRUE;
        case EM_SETSEL:
            return 0;
        case WM_SETFOCUS:
            KzUserNotifyCommand(window, EN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            KzUserNotifyCommand(window, EN_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN:
            SetFocus(window);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

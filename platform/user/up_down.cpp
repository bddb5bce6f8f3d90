// Up-down controls: a range, a position and a buddy window; a program's
// calls raise nothing.
#include <algorithm>

#include "platform/user/control_state.h"

namespace {

struct UpDownState {
    SHORT minimum = 100;  // Windows' default range runs from 100 down to 0
    SHORT maximum = 0;
    SHORT position = 0;
    HWND buddy = nullptr;
};

}  // namespace

LRESULT KzUpDownProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // KzControlLifetime gives the control's state for this message; when it gives none, the
    // message goes to DefWindowProcW.
    UpDownState* s = KzControlLifetime<UpDownState>(window, message);
    if (s == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message) {
        case UDM_SETRANGE:
            // The low word is the maximum and the high word the minimum, each read as a signed
            // 16-bit value. lParam MAKELONG(10, 0) gives maximum 10 and minimum 0, and a word of
            // 0xFFFF is -1.
            s->maximum = static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam)));
            s->minimum = static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lParam)));
            return 0;
        case UDM_GETRANGE:
            return MAKELONG(static_cast<WORD>(s->maximum), static_cast<WORD>(s->minimum));
        case UDM_SETPOS: {
            const SHORT previous = s->position;
            // std::clamp needs low not above high, and the range may run downward, so the bounds
            // are ordered first. With the default 100 to 0, a position of 150 becomes 100. The old
            // position is the answer.
            const auto low = std::min(s->minimum, s->maximum);
            const auto high = std::max(s->minimum, s->maximum);
            s->position = std::clamp(
                static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam))), low, high);
            return previous;
        }
        case UDM_GETPOS:
            // Read as WORD, so -1 comes back as 0xFFFF, not sign-extended.
            return static_cast<WORD>(s->position);
        case UDM_SETBUDDY: {
            HWND previous = s->buddy;
            // The buddy is only stored; nothing is sent to it.
            s->buddy = reinterpret_cast<HWND>(wParam);
            return reinterpret_cast<LRESULT>(previous);
        }
        case UDM_GETBUDDY:
            return reinterpret_cast<LRESULT>(s->buddy);
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

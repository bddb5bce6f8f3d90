// Track bars. Positions are clamped to the range. A program's TBM_SETPOS and
// TBM_SETRANGE raise nothing; the user's gestures raise WM_HSCROLL (WM_VSCROLL
// with TBS_VERT) to the parent: a drag TB_THUMBTRACK for each move, then
// TB_THUMBPOSITION and TB_ENDTRACK on release; a key TB_LINEUP / TB_LINEDOWN,
// TB_PAGEUP / TB_PAGEDOWN or TB_TOP / TB_BOTTOM, then TB_ENDTRACK.
#include <algorithm>
#include <vector>

#include "platform/user/control_state.h"

namespace {

// The per-window state that KzControlLifetime keeps. Its defaults are range 0 to 100, position 0,
// a line step of 1 and a page step of 20.
struct TrackState {
    LONG minimum = 0;
    LONG maximum = 100;
    LONG position = 0;
    LONG line = 1;
    LONG page = 20;
    std::vector<LONG> tics;
    HWND tooltips = nullptr;
};

// The upper bound is never below the minimum, so std::clamp always gets an ordered range. With
// minimum 50 and maximum 10, every value clamps to 50.
LONG Clamp(const TrackState& s, LONG value) {
    return std::clamp(value, s.minimum, std::max(s.minimum, s.maximum));
}

// Puts the code in the low word of wParam and the position's low 16 bits in the high word, with
// the track bar itself as lParam. A bar with no parent sends nothing.
void Scroll(HWND window, WORD code, LONG position) {
    const bool vertical = (GetWindowLongPtrW(window, GWL_STYLE) & TBS_VERT) != 0;
    HWND parent = GetParent(window);
    if (parent != nullptr) {
        SendMessageW(parent, vertical ? WM_VSCROLL : WM_HSCROLL,
                     MAKEWPARAM(code, static_cast<WORD>(position)),
                     reinterpret_cast<LPARAM>(window));
    }
}

// The user moves the thumb by a key: the new position, then the codes.
void Step(HWND window, TrackState& s, WORD code, LONG to) {
    // The position is clamped and stored before the codes go out, so a parent that asks TBM_GETPOS
    // during them sees the new value. Both codes carry position 0.
    s.position = Clamp(s, to);
    KzUserInvalidateTree(window);
    Scroll(window, code, 0);
    Scroll(window, TB_ENDTRACK, 0);
}

}  // namespace

LRESULT KzTrackBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    TrackState* s = KzControlLifetime<TrackState>(window, message);
    if (s == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message) {
        case TBM_GETPOS:
            return s->position;
        case TBM_GETRANGEMIN:
            return s->minimum;
        case TBM_GETRANGEMAX:
            return s->maximum;
        case TBM_SETPOS:
            s->position = Clamp(*s, static_cast<LONG>(lParam));
            KzUserInvalidateTree(window);
            return 0;
        case TBM_SETRANGE:
            // The range packs two signed 16-bit halves: lParam 0x00C8FF9C gives minimum -100 and
            // maximum 200. The position is then clamped to the new range.
            s->minimum = static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam)));
            s->maximum = static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lParam)));
            s->position = Clamp(*s, s->position);
            return 0;
        case TBM_SETRANGEMIN:
            s->minimum = static_cast<LONG>(lParam);
            s->position = Clamp(*s, s->position);
            return 0;
        case TBM_SETRANGEMAX:
            s->maximum = static_cast<LONG>(lParam);
            s->position = Clamp(*s, s->position);
            return 0;
        case TBM_SETTIC:
            // Tics are only stored, and duplicates are kept.
            s->tics.push_back(static_cast<LONG>(lParam));
            return TRUE;
        case TBM_SETPAGESIZE: {
            const LONG previous = s->page;
            s->page = static_cast<LONG>(lParam);
            return previous;
        }
        case TBM_SETLINESIZE: {
            const LONG previous = s->line;
            s->line = static_cast<LONG>(lParam);
            return previous;
        }
        case TBM_SETTOOLTIPS:
            s->tooltips = reinterpret_cast<HWND>(wParam);
            return 0;
        // A drag step: wParam is the new position, and an lParam of zero means the thumb is still
        // moving while anything else means it was released. A disabled bar answers FALSE and
        // changes nothing.
        case KZ_UI_DRAG_THUMB: {
            if (!IsWindowEnabled(window)) {
                return FALSE;
            }
            s->position = Clamp(*s, static_cast<LONG>(static_cast<INT_PTR>(wParam)));
            KzUserInvalidateTree(window);
            if (lParam == 0) {
                Scroll(window, TB_THUMBTRACK, static_cast<LONG>(s->position));
            } else {
                Scroll(window, TB_THUMBPOSITION, static_cast<LONG>(s->position));
                Scroll(window, TB_ENDTRACK, 0);
            }
            return TRUE;
        }
        case WM_KEYDOWN:
            switch (static_cast<int>(wParam)) {
                case VK_LEFT:
                case VK_UP:
                    // A line or page step may leave the range, and Step clamps it. With a range of
                    // 0 to 100, position 5 and a line step of 10, VK_LEFT lands at 0.
                    Step(window, *s, TB_LINEUP, s->position - s->line);
                    return 0;
                case VK_RIGHT:
                case VK_DOWN:
                    Step(window, *s, TB_LINEDOWN, s->position + s->line);
                    return 0;
                case VK_PRIOR:
                    Step(window, *s, TB_PAGEUP, s->position - s->page);
                    return 0;
                case VK_NEXT:
                    Step(window, *s, TB_PAGEDOWN, s->position + s->page);
                    return 0;
                case VK_HOME:
                    Step(window, *s, TB_TOP, s->minimum);
                    return 0;
                case VK_END:
                    Step(window, *s, TB_BOTTOM, s->maximum);
                    return 0;
                // Other keys are swallowed and never reach DefWindowProcW.
                default:
                    return 0;
            }
        case WM_LBUTTONDOWN:
            // A click only takes the focus, so later keys reach this procedure; it does not move
            // the thumb.
            SetFocus(window);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

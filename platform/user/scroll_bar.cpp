// Scroll bars: a range and a position, for a scroll-bar control (SB_CTL) and
// for a window's own bars (SB_HORZ, SB_VERT). Setting them raises nothing.
#include <algorithm>
#include <map>
#include <mutex>

#include "platform/user/control_state.h"

namespace {

struct Bar {
    int minimum = 0;
    int maximum = 100;
    int position = 0;
};

std::mutex g_lock;
// Bars by window and kind (a window's own bars, and scroll-bar controls).
std::map<std::pair<HWND, int>, Bar> g_bars;

}  // namespace

int SetScrollPos(HWND window, int bar, int position, BOOL) {
    if (!IsWindow(window) || bar < SB_HORZ || bar > SB_CTL) {
        return 0;
    }
    std::lock_guard<std::mutex> hold(g_lock);
    Bar& b = g_bars[{window, bar}];
    const int previous = b.position;
    b.position =
        std::clamp(position, std::min(b.minimum, b.maximum), std::max(b.minimum, b.maximum));
    return previous;
}

int GetScrollPos(HWND window, int bar) {
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = g_bars.find({window, bar});
    return it == g_bars.end() ? 0 : it->second.position;
}

BOOL SetScrollRange(HWND window, int bar, int minimum, int maximum, BOOL) {
    if (!IsWindow(window) || bar < SB_HORZ || bar > SB_CTL) {
        return FALSE;
    }
    std::lock_guard<std::mutex> hold(g_lock);
    Bar& b = g_bars[{window, bar}];
    b.minimum = minimum;
    b.maximum = maximum;
    b.position = std::clamp(b.position, std::min(minimum, maximum), std::max(minimum, maximum));
    return TRUE;
}

// Forgets a window's bars when it goes (called from its WM_NCDESTROY).
void KzUserForgetScrollBars(HWND window) {
    std::lock_guard<std::mutex> hold(g_lock);
    for (int bar = SB_HORZ; bar <= SB_CTL; ++bar) {
        g_bars.erase({window, bar});
    }
}

LRESULT KzScrollBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCDESTROY) {
        KzUserForgetScrollBars(window);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

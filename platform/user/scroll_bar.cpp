// Scroll bars: a range, a page, a position and the state of the arrows, for
// a scroll-bar control (SB_CTL) and for a window's own bars (SB_HORZ,
// SB_VERT). Setting them raises nothing. A window's own bar is shown while
// its style has WS_HSCROLL or WS_VSCROLL; a range that can scroll shows it,
// one that cannot hides it, as Windows does, and the client area gives the
// bar its room (GetClientRect).
#include <algorithm>
#include <map>
#include <mutex>

#include "platform/gdi/gdi.h"
#include "platform/user/control_state.h"
#include "platform/user/scroll_bar_state.h"

namespace {

// Guards g_bars. The functions here release it before calling FollowRange, ShowBar or Repaint.
// EnableScrollBar takes it again, and std::mutex is not recursive, so calling it while the lock is
// held would deadlock.
std::mutex g_scrollBarLock;
// Bars by window and kind (a window's own bars, and scroll-bar controls).
std::map<std::pair<HWND, int>, KzScrollBarState> g_bars;

// Accepts SB_HORZ through SB_CTL. SB_BOTH lies just above SB_CTL and is refused, so the setters
// and getters below always work on a single bar.
bool ValidBar(int bar) {
    return bar >= SB_HORZ && bar <= SB_CTL;
}

// Any bar other than SB_VERT maps to WS_HSCROLL. The callers here pass only SB_HORZ or SB_VERT,
// because SB_CTL is filtered out first.
DWORD StyleBit(int bar) {
    return bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL;
}

// The highest position the page leaves room for.
int TopPosition(const KzScrollBarState& b) {
    // The page is capped at INT_MAX before it becomes signed, so a huge UINT page cannot wrap
    // negative. With range 0–100 and page 10 the top position is max(0, 100 - 9) = 91. The outer
    // max keeps the result at or above minimum, which std::clamp in ClampLocked requires.
    const int page = static_cast<int>(std::min<UINT>(b.page, 0x7FFFFFFF));
    return std::max(b.minimum, b.maximum - std::max(page - 1, 0));
}

void ClampLocked(KzScrollBarState& b) {
    // The size is computed in 64 bits, so a range of INT_MIN to INT_MAX (2^32 values) cannot
    // overflow. A page larger than the range shrinks to the range's size: with range 0–9 and page
    // 15, the page becomes 10, the top position becomes 0, and any position clamps to 0.
    const auto size = static_cast<long long>(b.maximum) - b.minimum + 1;
    if (size <= 0) {
        b.page = 0;
    } else if (static_cast<long long>(b.page) > size) {
        b.page = static_cast<UINT>(size);
    }
    b.position = std::clamp(b.position, b.minimum, TopPosition(b));
}

// Shows or hides a window's own bar through its style; a change of the
// client area is told to the window (WM_SIZE) and repainted.
void ShowBar(HWND window, int bar, bool show) {
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    const DWORD bit = StyleBit(bar);
    // Already in the wanted state: returning here avoids a WM_SIZE and a repaint when nothing
    // changed.
    if (((style & bit) != 0) == show) {
        return;
    }
    // After the style bit changes, GetClientRect reports the client area with or without the bar's
    // room, so the WM_SIZE that follows carries the new size. Each coordinate keeps only its low
    // 16 bits.
    SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(show ? style | bit : style & ~bit));
    RECT client{};
    GetClientRect(window, &client);
    SendMessageW(window, WM_SIZE, 0,
                 MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
    KzUserInvalidateTree(window);
}

// After a new range or page: a window's own bar shows while it can scroll.
void FollowRange(HWND window, int bar, bool scrollable, bool keepDisabled) {
    // A control has no style bit to follow; its visibility changes only through ShowScrollBar.
    if (bar == SB_CTL) {
        return;
    }
    // This is the SIF_DISABLENOSCROLL case: the bar stays visible, and its arrows are disabled
    // instead of the bar being hidden when nothing can scroll.
    if (keepDisabled) {
        ShowBar(window, bar, true);
        EnableScrollBar(window, static_cast<UINT>(bar),
                        scrollable ? ESB_ENABLE_BOTH : ESB_DISABLE_BOTH);
        return;
    }
    ShowBar(window, bar, scrollable);
}

void Repaint(HWND window, BOOL redraw) {
    if (redraw) {
        InvalidateRect(window, nullptr, FALSE);
    }
}

}  // namespace

// Copies the state under the lock. Unlike the setters, which use operator[], a lookup here never
// inserts an entry. An unknown bar gets the defaults (range 0–100) and false.
bool KzUserScrollBarOf(HWND window, int bar, KzScrollBarState* out) {
    std::lock_guard<std::mutex> hold(g_scrollBarLock);
    auto it = g_bars.find({window, bar});
    if (it == g_bars.end()) {
        *out = KzScrollBarState{};
        return false;
    }
    *out = it->second;
    return true;
}

// Needs more than one value in the range and a page no larger than maximum - minimum, compared in
// 64 bits. With range 0–100, a page of 100 still scrolls; a page of 101 covers all 101 values and
// does not.
bool KzScrollBarState::Scrollable() const {
    return maximum > minimum &&
           static_cast<long long>(page) <= static_cast<long long>(maximum) - minimum;
}

// The first call creates the entry with its defaults, so the position is clamped to 0–100.
// SetScrollPos(w, SB_VERT, 500) stores 100 and returns the old 0. A position alone never shows or
// hides a bar.
int SetScrollPos(HWND window, int bar, int position, BOOL redraw) {
    if (!IsWindow(window) || !ValidBar(bar)) {
        return 0;
    }
    int previous = 0;
    {
        std::lock_guard<std::mutex> hold(g_scrollBarLock);
        KzScrollBarState& b = g_bars[{window, bar}];
        previous = b.position;
        b.position = position;
        ClampLocked(b);
    }
    Repaint(window, redraw);
    return previous;
}

// Makes no window or bar check: any pair never set reads as 0.
int GetScrollPos(HWND window, int bar) {
    std::lock_guard<std::mutex> hold(g_scrollBarLock);
    auto it = g_bars.find({window, bar});
    return it == g_bars.end() ? 0 : it->second.position;
}

BOOL SetScrollRange(HWND window, int bar, int minimum, int maximum, BOOL redraw) {
    if (!IsWindow(window) || !ValidBar(bar)) {
        return FALSE;
    }
    bool scrollable = false;
    {
        std::lock_guard<std::mutex> hold(g_scrollBarLock);
        KzScrollBarState& b = g_bars[{window, bar}];
        // Arguments in reverse order are swapped, so (10, 0) sets the range 0–10.
        b.minimum = std::min(minimum, maximum);
        b.maximum = std::max(minimum, maximum);
        ClampLocked(b);
        scrollable = b.Scrollable();
    }
    FollowRange(window, bar, scrollable, false);
    Repaint(window, redraw);
    return TRUE;
}

int SetScrollInfo(HWND window, int bar, LPCSCROLLINFO info, BOOL redraw) {
    if (!IsWindow(window) || !ValidBar(bar) || info == nullptr ||
        info->cbSize != sizeof(SCROLLINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    bool scrollable = false;
    int position = 0;
    {
        std::lock_guard<std::mutex> hold(g_scrollBarLock);
        // Only the fields named in fMask change. ClampLocked then always runs, so the page and
        // position fit whatever range results, and the clamped position is what gets returned.
        KzScrollBarState& b = g_bars[{window, bar}];
        if ((info->fMask & SIF_RANGE) != 0) {
            b.minimum = std::min(info->nMin, info->nMax);
            b.maximum = std::max(info->nMin, info->nMax);
        }
        if ((info->fMask & SIF_PAGE) != 0) {
            b.page = info->nPage;
        }
        if ((info->fMask & SIF_POS) != 0) {
            b.position = info->nPos;
        }
        ClampLocked(b);
        scrollable = b.Scrollable();
        position = b.position;
    }
    // Visibility is re-evaluated only when the range or page was given; a position-only call
    // leaves the bar as it is.
    if ((info->fMask & (SIF_RANGE | SIF_PAGE)) != 0) {
        FollowRange(window, bar, scrollable, (info->fMask & SIF_DISABLENOSCROLL) != 0);
    }
    Repaint(window, redraw);
    return position;
}

BOOL GetScrollInfo(HWND window, int bar, LPSCROLLINFO info) {
    if (!IsWindow(window) || !ValidBar(bar) || info == nullptr ||
        info->cbSize != sizeof(SCROLLINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    KzScrollBarState b;
    // On a miss, b holds the defaults, and those are what get reported.
    const bool known = KzUserScrollBarOf(window, bar, &b);
    // A window's bar exists once it was set or while its style shows it.
    if (!known && bar != SB_CTL &&
        (static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & StyleBit(bar)) == 0) {
        SetLastError(ERROR_NO_SCROLLBARS);
        return FALSE;
    }
    if ((info->fMask & SIF_RANGE) != 0) {
        info->nMin = b.minimum;
        info->nMax = b.maximum;
    }
    if ((info->fMask & SIF_PAGE) != 0) {
        info->nPage = b.page;
    }
    if ((info->fMask & SIF_POS) != 0) {
        info->nPos = b.position;
    }
    if ((info->fMask & SIF_TRACKPOS) != 0) {
        // No drag is tracked, so the track position is the current position.
        info->nTrackPos = b.position;
    }
    return TRUE;
}

BOOL EnableScrollBar(HWND window, UINT bar, UINT arrows) {
    // SB_BOTH means the horizontal and vertical bars, not the control. Entries are created as
    // needed.
    if (!IsWindow(window) || bar > SB_BOTH || arrows > ESB_DISABLE_BOTH) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool changed = false;
    {
        std::lock_guard<std::mutex> hold(g_scrollBarLock);
        for (int kind : {SB_HORZ, SB_VERT, SB_CTL}) {
            if (static_cast<UINT>(kind) == bar ||
                (bar == SB_BOTH && (kind == SB_HORZ || kind == SB_VERT))) {
                KzScrollBarState& b = g_bars[{window, kind}];
                // Returns TRUE only when some bar's arrows actually changed; passing the same
                // arrows again returns FALSE and repaints nothing.
                changed = changed || b.disabledArrows != arrows;
                b.disabledArrows = arrows;
            }
        }
    }
    if (changed) {
        InvalidateRect(window, nullptr, FALSE);
    }
    return changed ? TRUE : FALSE;
}

BOOL ShowScrollBar(HWND window, int bar, BOOL show) {
    if (!IsWindow(window) || bar < SB_HORZ || bar > SB_BOTH) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (bar == SB_CTL) {
        // For a control, the window itself is shown without activation or hidden, and TRUE is
        // returned whatever ShowWindow answers.
        return ShowWindow(window, show ? SW_SHOWNA : SW_HIDE), TRUE;
    }
    // SB_BOTH passes both of these tests, so both bars follow `show`.
    if (bar != SB_VERT) {
        ShowBar(window, SB_HORZ, show != FALSE);
    }
    if (bar != SB_HORZ) {
        ShowBar(window, SB_VERT, show != FALSE);
    }
    return TRUE;
}

// Forgets a window's bars when it goes (called from its WM_NCDESTROY).
void KzUserForgetScrollBars(HWND window) {
    std::lock_guard<std::mutex> hold(g_scrollBarLock);
    // All three kinds are erased, so a window later seen with the same handle starts from the
    // defaults.
    for (int bar = SB_HORZ; bar <= SB_CTL; ++bar) {
        g_bars.erase({window, bar});
    }
}

LRESULT KzScrollBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCDESTROY:
            // Only the bar state is forgotten here; the message still reaches DefWindowProcW
            // below.
            KzUserForgetScrollBars(window);
            break;
        case WM_PAINT: {
            PAINTSTRUCT paint{};
            HDC dc = BeginPaint(window, &paint);
            if (dc != nullptr) {
                RECT client{};
                GetClientRect(window, &client);
                // SBS_VERT in the control's style chooses the orientation; the control's own
                // SB_CTL state is drawn across its whole client area.
                const bool vertical = (GetWindowLongPtrW(window, GWL_STYLE) & SBS_VERT) != 0;
                KzUserDrawScrollBar(dc, client, window, SB_CTL, vertical);
                EndPaint(window, &paint);
            }
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

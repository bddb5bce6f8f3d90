// Drawing scroll bars, classic look: an arrow button at each end, the track
// in the scroll-bar colour, and the thumb as a raised button sized by the
// page. A window's own bars are drawn by the window manager beside its client
// area whenever a picture of the window is taken, after the window painted.
#include <algorithm>

#include "platform/user/control_painting.h"
#include "platform/user/frame_controls.h"
#include "platform/user/scroll_bar_state.h"

namespace {

// The thumb's place along a track of `length` pixels starting at `start`:
// [begin, end), or an empty span when there is none to draw.
std::pair<LONG, LONG> ThumbSpan(const KzScrollBarState& b, LONG start, LONG length) {
    if (!b.Scrollable() || b.disabledArrows == ESB_DISABLE_BOTH) {
        return {0, 0};
    }
    const long long size = static_cast<long long>(b.maximum) - b.minimum + 1;
    LONG thumb = b.page == 0 ? KZ_SCROLL_BAR_SIZE
                             : static_cast<LONG>(static_cast<long long>(length) * b.page / size);
    thumb = std::max<LONG>(thumb, 8);
    if (thumb >= length) {
        return {0, 0};
    }
    const long long travel = size - std::max<long long>(b.page, 1);
    const long long offset =
        travel <= 0 ? 0
                    : (static_cast<long long>(length - thumb) * (b.position - b.minimum)) / travel;
    const LONG begin = start + static_cast<LONG>(offset);
    return {begin, begin + thumb};
}

}  // namespace

void KzUserDrawScrollBar(HDC dc, const RECT& rect, HWND window, int bar, bool vertical) {
    KzScrollBarState b;
    KzUserScrollBarOf(window, bar, &b);
    const LONG length = vertical ? rect.bottom - rect.top : rect.right - rect.left;
    if (length <= 0 || rect.right <= rect.left || rect.bottom <= rect.top) {
        return;
    }
    // Arrow buttons are square, or share a bar too short for two squares.
    const LONG arrow = std::min<LONG>(KZ_SCROLL_BAR_SIZE, length / 2);
    RECT first = rect;
    RECT second = rect;
    RECT track = rect;
    if (vertical) {
        first.bottom = rect.top + arrow;
        second.top = rect.bottom - arrow;
        track = RECT{rect.left, first.bottom, rect.right, second.top};
    } else {
        first.right = rect.left + arrow;
        second.left = rect.right - arrow;
        track = RECT{first.right, rect.top, second.left, rect.bottom};
    }
    KzUserFillSysColour(dc, track.left, track.top, track.right, track.bottom, COLOR_SCROLLBAR);
    const UINT upState = (vertical ? DFCS_SCROLLUP : DFCS_SCROLLLEFT) |
                         ((b.disabledArrows & ESB_DISABLE_LTUP) != 0 ? DFCS_INACTIVE : 0);
    const UINT downState = (vertical ? DFCS_SCROLLDOWN : DFCS_SCROLLRIGHT) |
                           ((b.disabledArrows & ESB_DISABLE_RTDN) != 0 ? DFCS_INACTIVE : 0);
    DrawFrameControl(dc, &first, DFC_SCROLL, upState);
    DrawFrameControl(dc, &second, DFC_SCROLL, downState);
    const LONG trackLength = vertical ? track.bottom - track.top : track.right - track.left;
    const auto [begin, end] = ThumbSpan(b, vertical ? track.top : track.left, trackLength);
    if (end > begin) {
        const RECT thumb = vertical ? RECT{track.left, begin, track.right, end}
                                    : RECT{begin, track.top, end, track.bottom};
        KzUserFillSysColour(dc, thumb.left, thumb.top, thumb.right, thumb.bottom, COLOR_BTNFACE);
        KzUserDrawEdge(dc, thumb, true);
    }
}

void KzUserPaintScrollBars(HWND window) {
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    if ((style & (WS_VSCROLL | WS_HSCROLL)) == 0) {
        return;
    }
    RECT client{};
    GetClientRect(window, &client);
    HDC dc = GetDC(window);
    if (dc == nullptr) {
        return;
    }
    const bool vertical = (style & WS_VSCROLL) != 0;
    const bool horizontal = (style & WS_HSCROLL) != 0;
    if (vertical) {
        KzUserDrawScrollBar(dc,
                            RECT{client.right, 0, client.right + KZ_SCROLL_BAR_SIZE, client.bottom},
                            window, SB_VERT, true);
    }
    if (horizontal) {
        KzUserDrawScrollBar(
            dc, RECT{0, client.bottom, client.right, client.bottom + KZ_SCROLL_BAR_SIZE}, window,
            SB_HORZ, false);
    }
    if (vertical && horizontal) {
        KzUserFillSysColour(dc, client.right, client.bottom, client.right + KZ_SCROLL_BAR_SIZE,
                            client.bottom + KZ_SCROLL_BAR_SIZE, COLOR_BTNFACE);
    }
    ReleaseDC(window, dc);
}

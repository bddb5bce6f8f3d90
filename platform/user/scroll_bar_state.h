// Internal to the window manager: what it keeps of a scroll bar, and how a
// bar is drawn (for a scroll-bar control and for a window's own bars).
#pragma once

#include "platform/gdi/gdi.h"
#include "platform/user/controls.h"

struct KzScrollBarState {
    int minimum = 0;
    int maximum = 100;  // a window's bar starts with the range 0 to 100
    UINT page = 0;
    int position = 0;
    UINT disabledArrows = ESB_ENABLE_BOTH;
    // Whether the page leaves anything to scroll.
    bool Scrollable() const;
};

// The bar's state (the defaults and false when it was never set).
bool KzUserScrollBarOf(HWND window, int bar, KzScrollBarState* out);
// Draws a bar of `window` (SB_HORZ, SB_VERT or SB_CTL) into `rect` of the DC:
// its two arrow buttons at the ends, the track between them in the scroll-bar
// colour and, while the bar is enabled and can scroll, the thumb as a raised
// button. Disabled arrows are grey.
void KzUserDrawScrollBar(HDC dc, const RECT& rect, HWND window, int bar, bool vertical);
// Draws the window's own bars that its style shows, beside its client area
// (and the square where the two meet), on its surface.
void KzUserPaintScrollBars(HWND window);

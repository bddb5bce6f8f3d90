// Drawing scroll arrow buttons and focus rectangles with GDI's calls.
#include "platform/user/frame_controls.h"

#include <algorithm>

#include "platform/user/control_painting.h"

namespace {

// A filled triangle pointing `direction`, `size` pixels from base to tip,
// centred in the rectangle.
void Arrow(HDC dc, const RECT& r, UINT direction, int size, int colour) {
    // The arrow is built from `size` one-pixel rows or columns; each step i narrows the half width
    // by one, down to a single-pixel tip.
    const LONG cx = (r.left + r.right) / 2;
    const LONG cy = (r.top + r.bottom) / 2;
    for (int i = 0; i < size; ++i) {
        const LONG half = size - 1 - i;  // the row's half width, widest at the base
        switch (direction) {
            case DFCS_SCROLLUP:
                KzUserFillSysColour(dc, cx - half, cy - size / 2 + size - 1 - i, cx + half + 1,
                                    cy - size / 2 + size - i, colour);
                break;
            case DFCS_SCROLLLEFT:
                KzUserFillSysColour(dc, cx - size / 2 + size - 1 - i, cy - half,
                                    cx - size / 2 + size - i, cy + half + 1, colour);
                break;
            case DFCS_SCROLLRIGHT:
                KzUserFillSysColour(dc, cx - size / 2 + i, cy - half, cx - size / 2 + i + 1,
                                    cy + half + 1, colour);
                break;
            // For a 16 x 16 rectangle (size 4, cy 8), the rows y = 6..9 are 7, 5, 3 and 1 pixels
            // wide, so the tip points down.
            default:  // down, and the combo box's button
                KzUserFillSysColour(dc, cx - half, cy - size / 2 + i, cx + half + 1,
                                    cy - size / 2 + i + 1, colour);
                break;
        }
    }
}

}  // namespace

BOOL DrawFrameControl(HDC dc, RECT* rect, UINT type, UINT state) {
    // Only DFC_SCROLL is drawn. A DC whose pixel at the origin reads 0xFFFFFFFF is refused
    // together with a null rectangle.
    if (rect == nullptr || type != DFC_SCROLL || GetPixel(dc, 0, 0) == 0xFFFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const RECT r = *rect;
    // An empty or inverted rectangle draws nothing but still succeeds.
    if (r.right <= r.left || r.bottom <= r.top) {
        return TRUE;
    }
    KzUserFillSysColour(dc, r.left, r.top, r.right, r.bottom, COLOR_BTNFACE);
    if ((state & DFCS_FLAT) != 0) {
        // DFCS_FLAT takes precedence over DFCS_PUSHED; a flat button has a one-colour shadow
        // border.
        KzUserDrawEdgeColours(dc, r, COLOR_BTNSHADOW, COLOR_BTNSHADOW);
    } else if ((state & DFCS_PUSHED) != 0) {
        KzUserDrawEdge(dc, r, false);
    } else {
        KzUserDrawEdge(dc, r, true);
    }
    // The low byte selects the arrow kind, and the combo box's button draws the same arrow as
    // scroll-down.
    const UINT kind = state & 0xFF;
    const UINT direction = kind == DFCS_SCROLLCOMBOBOX ? DFCS_SCROLLDOWN : kind;
    // The arrow is a quarter of the shorter side and at least 2 pixels; for example, a 16 x 10
    // rectangle gives 10 / 4 = 2.
    const int size =
        static_cast<int>(std::max<LONG>(2, std::min(r.right - r.left, r.bottom - r.top) / 4));
    Arrow(dc, r, direction, size, (state & DFCS_INACTIVE) != 0 ? COLOR_GRAYTEXT : COLOR_BTNTEXT);
    return TRUE;
}

BOOL DrawFocusRect(HDC dc, const RECT* rect) {
    if (rect == nullptr) {
        return FALSE;
    }
    const RECT r = *rect;
    // Every second pixel is set, starting from each edge's first pixel, which gives the dotted
    // look.
    for (LONG x = r.left; x < r.right; x += 2) {
        KzUserFillSysColour(dc, x, r.top, x + 1, r.top + 1, COLOR_WINDOWTEXT);
        KzUserFillSysColour(dc, x, r.bottom - 1, x + 1, r.bottom, COLOR_WINDOWTEXT);
    }
    for (LONG y = r.top; y < r.bottom; y += 2) {
        KzUserFillSysColour(dc, r.left, y, r.left + 1, y + 1, COLOR_WINDOWTEXT);
        KzUserFillSysColour(dc, r.right - 1, y, r.right, y + 1, COLOR_WINDOWTEXT);
    }
    return TRUE;
}

// Internal to the window manager: what the list view, the tab control and
// the frame controls share when they paint (classic look): edges, text cut to a cell, and a
// label's mnemonic marks taken out.
#pragma once

#include <string>
#include <string_view>

#include "platform/gdi/gdi.h"

// A control's WM_PAINT: BeginPaint at the start, EndPaint at the end, and
// its client rectangle. `dc` is null when there is nothing to paint on.
class KzUserPainting {
  public:
    explicit KzUserPainting(HWND window) : window_(window) {
        dc = BeginPaint(window, &paint_);
        GetClientRect(window, &client);
    }
    ~KzUserPainting() {
        if (dc != nullptr) {
            EndPaint(window_, &paint_);
        }
    }
    KzUserPainting(const KzUserPainting&) = delete;
    KzUserPainting& operator=(const KzUserPainting&) = delete;
    HDC dc = nullptr;
    RECT client{};

  private:
    HWND window_;
    PAINTSTRUCT paint_{};
};

// Fills [left, right) x [top, bottom) with a system colour.
void KzUserFillSysColour(HDC dc, LONG left, LONG top, LONG right, LONG bottom, int colour);
// A one-pixel edge in two system colours: `light` on the left and top,
// `dark` on the right and bottom.
void KzUserDrawEdgeColours(HDC dc, const RECT& rect, int light, int dark);
// A one-pixel edge: the highlight colour on the left and top and the shadow
// on the right and bottom (raised), or the other way round (sunken).
void KzUserDrawEdge(HDC dc, const RECT& rect, bool raised);
// The text at the rectangle's left, vertically centred, cut at the end so it
// stays inside the rectangle.
void KzUserDrawTextInside(HDC dc, std::u16string_view text, const RECT& rect);
// "Inputs && Recording" shows "Inputs & Recording"; a single '&' marks the
// next character and is not shown.
std::u16string KzUserWithoutMnemonic(std::u16string_view text);

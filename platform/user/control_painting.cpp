// Painting helpers of the list view and the tab control.
#include "platform/user/control_painting.h"

// The brush comes from GetSysColorBrush, a shared system brush, so nothing is freed here.
void KzUserFillSysColour(HDC dc, LONG left, LONG top, LONG right, LONG bottom, int colour) {
    const RECT r{left, top, right, bottom};
    FillRect(dc, &r, GetSysColorBrush(colour));
}

void KzUserDrawEdgeColours(HDC dc, const RECT& r, int light, int dark) {
    KzUserFillSysColour(dc, r.left, r.top, r.right, r.top + 1, light);
    KzUserFillSysColour(dc, r.left, r.top, r.left + 1, r.bottom, light);
    // The dark sides are drawn last, so they take the top-right and bottom-left corner pixels.
    KzUserFillSysColour(dc, r.left, r.bottom - 1, r.right, r.bottom, dark);
    KzUserFillSysColour(dc, r.right - 1, r.top, r.right, r.bottom, dark);
}

void KzUserDrawEdge(HDC dc, const RECT& r, bool raised) {
    KzUserDrawEdgeColours(dc, r, raised ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW,
                          raised ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT);
}

void KzUserDrawTextInside(HDC dc, std::u16string_view text, const RECT& rect) {
    std::u16string shown(text);
    SIZE size{};
    const LONG room = rect.right - rect.left;
    // Drops one character at a time until the text's extent fits: with room 40 and 8-pixel
    // characters, "Keyboard" (64) becomes "Keybo" (40). If measuring fails, the loop stops and the
    // text is drawn as it stands.
    while (!shown.empty() &&
           GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &size) &&
           size.cx > room) {
        shown.pop_back();
    }
    // Nothing is drawn when every character was dropped or the rectangle has no width.
    if (shown.empty() || room <= 0) {
        return;
    }
    RECT r = rect;
    DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &r,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE);
}

std::u16string KzUserWithoutMnemonic(std::u16string_view text) {
    std::u16string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "&File" gives "File" and "a&&b" gives "a&b"; a lone '&' at the end is dropped.
        if (text[i] == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&') {
                shown.push_back(u'&');
                ++i;
            }
            continue;
        }
        shown.push_back(text[i]);
    }
    return shown;
}

// ScrollWindowEx: the client area's pixels move by (dx, dy) within the
// scroll rectangle (the client area when none is given), cut to the clip
// rectangle; with SW_SCROLLCHILDREN the children move too. What the move
// uncovers is answered as the update rectangle and, with SW_INVALIDATE,
// repainted (the window manager repaints a window whole).
#include <algorithm>

#include "platform/gdi/gdi.h"
#include "platform/user/controls.h"
#include "platform/user/user_internal.h"

namespace {

RECT Intersection(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (r.right <= r.left || r.bottom <= r.top) {
        return RECT{0, 0, 0, 0};
    }
    return r;
}

bool Empty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

// Copies the pixels of `area` to `area` moved by (dx, dy), through a bitmap
// (source and destination overlap), keeping the result inside `clip`.
void MovePixels(HWND window, const RECT& area, const RECT& clip, int dx, int dy) {
    const RECT target =
        Intersection(RECT{area.left + dx, area.top + dy, area.right + dx, area.bottom + dy}, clip);
    if (Empty(target)) {
        return;
    }
    HDC dc = GetDC(window);
    if (dc == nullptr) {
        return;
    }
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    HDC copy = CreateCompatibleDC(dc);
    HBITMAP bits = CreateCompatibleBitmap(dc, width, height);
    HGDIOBJ old = SelectObject(copy, bits);
    BitBlt(copy, 0, 0, width, height, dc, area.left, area.top, SRCCOPY);
    BitBlt(dc, target.left, target.top, target.right - target.left, target.bottom - target.top,
           copy, target.left - dx - area.left, target.top - dy - area.top, SRCCOPY);
    SelectObject(copy, old);
    DeleteObject(bits);
    DeleteDC(copy);
    ReleaseDC(window, dc);
}

// What the move leaves uncovered inside the area, as one rectangle (the
// whole area when the move is diagonal).
RECT Uncovered(const RECT& area, int dx, int dy) {
    if (dx != 0 && dy != 0) {
        return area;
    }
    RECT r = area;
    if (dx > 0) {
        r.right = std::min(area.right, area.left + dx);
    } else if (dx < 0) {
        r.left = std::max(area.left, area.right + dx);
    } else if (dy > 0) {
        r.bottom = std::min(area.bottom, area.top + dy);
    } else if (dy < 0) {
        r.top = std::max(area.top, area.bottom + dy);
    } else {
        return RECT{0, 0, 0, 0};
    }
    return r;
}

}  // namespace

int ScrollWindowEx(HWND window, int dx, int dy, const RECT* scroll, const RECT* clip, void*,
                   RECT* update, UINT flags) {
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return ERROR_REGION;
    }
    RECT client{};
    GetClientRect(window, &client);
    const RECT area = Intersection(scroll != nullptr ? *scroll : client, client);
    const RECT limit = clip != nullptr ? Intersection(*clip, client) : client;
    if (update != nullptr) {
        *update = RECT{0, 0, 0, 0};
    }
    if ((dx == 0 && dy == 0) || Empty(area)) {
        return NULLREGION;
    }
    MovePixels(window, area, limit, dx, dy);
    if ((flags & SW_SCROLLCHILDREN) != 0) {
        for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT)) {
            RECT r{};
            GetWindowRect(child, &r);
            POINT corner{r.left, r.top};
            ScreenToClient(window, &corner);
            const RECT placed{corner.x, corner.y, corner.x + (r.right - r.left),
                              corner.y + (r.bottom - r.top)};
            // Without a scroll rectangle every child moves; with one, those
            // that lie in it.
            if (scroll != nullptr && Empty(Intersection(placed, area))) {
                continue;
            }
            SetWindowPos(child, nullptr, corner.x + dx, corner.y + dy, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    const RECT uncovered = Intersection(Uncovered(area, dx, dy), limit);
    if (update != nullptr) {
        *update = uncovered;
    }
    if ((flags & SW_INVALIDATE) != 0) {
        InvalidateRect(window, &uncovered, (flags & SW_ERASE) != 0 ? TRUE : FALSE);
    }
    return Empty(uncovered) ? NULLREGION : SIMPLEREGION;
}

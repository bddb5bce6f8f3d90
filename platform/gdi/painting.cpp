// Painting: invalid windows, BeginPaint / EndPaint, and pictures of a window
// tree composed from the windows' own surfaces.
#include <cairo.h>

#include "platform/gdi/gdi_state.h"
#include "platform/user/scroll_bar_state.h"

using namespace kz_gdi;

namespace {

// operator[] creates the entry with invalid and erase both set if it is missing. A pending erase
// survives a later invalidation without erase, and validating clears both flags. For example,
// erase TRUE then erase FALSE leaves erase set.
bool Mark(HWND window, bool invalid, bool erase) {
    if (!IsWindow(window)) {
        return false;
    }
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    WindowSurface& w = s.windows[window];
    w.invalid = invalid;
    w.erase = invalid && (w.erase || erase);
    return true;
}

// A window with no entry yet counts as invalid, matching WindowSurface's defaults.
bool IsInvalid(HWND window) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    auto it = s.windows.find(window);
    return it == s.windows.end() || it->second.invalid;
}

}  // namespace

BOOL InvalidateRect(HWND window, const RECT*, BOOL erase) {
    // The whole window is repainted: pictures need no finer update regions.
    return Mark(window, true, erase != FALSE) ? TRUE : FALSE;
}

BOOL ValidateRect(HWND window, const RECT*) {
    return Mark(window, false, false) ? TRUE : FALSE;
}

// WM_PAINT goes out only while the window is invalid. A procedure that never calls BeginPaint
// leaves the window invalid, so the next call sends WM_PAINT again.
BOOL UpdateWindow(HWND window) {
    if (!IsWindow(window)) {
        return FALSE;
    }
    if (IsInvalid(window)) {
        SendMessageW(window, WM_PAINT, 0, 0);
    }
    return TRUE;
}

// Children are invalidated recursively with RDW_UPDATENOW removed, so only this window is painted
// here; the region argument is ignored.
BOOL RedrawWindow(HWND window, const RECT* rect, void*, UINT flags) {
    if ((flags & RDW_INVALIDATE) != 0) {
        InvalidateRect(window, rect, (flags & RDW_ERASE) != 0);
        if ((flags & RDW_ALLCHILDREN) != 0) {
            for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
                 child = GetWindow(child, GW_HWNDNEXT)) {
                RedrawWindow(child, nullptr, nullptr, flags & ~RDW_UPDATENOW);
            }
        }
    }
    if ((flags & RDW_UPDATENOW) != 0) {
        UpdateWindow(window);
    }
    return TRUE;
}

// Fails without a PAINTSTRUCT or a DC.
HDC BeginPaint(HWND window, LPPAINTSTRUCT paint) {
    if (paint == nullptr) {
        return nullptr;
    }
    HDC dc = GetDC(window);
    if (dc == nullptr) {
        return nullptr;
    }
    bool erase = false;
    {
        // Both flags are read and cleared under the lock and before WM_ERASEBKGND is sent, because
        // the lock must not be held while a window procedure runs.
        State& s = TheState();
        std::lock_guard<std::mutex> hold(s.lock);
        WindowSurface& w = s.windows[window];
        erase = w.erase;
        w.invalid = false;
        w.erase = false;
    }
    *paint = PAINTSTRUCT{};
    paint->hdc = dc;
    // rcPaint is always the whole client area, since invalidation covers the whole window.
    GetClientRect(window, &paint->rcPaint);
    // WM_ERASEBKGND answers whether the background was erased.
    paint->fErase = TRUE;
    // fErase stays TRUE when no erase was pending or when the handler returned 0; only a nonzero
    // answer sets it to FALSE.
    if (erase) {
        paint->fErase = SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) != 0
                            ? FALSE
                            : TRUE;
    }
    return dc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
    // Releasing the DC is all that ending the paint takes; a null PAINTSTRUCT fails.
    return paint != nullptr && ReleaseDC(window, paint->hdc) != 0 ? TRUE : FALSE;
}

namespace {

// Paints the window where invalid, then draws its surface and its visible
// children's into `cr` at its place.
void Compose(cairo_t* cr, HWND window, int x, int y) {
    // The window is painted first so that its surface has content before it is copied; its scroll
    // bars are then drawn onto the same surface.
    UpdateWindow(window);
    KzUserPaintScrollBars(window);
    cairo_surface_t* surface = nullptr;
    {
        State& s = TheState();
        std::lock_guard<std::mutex> hold(s.lock);
        surface = WindowSurfaceLocked(s, window);
        // The extra reference keeps the surface alive after the lock is dropped, since another
        // call may remake or forget it in the meantime; the cairo_surface_destroy at the end
        // releases this reference.
        cairo_surface_reference(surface);
    }
    // Flushed so that pending drawing is complete before the surface is read as a source.
    cairo_surface_flush(surface);
    cairo_save(cr);
    cairo_set_source_surface(cr, surface, x, y);
    cairo_rectangle(cr, x, y, cairo_image_surface_get_width(surface),
                    cairo_image_surface_get_height(surface));
    // This clip to the window's own size stays in force while the client clip below narrows it
    // further; cairo_restore undoes both.
    cairo_clip(cr);
    cairo_paint(cr);
    // Children show inside the client area only (not over the scroll bars).
    RECT client{};
    GetClientRect(window, &client);
    // GetClientRect's right and bottom are the client width and height, because its left and top
    // are 0.
    cairo_rectangle(cr, x, y, client.right, client.bottom);
    cairo_clip(cr);
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        // A hidden child is skipped together with all of its descendants.
        if ((GetWindowLongPtrW(child, GWL_STYLE) & WS_VISIBLE) == 0) {
            continue;
        }
        POINT at{0, 0};
        // The child's origin in the parent's client coordinates is added to the parent's own
        // offset, so nested windows accumulate their positions; a label at (2, 2) in a window
        // drawn at (0, 0) lands at (2, 2).
        MapWindowPoints(child, window, &at, 1);
        Compose(cr, child, x + at.x, y + at.y);
    }
    cairo_restore(cr);
    cairo_surface_destroy(surface);
}

}  // namespace

COLORREF KzWindowPicture::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        // 0xFFFFFFFF can never equal an RGB value, whose top byte is always 0, so a comparison
        // with an off-picture point always fails.
        return 0xFFFFFFFF;
    }
    return FromPixel(pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                            static_cast<std::size_t>(x)]);
}

namespace {

cairo_surface_t* Render(HWND window) {
    RECT outer{};
    if (!GetWindowRect(window, &outer)) {
        return nullptr;
    }
    // The picture covers the whole window rectangle and is at least 1 x 1; the caller must destroy
    // it.
    cairo_surface_t* picture =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max<LONG>(outer.right - outer.left, 1),
                                   std::max<LONG>(outer.bottom - outer.top, 1));
    cairo_t* cr = cairo_create(picture);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    Compose(cr, window, 0, 0);
    cairo_destroy(cr);
    cairo_surface_flush(picture);
    return picture;
}

}  // namespace

KzWindowPicture KzGdiPictureOfWindow(HWND window) {
    KzWindowPicture picture;
    cairo_surface_t* surface = Render(window);
    if (surface == nullptr) {
        return picture;
    }
    picture.width = cairo_image_surface_get_width(surface);
    picture.height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    picture.pixels.resize(static_cast<std::size_t>(picture.width) *
                          static_cast<std::size_t>(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        // Rows are read through the stride, which can be wider than width * 4, and the mask drops
        // the unused top byte of each RGB24 pixel.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < picture.width; ++x) {
            picture.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                           static_cast<std::size_t>(x)] = row[x] & 0x00FFFFFF;
        }
    }
    cairo_surface_destroy(surface);
    return picture;
}

bool KzGdiSaveWindowPicture(HWND window, const std::string& hostPath) {
    cairo_surface_t* surface = Render(window);
    if (surface == nullptr) {
        return false;
    }
    const bool written =
        cairo_surface_write_to_png(surface, hostPath.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return written;
}

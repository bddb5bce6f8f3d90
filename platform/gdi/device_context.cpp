// Device contexts: on a window's surface (GetDC, BeginPaint) or on a memory
// bitmap (CreateCompatibleDC), and the window surfaces themselves.
#include "platform/gdi/gdi_state.h"

namespace kz_gdi {

// Called with s.lock held, as AddDc does. The surface covers the whole window rectangle, at least
// 1 by 1, and operator[] creates the window's entry on first use.
cairo_surface_t* WindowSurfaceLocked(State& s, HWND window) {
    // The whole window: its client area and, beside it, its scroll bars.
    RECT outer{};
    GetWindowRect(window, &outer);
    const int width = std::max<LONG>(outer.right - outer.left, 1);
    const int height = std::max<LONG>(outer.bottom - outer.top, 1);
    WindowSurface& w = s.windows[window];
    // The surface is kept while the window's size is unchanged, so what was drawn stays between
    // GetDC calls.
    if (w.surface != nullptr && cairo_image_surface_get_width(w.surface) == width &&
        cairo_image_surface_get_height(w.surface) == height) {
        return w.surface;
    }
    // A new size starts from nothing: the window paints itself again.
    if (w.surface != nullptr) {
        cairo_surface_destroy(w.surface);
    }
    w.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    w.invalid = true;
    w.erase = true;
    return w.surface;
}

// The DC and its pen, brush and font are copied by value under the lock, so drawing can run on the
// copies after the lock is released. An object that is not found leaves its field
// default-constructed. This fails for an unknown handle or a DC without a surface.
bool TakeSnapshot(HDC handle, Snapshot* out) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    Dc* dc = DcLocked(s, handle);
    if (dc == nullptr || dc->surface == nullptr) {
        return false;
    }
    out->dc = *dc;
    if (Object* o = ObjectLocked(s, dc->pen)) {
        out->pen = *o;
    }
    if (Object* o = ObjectLocked(s, dc->brush)) {
        out->brush = *o;
    }
    if (Object* o = ObjectLocked(s, dc->font)) {
        out->font = *o;
    }
    return true;
}

cairo_t* Draw(const Dc& dc) {
    cairo_t* cr = cairo_create(dc.surface);
    // Without antialiasing, shapes on whole-number coordinates cover whole pixels, as GDI's shapes
    // do.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    return cr;
}

void SetColour(cairo_t* cr, COLORREF color) {
    cairo_set_source_rgb(cr, GetRValue(color) / 255.0, GetGValue(color) / 255.0,
                         GetBValue(color) / 255.0);
}

COLORREF FromPixel(std::uint32_t pixel) {
    // An RGB24 pixel keeps red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so
    // 0x00FF8000 gives RGB(255, 128, 0).
    return RGB(static_cast<BYTE>(pixel >> 16), static_cast<BYTE>(pixel >> 8),
               static_cast<BYTE>(pixel));
}

}  // namespace kz_gdi

using namespace kz_gdi;

namespace {

HDC AddDc(State& s, Dc dc) {
    // Every new DC starts with these stock objects selected. Each object that is found is counted
    // in selected until DeleteDC lowers the count.
    dc.pen = GetStockObject(BLACK_PEN);
    dc.brush = GetStockObject(WHITE_BRUSH);
    dc.font = GetStockObject(DEFAULT_GUI_FONT);
    std::lock_guard<std::mutex> hold(s.lock);
    if (dc.window != nullptr) {
        dc.surface = WindowSurfaceLocked(s, dc.window);
    }
    for (HGDIOBJ o : {dc.pen, dc.brush, dc.font, dc.bitmap}) {
        if (Object* object = ObjectLocked(s, o)) {
            ++object->selected;
        }
    }
    // The handle is a fresh number used as the key into s.dcs.
    const ULONG_PTR value = NewHandleLocked(s);
    s.dcs[value] = dc;
    return reinterpret_cast<HDC>(value);
}

}  // namespace

HDC GetDC(HWND window) {
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    Dc dc;
    dc.window = window;
    return AddDc(TheState(), dc);
}

HDC CreateCompatibleDC(HDC) {
    Dc dc;
    dc.memory = true;
    // The argument is not read. Each memory DC gets its own 1 by 1 bitmap, which it owns and which
    // DeleteDC deletes.
    dc.ownBitmap = CreateCompatibleBitmap(nullptr, 1, 1);
    dc.bitmap = dc.ownBitmap;
    State& s = TheState();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        dc.surface = ObjectLocked(s, dc.bitmap)->surface;
    }
    return AddDc(s, dc);
}

BOOL DeleteDC(HDC handle) {
    State& s = TheState();
    HGDIOBJ own = nullptr;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        Dc* dc = DcLocked(s, handle);
        if (dc == nullptr) {
            return FALSE;
        }
        // This lowers the counts that AddDc raised, before the entry is erased.
        for (HGDIOBJ o : {dc->pen, dc->brush, dc->font, dc->bitmap}) {
            if (Object* object = ObjectLocked(s, o)) {
                --object->selected;
            }
        }
        own = dc->ownBitmap;
        s.dcs.erase(reinterpret_cast<ULONG_PTR>(handle));
    }
    // The owned bitmap is deleted after the lock is released and after its selected count was
    // lowered above.
    if (own != nullptr) {
        DeleteObject(own);
    }
    return TRUE;
}

// The window is not read: releasing is the same as deleting the DC, with TRUE returned as 1.
int ReleaseDC(HWND, HDC dc) {
    return DeleteDC(dc);
}

namespace {

template <typename Field>
Field Swap(HDC handle, Field Dc::*field, Field value, Field failed) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    Dc* dc = DcLocked(s, handle);
    if (dc == nullptr) {
        return failed;
    }
    const Field previous = dc->*field;
    dc->*field = value;
    return previous;
}

constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

}  // namespace

COLORREF SetTextColor(HDC dc, COLORREF color) {
    return Swap(dc, &Dc::text, color, CLR_INVALID);
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
    return Swap(dc, &Dc::background, color, CLR_INVALID);
}

int SetBkMode(HDC dc, int mode) {
    // Any other mode returns 0 and leaves the DC unchanged.
    if (mode != TRANSPARENT && mode != OPAQUE) {
        return 0;
    }
    return Swap(dc, &Dc::bkMode, mode, 0);
}

COLORREF GetPixel(HDC handle, int x, int y) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    Dc* dc = DcLocked(s, handle);
    if (dc == nullptr || dc->surface == nullptr) {
        return CLR_INVALID;
    }
    // Flushing lets any drawing cairo still holds reach the pixel memory before it is read.
    cairo_surface_flush(dc->surface);
    const int width = cairo_image_surface_get_width(dc->surface);
    const int height = cairo_image_surface_get_height(dc->surface);
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return CLR_INVALID;
    }
    const auto* row = cairo_image_surface_get_data(dc->surface) +
                      static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(dc->surface);
    return FromPixel(reinterpret_cast<const std::uint32_t*>(row)[x]);
}

COLORREF SetPixel(HDC handle, int x, int y, COLORREF color) {
    RECT r{x, y, x + 1, y + 1};
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(handle, &r, brush);
    DeleteObject(brush);
    // The colour is read back, so the answer is the colour as the surface kept it, or CLR_INVALID
    // outside the surface or for a bad DC.
    return GetPixel(handle, x, y);
}

void KzGdiForgetWindow(HWND window) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    auto it = s.windows.find(window);
    if (it != s.windows.end()) {
        if (it->second.surface != nullptr) {
            // The next GetDC on this window then starts with a new surface.
            cairo_surface_destroy(it->second.surface);
        }
        s.windows.erase(it);
    }
}

bool KzGdiHasWindowSurface(HWND window) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    auto it = s.windows.find(window);
    return it != s.windows.end() && it->second.surface != nullptr;
}

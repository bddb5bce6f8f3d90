// GDI objects (pens, brushes, fonts, bitmaps), the stock objects and the
// system colours.
#include <cstring>

#include "platform/gdi/gdi_state.h"

namespace kz_gdi {

// The state is made on the heap and never deleted, so it is never torn down while the program
// exits.
State& TheState() {
    static State* state = new State;  // never destroyed, as the window manager's
    return *state;
}

// Handle values start at State::next and grow by 4; they are never reused and stay above the stock
// and system-brush ranges. The caller must hold s.lock.
ULONG_PTR NewHandleLocked(State& s) {
    const ULONG_PTR value = s.next;
    s.next += 4;
    return value;
}

// A handle that was deleted, never made, or is nullptr finds no entry and gives nullptr.
Object* ObjectLocked(State& s, HGDIOBJ handle) {
    auto it = s.objects.find(reinterpret_cast<ULONG_PTR>(handle));
    return it == s.objects.end() ? nullptr : &it->second;
}

Dc* DcLocked(State& s, HDC dc) {
    auto it = s.dcs.find(reinterpret_cast<ULONG_PTR>(dc));
    return it == s.dcs.end() ? nullptr : &it->second;
}

}  // namespace kz_gdi

using namespace kz_gdi;

namespace {

// The classic system colours.
COLORREF SystemColour(int index) {
    // Any index not listed comes out black.
    switch (index) {
        case COLOR_WINDOW:
        case COLOR_BTNHIGHLIGHT:
        case COLOR_HIGHLIGHTTEXT:
            return RGB(255, 255, 255);
        case COLOR_WINDOWTEXT:
        case COLOR_BTNTEXT:
            return RGB(0, 0, 0);
        case COLOR_HIGHLIGHT:
            return RGB(0, 120, 215);
        case COLOR_BTNFACE:
            return RGB(240, 240, 240);
        case COLOR_BTNSHADOW:
            return RGB(160, 160, 160);
        case COLOR_GRAYTEXT:
            return RGB(109, 109, 109);
        case COLOR_SCROLLBAR:
            return RGB(200, 200, 200);
        default:
            return RGB(0, 0, 0);
    }
}

// Takes the lock itself, so a caller must not already hold it.
HGDIOBJ Add(Object object) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    const ULONG_PTR value = NewHandleLocked(s);
    s.objects[value] = object;
    return reinterpret_cast<HGDIOBJ>(value);
}

// Stock objects and system-colour brushes live at fixed values below the
// others and are never deleted.
constexpr ULONG_PTR kStockBase = 0x00200000;
// System brushes sit at kSysBrushBase + (index & 0xFF) * 4, so each index has its own slot; the
// mask keeps all of them within 0x400 of the base.
constexpr ULONG_PTR kSysBrushBase = 0x00210000;

// try_emplace stores the object only on the first request; later requests return the same handle
// and leave the stored object as it is. The stock flag is what makes DeleteObject refuse it.
HGDIOBJ Stock(ULONG_PTR value, const Object& object) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    auto [it, made] = s.objects.try_emplace(value, object);
    it->second.stock = true;
    return reinterpret_cast<HGDIOBJ>(value);
}

}  // namespace

DWORD GetSysColor(int index) {
    return SystemColour(index);
}

// Each call for one index gives the same handle; COLOR_BTNFACE (15), for example, is 0x0021003C.
HBRUSH GetSysColorBrush(int index) {
    Object brush;
    brush.color = SystemColour(index);
    return reinterpret_cast<HBRUSH>(
        Stock(kSysBrushBase + static_cast<ULONG_PTR>(index & 0xFF) * 4, brush));
}

HGDIOBJ GetStockObject(int index) {
    Object o;
    // Object's defaults are a black brush, so BLACK_BRUSH needs no change; BLACK_PEN only changes
    // the kind, and DEFAULT_GUI_FONT keeps the default height of -11 and normal weight.
    switch (index) {
        case WHITE_BRUSH:
            o.color = RGB(255, 255, 255);
            break;
        case BLACK_BRUSH:
            break;
        case NULL_BRUSH:
            o.null = true;
            break;
        case WHITE_PEN:
            o.kind = Kind::Pen;
            o.color = RGB(255, 255, 255);
            break;
        case BLACK_PEN:
            o.kind = Kind::Pen;
            break;
        case NULL_PEN:
            o.kind = Kind::Pen;
            o.null = true;
            break;
        case DEFAULT_GUI_FONT:
            o.kind = Kind::Font;
            break;
        // An unknown index makes nothing and returns nullptr.
        default:
            return nullptr;
    }
    return Stock(kStockBase + static_cast<ULONG_PTR>(index) * 4, o);
}

HPEN CreatePen(int style, int width, COLORREF color) {
    Object pen;
    pen.kind = Kind::Pen;
    pen.style = style;
    // A width of 0 or less becomes 1.
    pen.width = width < 1 ? 1 : width;
    pen.color = color;
    // Only PS_NULL makes the pen draw nothing; other styles are just stored.
    pen.null = style == PS_NULL;
    return reinterpret_cast<HPEN>(Add(pen));
}

HBRUSH CreateSolidBrush(COLORREF color) {
    Object brush;
    brush.color = color;
    return reinterpret_cast<HBRUSH>(Add(brush));
}

HFONT CreateFontW(int height, int, int, int, int weight, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                  DWORD, DWORD, LPCWSTR) {
    // Every face is the packaged font.
    Object font;
    font.kind = Kind::Font;
    // A height of 0 takes the same -11 as Object's default.
    font.height = height == 0 ? -11 : height;
    font.weight = weight;
    return reinterpret_cast<HFONT>(Add(font));
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
    // Sizes of 0 or less, and sizes over 16384, are refused before any memory is allocated.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Object bitmap;
    bitmap.kind = Kind::Bitmap;
    bitmap.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    // On failure cairo returns an error surface rather than nullptr, and that surface must still
    // be destroyed.
    if (cairo_surface_status(bitmap.surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(bitmap.surface);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return reinterpret_cast<HBITMAP>(Add(bitmap));
}

// Fails for an unknown handle, a stock object, or one still selected into any DC; a bitmap's
// surface is freed along with it.
BOOL DeleteObject(HGDIOBJ handle) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    Object* o = ObjectLocked(s, handle);
    if (o == nullptr || o->stock || o->selected > 0) {
        return FALSE;
    }
    if (o->surface != nullptr) {
        cairo_surface_destroy(o->surface);
    }
    s.objects.erase(reinterpret_cast<ULONG_PTR>(handle));
    return TRUE;
}

// Returns the object that held the same slot before, which may be nullptr; on failure it returns
// nullptr and changes nothing.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ handle) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    Dc* d = DcLocked(s, dc);
    Object* o = ObjectLocked(s, handle);
    if (d == nullptr || o == nullptr) {
        return nullptr;
    }
    HGDIOBJ* slot = nullptr;
    switch (o->kind) {
        case Kind::Pen:
            slot = &d->pen;
            break;
        case Kind::Brush:
            slot = &d->brush;
            break;
        case Kind::Font:
            slot = &d->font;
            break;
        case Kind::Bitmap:
            // Only a memory DC takes a bitmap, and a bitmap goes in one DC at a time.
            if (!d->memory || (o->selected > 0 && d->bitmap != handle)) {
                return nullptr;
            }
            slot = &d->bitmap;
            // From here on the memory DC draws on the bitmap's own surface.
            d->surface = o->surface;
            break;
    }
    HGDIOBJ previous = *slot;
    // Reselecting the same object lowers and then raises its count, so the count stays as it was;
    // a previous nullptr matches no object.
    if (Object* old = ObjectLocked(s, previous)) {
        --old->selected;
    }
    ++o->selected;
    *slot = handle;
    return previous;
}

// Internal to GDI: its objects, device contexts and window surfaces, behind
// one lock that is never held while a window procedure runs.
#pragma once

#include <cairo.h>

#include <map>
#include <mutex>

#include "platform/gdi/gdi.h"

namespace kz_gdi {

enum class Kind { Pen, Brush, Font, Bitmap };

struct Object {
    Kind kind = Kind::Brush;
    bool stock = false;
    COLORREF color = 0;
    int style = PS_SOLID;  // pens
    int width = 1;         // pens
    bool null = false;     // a null pen or brush draws nothing
    int height = -11;      // fonts
    int weight = FW_NORMAL;
    cairo_surface_t* surface = nullptr;  // bitmaps
    int selected = 0;                    // how many DCs hold it
};

struct Dc {
    cairo_surface_t* surface = nullptr;  // what it draws on (a window's or a bitmap's)
    HWND window = nullptr;
    bool memory = false;
    HGDIOBJ bitmap = nullptr;
    HGDIOBJ ownBitmap = nullptr;  // a memory DC's first 1 x 1 bitmap
    HGDIOBJ pen = nullptr;
    HGDIOBJ brush = nullptr;
    HGDIOBJ font = nullptr;
    COLORREF text = 0;
    COLORREF background = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    POINT position{0, 0};
};

struct WindowSurface {
    cairo_surface_t* surface = nullptr;
    bool invalid = true;
    bool erase = true;
};

struct State {
    std::mutex lock;
    std::map<ULONG_PTR, Object> objects;
    std::map<ULONG_PTR, Dc> dcs;
    std::map<HWND, WindowSurface> windows;
    ULONG_PTR next = 0x00300000;
};

State& TheState();

// What a drawing call needs of a DC, copied under the lock: the DC and its
// pen, brush and font.
struct Snapshot {
    Dc dc;
    Object pen;
    Object brush;
    Object font;
};
// False for a DC that is gone or has nothing to draw on.
bool TakeSnapshot(HDC handle, Snapshot* out);
// With the lock held: a new handle value.
ULONG_PTR NewHandleLocked(State& s);
Object* ObjectLocked(State& s, HGDIOBJ handle);
Dc* DcLocked(State& s, HDC dc);
// With the lock held: the window's surface, made or remade at its client size.
cairo_surface_t* WindowSurfaceLocked(State& s, HWND window);
// A cairo context on the DC's surface with GDI's settings (no antialiasing).
cairo_t* Draw(const Dc& dc);
void SetColour(cairo_t* cr, COLORREF color);
// 0x00RRGGBB of a surface pixel as GDI's COLORREF.
COLORREF FromPixel(std::uint32_t pixel);

}  // namespace kz_gdi

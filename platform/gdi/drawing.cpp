// Drawing calls with GDI's pixel rules: rectangles cover [left, right) x
// [top, bottom); Rectangle's pen lies inside; a line leaves out its end point.
#include <cmath>
#include <cstdlib>

#include "platform/gdi/gdi_state.h"
#include "platform/win32/text_encoding.h"

using namespace kz_gdi;

namespace {

// Empty or inverted rectangles draw nothing. With antialiasing off, an integer rectangle fills
// exactly columns left to right - 1 and rows top to bottom - 1.
void Fill(cairo_t* cr, int left, int top, int right, int bottom, COLORREF color) {
    if (right <= left || bottom <= top) {
        return;
    }
    SetColour(cr, color);
    cairo_rectangle(cr, left, top, right - left, bottom - top);
    cairo_fill(cr);
}

// A brush handle of FillRect may name a system colour: COLOR_xxx + 1.
bool BrushColour(HBRUSH brush, COLORREF* color) {
    const auto value = reinterpret_cast<ULONG_PTR>(brush);
    // Values 1 to 31 are read as a system colour index plus one, so COLOR_WINDOW + 1 gives
    // GetSysColor(COLOR_WINDOW). Any other handle must be a brush that is not null, or no colour
    // is given.
    if (value >= 1 && value <= 31) {
        *color = GetSysColor(static_cast<int>(value - 1));
        return true;
    }
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    Object* o = ObjectLocked(s, brush);
    if (o == nullptr || o->kind != Kind::Brush || o->null) {
        return false;
    }
    *color = o->color;
    return true;
}

void SetFont(cairo_t* cr, const Object& font) {
    // One face is used for every font, and a weight of FW_BOLD or more chooses bold. The size is
    // the absolute height, so a negative height and a positive one give the same size.
    cairo_select_font_face(
        cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
        font.weight >= FW_BOLD ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, std::abs(font.height));
    cairo_font_options_t* options = cairo_font_options_create();
    // No antialiasing and full hinting keep glyph pixels whole, like the shapes.
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
}

std::string Utf8(LPCWSTR text, int length) {
    // A negative length reads up to the terminator; otherwise exactly length UTF-16 units are
    // taken.
    const std::u16string wide =
        length < 0 ? std::u16string(KzWinWideView(text)) : std::u16string(text, length);
    return KzWinNarrow(wide.c_str());
}

}  // namespace

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    Snapshot snap;
    COLORREF color = 0;
    // Returns 0 when there is no rectangle, when the DC is unknown or has no surface, or when the
    // brush gives no colour.
    if (rect == nullptr || !TakeSnapshot(dc, &snap) || !BrushColour(brush, &color)) {
        return 0;
    }
    cairo_t* cr = Draw(snap.dc);
    Fill(cr, rect->left, rect->top, rect->right, rect->bottom, color);
    cairo_destroy(cr);
    return 1;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
    Snapshot snap;
    if (!TakeSnapshot(dc, &snap)) {
        return FALSE;
    }
    cairo_t* cr = Draw(snap.dc);
    // The pen lies inside the rectangle: the brush fills the rectangle inset by w, and four bands
    // of pen colour cover the rest. With (0, 0, 10, 10) and w = 1, the brush fills (1, 1) to (9,
    // 9), and the bands cover row 0, row 9, column 0 and column 9.
    const int w = snap.pen.null ? 0 : snap.pen.width;
    if (!snap.brush.null) {
        Fill(cr, left + w, top + w, right - w, bottom - w, snap.brush.color);
    }
    if (w > 0) {
        Fill(cr, left, top, right, top + w, snap.pen.color);
        Fill(cr, left, bottom - w, right, bottom, snap.pen.color);
        Fill(cr, left, top + w, left + w, bottom - w, snap.pen.color);
        Fill(cr, right - w, top + w, right, bottom - w, snap.pen.color);
    }
    cairo_destroy(cr);
    return TRUE;
}

BOOL MoveToEx(HDC handle, int x, int y, POINT* previous) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    Dc* dc = DcLocked(s, handle);
    if (dc == nullptr) {
        return FALSE;
    }
    if (previous != nullptr) {
        *previous = dc->position;
    }
    dc->position = POINT{x, y};
    return TRUE;
}

BOOL LineTo(HDC handle, int x, int y) {
    Snapshot snap;
    if (!TakeSnapshot(handle, &snap)) {
        return FALSE;
    }
    if (!snap.pen.null) {
        // Bresenham from the current position, leaving out the end point.
        cairo_t* cr = Draw(snap.dc);
        int x0 = snap.dc.position.x;
        int y0 = snap.dc.position.y;
        const int dx = std::abs(x - x0);
        const int dy = -std::abs(y - y0);
        const int sx = x0 < x ? 1 : -1;
        const int sy = y0 < y ? 1 : -1;
        int error = dx + dy;
        const int w = snap.pen.width;
        // Each step paints a w by w square starting w / 2 left of and above the point. From (0, 0)
        // to (3, 1): dx = 3, dy = -1 and error = 2, so the steps paint (0, 0), (1, 0) and (2, 1),
        // then stop on reaching (3, 1) without painting it.
        while (x0 != x || y0 != y) {
            Fill(cr, x0 - w / 2, y0 - w / 2, x0 - w / 2 + w, y0 - w / 2 + w, snap.pen.color);
            const int e2 = 2 * error;
            if (e2 >= dy) {
                error += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                error += dx;
                y0 += sy;
            }
        }
        cairo_destroy(cr);
    }
    // The current position moves to the end point even with a null pen.
    return MoveToEx(handle, x, y, nullptr);
}

BOOL GetTextExtentPoint32W(HDC handle, LPCWSTR text, int length, SIZE* size) {
    Snapshot snap;
    if (text == nullptr || size == nullptr || !TakeSnapshot(handle, &snap)) {
        return FALSE;
    }
    cairo_t* cr = Draw(snap.dc);
    SetFont(cr, snap.font);
    cairo_text_extents_t extents;
    cairo_font_extents_t font;
    const std::string utf8 = Utf8(text, length);
    cairo_text_extents(cr, utf8.c_str(), &extents);
    cairo_font_extents(cr, &font);
    *size = SIZE{static_cast<LONG>(std::lround(extents.x_advance)),
                 static_cast<LONG>(std::lround(font.ascent + font.descent))};
    cairo_destroy(cr);
    return TRUE;
}

BOOL TextOutW(HDC handle, int x, int y, LPCWSTR text, int length) {
    Snapshot snap;
    SIZE size{};
    if (text == nullptr || !TakeSnapshot(handle, &snap) ||
        !GetTextExtentPoint32W(handle, text, length, &size)) {
        return FALSE;
    }
    cairo_t* cr = Draw(snap.dc);
    if (snap.dc.bkMode == OPAQUE) {
        Fill(cr, x, y, x + size.cx, y + size.cy, snap.dc.background);
    }
    SetFont(cr, snap.font);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    SetColour(cr, snap.dc.text);
    // y is the top of the text box, so the baseline sits one rounded ascent below it.
    cairo_move_to(cr, x, y + std::lround(font.ascent));
    const std::string utf8 = Utf8(text, length);
    cairo_show_text(cr, utf8.c_str());
    cairo_destroy(cr);
    return TRUE;
}

int DrawTextW(HDC handle, LPCWSTR text, int length, RECT* rect, UINT format) {
    SIZE size{};
    if (rect == nullptr || !GetTextExtentPoint32W(handle, text, length, &size)) {
        return 0;
    }
    int x = rect->left;
    if ((format & DT_CENTER) != 0) {
        // With a rectangle width of 100 and a text width of 40, centring gives x = left + 30.
        // Vertical centring applies only with DT_SINGLELINE.
        x = rect->left + (rect->right - rect->left - size.cx) / 2;
    } else if ((format & DT_RIGHT) != 0) {
        x = rect->right - size.cx;
    }
    int y = rect->top;
    if ((format & DT_VCENTER) != 0 && (format & DT_SINGLELINE) != 0) {
        y = rect->top + (rect->bottom - rect->top - size.cy) / 2;
    }
    TextOutW(handle, x, y, text, length);
    // The result is the text height, and a failure of TextOutW is not reported.
    return size.cy;
}

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop) {
    Snapshot to;
    Snapshot from;
    // Only SRCCOPY is accepted; any other operation, or an unknown or surfaceless DC, fails with
    // ERROR_INVALID_PARAMETER.
    if (rop != SRCCOPY || !TakeSnapshot(dst, &to) || !TakeSnapshot(src, &from)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    cairo_surface_flush(from.dc.surface);
    cairo_t* cr = Draw(to.dc);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    // The source origin is shifted so that (srcX, srcY) lands on (x, y); x = 10 with srcX = 2 puts
    // the origin at 8. SOURCE replaces the pixels instead of blending them, and only the
    // destination rectangle is filled.
    cairo_set_source_surface(cr, from.dc.surface, x - srcX, y - srcY);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_rectangle(cr, x, y, width, height);
    cairo_fill(cr);
    cairo_destroy(cr);
    return TRUE;
}

// Ellipses and pattern fills over cairo, without antialiasing.
#include "platform/gdi/gdi_additions.h"

#include "platform/gdi/gdi_state.h"

using namespace kz_gdi;

namespace {

// Builds the ellipse as a unit circle scaled to half the width and half the height around the
// centre; for (5, 5, 15, 12) that is centre (10, 8.5) with radii 5 and 3.5. The path keeps its
// shape after cairo_restore, and restoring the matrix keeps later calls on this context unscaled.
void EllipsePath(cairo_t* cr, double left, double top, double right, double bottom) {
    cairo_save(cr);
    cairo_translate(cr, (left + right) / 2, (top + bottom) / 2);
    cairo_scale(cr, (right - left) / 2, (bottom - top) / 2);
    cairo_arc(cr, 0, 0, 1, 0, 2 * 3.14159265358979323846);
    cairo_restore(cr);
}

}  // namespace

BOOL Ellipse(HDC handle, int left, int top, int right, int bottom) {
    Snapshot t;
    if (!TakeSnapshot(handle, &t)) {
        return FALSE;
    }
    // An empty or inverted rectangle draws nothing but still succeeds, as a valid DC with nothing
    // to draw should.
    if (right <= left || bottom <= top) {
        return TRUE;
    }
    cairo_t* cr = Draw(t.dc);
    // A null pen counts as width 0, so only the brush, if any, is drawn.
    const int w = t.pen.null ? 0 : t.pen.width;
    if (!t.brush.null) {
        SetColour(cr, t.brush.color);
        EllipsePath(cr, left, top, right, bottom);
        cairo_fill(cr);
    }
    if (w > 0) {
        // The outline lies inside the rectangle: the ring between the outer
        // ellipse and the one inset by the pen's width.
        SetColour(cr, t.pen.color);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        EllipsePath(cr, left, top, right, bottom);
        // When the pen covers half the width or height, the inner ellipse is left out and the
        // whole ellipse takes the pen colour; width 10 with a pen of 5 fails 10 > 10 and comes out
        // solid.
        if (right - left > 2 * w && bottom - top > 2 * w) {
            EllipsePath(cr, left + w, top + w, right - w, bottom - w);
        }
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    return TRUE;
}

BOOL PatBlt(HDC handle, int x, int y, int width, int height, DWORD rop) {
    Snapshot t;
    // Any other raster operation fails, just as an unknown DC does.
    if (!TakeSnapshot(handle, &t) || (rop != WHITENESS && rop != BLACKNESS)) {
        return FALSE;
    }
    if (width <= 0 || height <= 0) {
        return TRUE;
    }
    cairo_t* cr = Draw(t.dc);
    SetColour(cr, rop == WHITENESS ? RGB(255, 255, 255) : RGB(0, 0, 0));
    cairo_rectangle(cr, x, y, width, height);
    cairo_fill(cr);
    cairo_destroy(cr);
    return TRUE;
}

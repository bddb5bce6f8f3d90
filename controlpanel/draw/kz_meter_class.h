// The KzMETER window class: a level meter of coloured segments (green,
// yellow from the first threshold, red from the second, grey unlit) growing
// from the left or the bottom, drawn off screen. UI thread only.
#pragma once

#include "platform/gdi/gdi.h"

inline constexpr WCHAR KZ_METER_CLASS[] = u"KzMETER";

inline constexpr DWORD KZMETER_SOLID = 0x0001;  // window style: one solid bar

inline constexpr UINT KZMETER_SETRANGE = WM_USER + 1001;  // wParam MAKELONG(a, b); lParam redraw
inline constexpr UINT KZMETER_GETRANGE = WM_USER + 1002;  // MAKELONG(min, max)
inline constexpr UINT KZMETER_SETLEVEL = WM_USER + 1003;  // wParam level; lParam redraw
inline constexpr UINT KZMETER_GETLEVEL = WM_USER + 1004;
inline constexpr UINT KZMETER_SETTHRESHOLDS = WM_USER + 1005;  // MAKELONG(first, second); redraw
inline constexpr UINT KZMETER_GETTHRESHOLDS = WM_USER + 1006;
inline constexpr UINT KZMETER_SETBKCOLOR = WM_USER + 1007;    // answers the previous colour
inline constexpr UINT KZMETER_GETIDEALRECT = WM_USER + 1008;  // lParam RECT*

// Segment colours by index: 0 green, 1 yellow, 2 red, 3 unlit.
inline constexpr COLORREF KZ_METER_BRUSH_COLOURS[4] = {RGB(0, 255, 0), RGB(255, 255, 0),
                                                       RGB(255, 0, 0), RGB(224, 224, 224)};
inline constexpr COLORREF KZ_METER_PEN_COLOURS[4] = {RGB(0, 192, 0), RGB(192, 192, 0),
                                                     RGB(192, 0, 0), RGB(192, 192, 192)};

// Makes the brushes and pens not made yet, then registers the class.
bool RegisterMeterClass(HINSTANCE instance);
// Deletes the brushes and pens, then unregisters the class.
void UnregisterMeterClass(HINSTANCE instance);
LRESULT MeterWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The bar's layout for a client size and range: vertical when taller than
// wide; pitch 0 for an empty range (nothing is drawn then).
struct KzMeterGeometry {
    bool vertical = false;
    int longSide = 0;
    int pitch = 0;
    int gap = 0;
    int thickness = 0;
};
KzMeterGeometry KzMeterLayout(int width, int height, int minimum, int maximum);

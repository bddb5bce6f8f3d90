// GDI calls the Control Panel applet needs beyond the first UI platform:
// ellipses and pattern fills.
#pragma once

#include "platform/gdi/gdi.h"

inline constexpr DWORD WHITENESS = 0x00FF0062;
inline constexpr DWORD BLACKNESS = 0x00000042;

// Filled with the brush, outlined with the pen (inside the rectangle), within
// [left, right) x [top, bottom).
BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
// WHITENESS and BLACKNESS only.
BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);

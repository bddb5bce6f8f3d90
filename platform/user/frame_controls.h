// Parts of controls drawn by programs that paint controls of their own:
// DrawFrameControl's scroll arrows (a combo box's drop-down button among
// them) and the dotted focus rectangle. Classic look, GDI's pixel rules.
#pragma once

#include "platform/gdi/gdi.h"

inline constexpr UINT DFC_SCROLL = 3;
inline constexpr UINT DFCS_SCROLLUP = 0x0000;
inline constexpr UINT DFCS_SCROLLDOWN = 0x0001;
inline constexpr UINT DFCS_SCROLLLEFT = 0x0002;
inline constexpr UINT DFCS_SCROLLRIGHT = 0x0003;
inline constexpr UINT DFCS_SCROLLCOMBOBOX = 0x0005;
inline constexpr UINT DFCS_INACTIVE = 0x0100;
inline constexpr UINT DFCS_PUSHED = 0x0200;
inline constexpr UINT DFCS_FLAT = 0x4000;

// A scroll arrow button filling the rectangle: the button face, its edge (a
// one-pixel shadow line with DFCS_FLAT, a raised or with DFCS_PUSHED sunken
// edge otherwise) and a black arrow (grey with DFCS_INACTIVE). FALSE for
// other types, a null rectangle or a DC that is none.
BOOL DrawFrameControl(HDC dc, RECT* rect, UINT type, UINT state);
// The focus rectangle's outline, every other pixel, in the window-text
// colour (Windows inverts the pixels; here they are drawn).
BOOL DrawFocusRect(HDC dc, const RECT* rect);

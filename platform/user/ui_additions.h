// Window-manager calls the Control Panel applet needs beyond the first UI
// platform: icons of a module's resources (a window's class name and the
// common controls' initialisation are in common_controls.h).
#pragma once

#include "platform/user/common_controls.h"
#include "platform/user/resources.h"

inline constexpr UINT WM_GETICON = 0x007F;
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;

// An icon of the module's resources by id: a token naming it (null when the
// module has no such icon). Icons are not drawn here.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
BOOL DestroyIcon(HICON icon);

// Window-manager calls the Control Panel applet needs beyond the first UI
// platform: a window's class name, the common controls' initialisation and
// icons of a module's resources.
#pragma once

#include "platform/user/resources.h"

// The class name the window was made with, cut to fit; 0 for a window that is gone.
int GetClassNameW(HWND window, LPWSTR buffer, int capacity);
// The controls are registered before the first window is made; this only
// makes sure of it.
void InitCommonControls();

inline constexpr UINT WM_GETICON = 0x007F;
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;

// An icon of the module's resources by id: a token naming it (null when the
// module has no such icon). Icons are not drawn here.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
BOOL DestroyIcon(HICON icon);

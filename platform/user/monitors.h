// The display: one monitor of 1920 x 1080 pixels at the origin of the
// screen, whose work area leaves a 40-pixel task bar at the bottom, and the
// desktop window over it. Programs ask which monitor a rectangle or window is
// on and what its work area is.
#pragma once

#include "platform/user/user.h"

typedef struct HMONITOR__* HMONITOR;

inline constexpr DWORD MONITOR_DEFAULTTONULL = 0;
inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
inline constexpr DWORD MONITORINFOF_PRIMARY = 1;

typedef struct tagMONITORINFO {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
} MONITORINFO, *LPMONITORINFO;

typedef struct tagMONITORINFOEXW {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
    WCHAR szDevice[32];
} MONITORINFOEXW;

// The monitor's rectangle and work area, in screen coordinates.
inline constexpr RECT KZ_MONITOR_RECT{0, 0, 1920, 1080};
inline constexpr RECT KZ_MONITOR_WORK_AREA{0, 0, 1920, 1040};

// The monitor the rectangle overlaps; one that overlaps none gets null with
// MONITOR_DEFAULTTONULL, else the one monitor (the nearest and the primary).
HMONITOR MonitorFromRect(const RECT* rect, DWORD flags);
// As MonitorFromRect for the window's rectangle; null for a window that is none.
HMONITOR MonitorFromWindow(HWND window, DWORD flags);
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
// cbSize must be that of MONITORINFO or MONITORINFOEXW (the device name
// "\\.\DISPLAY1"); FALSE for any other, or for a handle that is no monitor.
BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info);
// The desktop window: a token without a window record, whose client and
// window rectangles are the monitor's (GetClientRect, GetWindowRect).
HWND GetDesktopWindow();

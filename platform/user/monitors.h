// The simulated desktop's one monitor, for programs that place windows by
// work area: 1920 x 1080 pixels, the work area above a 40-pixel task bar.
#pragma once

#include "platform/user/user.h"

typedef struct HMONITOR__* HMONITOR;

inline constexpr DWORD MONITOR_DEFAULTTONULL = 0;
inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;

typedef struct tagMONITORINFO {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
} MONITORINFO, *LPMONITORINFO;

inline constexpr RECT KZ_MONITOR_RECT{0, 0, 1920, 1080};
inline constexpr RECT KZ_MONITOR_WORK_AREA{0, 0, 1920, 1040};

// The one monitor for every rectangle but MONITOR_DEFAULTTONULL of one that
// lies outside it.
HMONITOR MonitorFromRect(const RECT* rect, DWORD flags);
BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info);
// The desktop window: a token (no window record; its area is the monitor's).
HWND GetDesktopWindow();

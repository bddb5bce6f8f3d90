// The common controls library's start-up calls and the class name of a
// window. The control classes are registered for every process before its
// first window anyway; these calls make sure of it and answer as Windows does.
#pragma once

#include "platform/user/user.h"

typedef struct tagINITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;

inline constexpr DWORD ICC_LISTVIEW_CLASSES = 0x0001;
inline constexpr DWORD ICC_TREEVIEW_CLASSES = 0x0002;
inline constexpr DWORD ICC_BAR_CLASSES = 0x0004;
inline constexpr DWORD ICC_TAB_CLASSES = 0x0008;
inline constexpr DWORD ICC_UPDOWN_CLASS = 0x0010;
inline constexpr DWORD ICC_WIN95_CLASSES = 0x00FF;
inline constexpr DWORD ICC_STANDARD_CLASSES = 0x4000;

void InitCommonControls();
// FALSE for a null record or one whose dwSize is not 8.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

// The window's class name as registered ("Button", "msctls_trackbar32",
// "#32770", a program's own), cut to fit with its zero; the answer is the
// length copied, 0 for a window that is none (ERROR_INVALID_WINDOW_HANDLE).
int GetClassNameW(HWND window, LPWSTR buffer, int capacity);

// The Control Panel host: loads an applet library (a ".cpl" module) and
// drives its CPlApplet entry in the host's order, as Control_RunDLL does:
// CPL_INIT (a 0 stops there), CPL_GETCOUNT, CPL_INQUIRE for each applet; for
// the applet named on the command line CPL_STARTWPARMSW with the text after
// its index when there is one (an answer of FALSE goes on with CPL_DBLCLK),
// else CPL_DBLCLK; then CPL_STOP for each applet and CPL_EXIT, and the
// library is freed.
#pragma once

#include <functional>
#include <string>

#include "platform/user/user.h"

inline constexpr UINT CPL_INIT = 1;
inline constexpr UINT CPL_GETCOUNT = 2;
inline constexpr UINT CPL_INQUIRE = 3;
inline constexpr UINT CPL_SELECT = 4;
inline constexpr UINT CPL_DBLCLK = 5;
inline constexpr UINT CPL_STOP = 6;
inline constexpr UINT CPL_EXIT = 7;
inline constexpr UINT CPL_NEWINQUIRE = 8;
inline constexpr UINT CPL_STARTWPARMSA = 9;
inline constexpr UINT CPL_STARTWPARMSW = 10;

typedef LONG (*APPLET_PROC)(HWND hwndCpl, UINT message, LPARAM lParam1, LPARAM lParam2);

typedef struct tagCPLINFO {
    int idIcon;
    int idName;
    int idInfo;
    LONG_PTR lData;
} CPLINFO;

typedef struct tagNEWCPLINFOW {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwHelpContext;
    LONG_PTR lData;
    HICON hIcon;
    WCHAR szName[32];
    WCHAR szInfo[64];
    WCHAR szHelpFile[128];
} NEWCPLINFOW;

// rundll32's entry: `commandLine` is "<applet file>,<index>[,<text>]"
// (UTF-8; the file may be quoted). Answers nothing, as on Windows; the
// host's run is in KzShellLastControlPanelRun.
void Control_RunDLL(HWND window, HINSTANCE instance, LPCSTR commandLine, int show);
void Control_RunDLLW(HWND window, HINSTANCE instance, LPCWSTR commandLine, int show);

// What the last run did, for tests and the runner: the messages in order
// ("CPL_INIT -> 1", ...) and whether the library loaded.
struct KzControlPanelRun {
    bool loaded = false;
    std::vector<std::string> messages;
};
KzControlPanelRun KzShellLastControlPanelRun();

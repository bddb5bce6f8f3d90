// The message layer of the Win32 stand-in: window classes, windows, the
// per-thread message queue, and the calls that move messages. A window
// belongs to the thread that created it; its procedure runs on that thread
// only (DispatchMessageA, a SendMessageA from that thread, or a message sent
// from another thread that GetMessageA handles before returning). Sent
// messages are handled before posted ones; the queue keeps each kind in order.
//
// The layer is built to grow into what dialogs need (child windows, timers,
// painting into an off-screen surface): a window records its parent, style
// and rectangle, and GetMessageA looks for work in one place, so timer and
// paint messages can join the sent and posted ones there.
#pragma once

#include "platform/win32/win_types.h"

typedef LRESULT (*WNDPROC)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
typedef void (*TIMERPROC)(HWND window, UINT message, UINT_PTR id, DWORD time);
typedef LRESULT (*HOOKPROC)(int code, WPARAM wParam, LPARAM lParam);
typedef struct HHOOK__* HHOOK;

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;

// Window longs: negative indexes name the window's own fields, 0 and up its
// class's extra bytes.
inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_HINSTANCE = -6;
inline constexpr int GWLP_HWNDPARENT = -8;
inline constexpr int GWLP_ID = -12;
inline constexpr int GWL_ID = GWLP_ID;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWLP_USERDATA = -21;
inline constexpr int GWL_USERDATA = GWLP_USERDATA;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT;

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

typedef struct tagWNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASSA;

typedef struct tagCREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTA;

typedef struct tagWNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
} WNDCLASSW;

typedef struct tagCREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTW;

// Classes belong to the calling process and are found by name (without
// case) and instance. 0 with ERROR_CLASS_ALREADY_EXISTS for a name taken.
ATOM RegisterClassA(const WNDCLASSA* windowClass);
// FALSE with ERROR_CLASS_DOES_NOT_EXIST, or ERROR_CLASS_HAS_WINDOWS while
// windows of the class exist.
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);

// Sends WM_NCCREATE and WM_CREATE to the new window's procedure; a window
// whose WM_NCCREATE answers FALSE or whose WM_CREATE answers -1 is destroyed
// and null answered.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param);
// Only the owning thread destroys a window (ERROR_ACCESS_DENIED otherwise).
// Its children go first; the procedure gets WM_DESTROY then WM_NCDESTROY;
// messages still posted to it are dropped and those sent to it answered 0.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrA(HWND window, int index);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Waits for a message of the thread (of `window` and its children when it is
// set; in the range when one is given). Handles sent messages while it
// waits. Answers 0 for WM_QUIT, -1 for a window that is not one of this
// thread's (ERROR_INVALID_WINDOW_HANDLE), else nonzero.
BOOL GetMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageA(const MSG* message);
// A null window posts to the calling thread's queue.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the procedure directly from the owning thread; from another thread
// the message waits in the owner's queue and the caller waits for the answer
// (handling messages sent to itself meanwhile). A window destroyed, or a
// thread that ends, before handling it answers 0.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

// What MsgWaitForMultipleObjects wakes for: posted messages (a quit request
// counts as one), and messages sent from other threads. The other kinds of
// input never arrive here.
inline constexpr DWORD QS_POSTMESSAGE = 0x0008;
inline constexpr DWORD QS_SENDMESSAGE = 0x0040;
inline constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
inline constexpr DWORD QS_ALLEVENTS = 0x04BF;
inline constexpr DWORD QS_ALLINPUT = 0x04FF;

// Waits as WaitForMultipleObjects (wait any) for the objects, and for a
// message of a kind in `wakeMask` in the calling thread's queue, which
// answers WAIT_OBJECT_0 + count and stays queued for GetMessageA. A message
// already waiting counts. Signalled objects come first. count may be 0 (up to
// MAXIMUM_WAIT_OBJECTS - 1). A wait for all objects together with a message is
// not offered: WAIT_FAILED with ERROR_NOT_SUPPORTED.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask);

HWND GetActiveWindow();

// The W forms of the class, window and message calls (windows_wide.cpp): the
// same classes and windows, names in UTF-16. A window made by CreateWindowExW
// gets a CREATESTRUCTW with WM_NCCREATE and WM_CREATE; messages carry the same
// parameters in both forms.
ATOM RegisterClassW(const WNDCLASSW* windowClass);
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrW(HWND window, int index);
BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
LRESULT DispatchMessageW(const MSG* message);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Internal to the stand-in: window creation for both forms; `wide` holds the
// W form's texts for its CREATESTRUCTW (null for the A form).
struct KzWinWideCreateTexts {
    LPCWSTR className;
    LPCWSTR windowName;
};
HWND KzWinCreateWindow(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                       int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                       LPVOID param, const KzWinWideCreateTexts* wide);

// Internal to the stand-in: registers a class for a process (the system's
// classes under kSystemClassProcess, 0), and the default procedure of both
// forms (`wide`: texts of WM_SETTEXT and WM_GETTEXT are UTF-16).
ATOM KzWinRegisterClassFor(ULONG processId, const WNDCLASSA* windowClass);
LRESULT KzWinDefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool wide);

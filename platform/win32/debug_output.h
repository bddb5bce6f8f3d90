// Diagnostics of the Win32 stand-in: the debugger's output, the console,
// message boxes, breakpoints, system message texts and ending the process.
// No debugger and no user are present on the simulated machine, so:
// - OutputDebugString and DebugBreak reach a debugger sink when a test
//   installs one, and are dropped otherwise;
// - the console writes to the host's standard output and to a console sink
//   when one is installed, with the text attribute in force;
// - a message box answers what a test's answerer says, else the answer that
//   changes nothing (IDIGNORE, IDCANCEL, IDNO or IDOK).
#pragma once

#include <functional>
#include <string>

#include "platform/win32/win_types.h"

inline constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
// The console output handle that GetStdHandle answers (console handles are
// not multiples of 4, so it never names another object).
#define KZ_CONSOLE_OUTPUT_HANDLE (reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(7)))

inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_ICONHAND = 0x00000010;
inline constexpr UINT MB_TYPEMASK = 0x0000000F;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDNO = 7;

inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;

void OutputDebugStringA(LPCSTR text);
void OutputDebugStringW(LPCWSTR text);
void DebugBreak();

HANDLE GetStdHandle(DWORD which);
BOOL WriteConsoleA(HANDLE console, const void* buffer, DWORD charsToWrite, LPDWORD charsWritten,
                   LPVOID reserved);
// The W forms take UTF-16 and reach the same console, sinks and answerer as UTF-8.
BOOL WriteConsoleW(HANDLE console, const void* buffer, DWORD charsToWrite, LPDWORD charsWritten,
                   LPVOID reserved);
BOOL SetConsoleTextAttribute(HANDLE console, WORD attributes);

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// The system's text for an error code (FORMAT_MESSAGE_FROM_SYSTEM only);
// 0 with ERROR_MR_MID_NOT_FOUND for a code without text.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                     DWORD size, void* arguments);

// Ends the calling process at once, without its exit handlers. The simulated
// process is the host program here, so the host ends with the code.
[[noreturn]] void KzWinEndProcessNow(UINT exitCode);

// Test hooks (none is installed by a program of the package).
// `breakpoint` is true for a DebugBreak, false for OutputDebugStringA text.
using KzDebuggerSink = std::function<void(const std::string& text, bool breakpoint)>;
void KzWinSetDebuggerSink(KzDebuggerSink sink);
using KzConsoleSink = std::function<void(const std::string& text, WORD attributes)>;
void KzWinSetConsoleSink(KzConsoleSink sink);
using KzMessageBoxAnswerer =
    std::function<int(const std::string& text, const std::string& caption, UINT type)>;
void KzWinSetMessageBoxAnswerer(KzMessageBoxAnswerer answerer);

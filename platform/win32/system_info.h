// The system answers of the Win32 stand-in: the Windows version, the
// process's word size as WOW64 reports it (the machine is a 64-bit system, so
// a 32-bit program runs under WOW64), the processes' pseudo handle and the
// performance counter. The program's modules are in platform/module/module.h.
#pragma once

#include "platform/win32/win_types.h"

typedef struct _OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
} OSVERSIONINFOA, *LPOSVERSIONINFOA;

typedef struct _OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *LPOSVERSIONINFOW;

inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// 6.1 on a machine of Windows 6 or later, 5.1 before, unless a test set
// another version with KzWinSetVersion (4.x is the old system family that
// some programs still tell apart).
BOOL GetVersionExA(LPOSVERSIONINFOA info);
BOOL GetVersionExW(LPOSVERSIONINFOW info);
void KzWinSetVersion(DWORD major, DWORD minor);
void KzWinResetVersion();

#define GetCurrentProcess() (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))
// TRUE in *wow64 for a 32-bit process (the system is 64-bit).
BOOL IsWow64Process(HANDLE process, BOOL* wow64);

// The performance counter on the machine's clock (10 MHz of simulated time).
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// Starting programs: CreateProcess and ShellExecute find a program that the
// machine knows by its path (platform/process/program_table.h) and start it in
// a new simulated process of its word size, which runs as the caller's user
// (an administrator's process starts one). The process handle is signalled
// when the program has ended (WaitForSingleObject) and carries its exit code.
//
// The program is found as Windows finds a module to run: the application name
// when one is given; else the command line's first part (quoted, or each
// blank-separated prefix in turn, shortest first), ".exe" added to a name
// without extension, and a bare name looked up in the caller's image folder,
// C:\Windows\System32, C:\Windows\System and C:\Windows. A path the machine
// does not know answers ERROR_FILE_NOT_FOUND.
#pragma once

#include "platform/process/program_table.h"
#include "platform/win32/win_types.h"

typedef struct _STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;
// A 64-bit program's record, as it passes it (104 bytes).
static_assert(sizeof(STARTUPINFOA) == 104 && sizeof(STARTUPINFOW) == 104);

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// Every creation flag but CREATE_SUSPENDED (ERROR_NOT_SUPPORTED) is accepted
// and has no effect; nothing is inherited; the environment, the folder and
// the start-up record are not used. hThread names the main thread, which can
// be waited on and closed.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine,
                    LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                    LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation);
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                    LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                    LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation);
// STILL_ACTIVE while the program runs, then its exit code.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);

// ShellExecute's answers: above 32 on success, else one of these.
inline constexpr INT_PTR SE_ERR_FNF = 2;
inline constexpr INT_PTR SE_ERR_OOM = 8;
inline constexpr INT_PTR SE_ERR_NOASSOC = 31;
inline constexpr int SW_SHOWNORMAL = 1;

// Runs a program ("open", or no verb): the file is found as a command line's
// program is, and started with the parameters after its quoted path. Another
// verb answers SE_ERR_NOASSOC, a file the machine does not know SE_ERR_FNF.
HINSTANCE ShellExecuteW(HWND window, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters,
                        LPCWSTR directory, int showCommand);
HINSTANCE ShellExecuteA(HWND window, LPCSTR operation, LPCSTR file, LPCSTR parameters,
                        LPCSTR directory, int showCommand);

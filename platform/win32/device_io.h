// Files as user programs open devices: CreateFile (W and A) on a device name
// ("\\.\NAME", a symbolic link or device of the object namespace) or on a
// device-interface path ("\\?\...", see device_database.h; a trailing
// reference string other than the registered one still reaches the
// interface's device, as a reference string does on Windows), and
// DeviceIoControl, which arrives at the driver as an IRP_MJ_DEVICE_CONTROL
// request of the calling process (IoIs32bitProcess answers its word size).
// There is no file system: other names answer ERROR_FILE_NOT_FOUND.
#pragma once

#include "platform/ntstatus.h"
#include "platform/win32/sync.h"
#include "platform/win32/win_types.h"

inline constexpr DWORD FILE_SHARE_READ = 0x00000001;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

// Only OPEN_EXISTING without FILE_FLAG_OVERLAPPED (ERROR_INVALID_PARAMETER,
// ERROR_NOT_SUPPORTED otherwise). INVALID_HANDLE_VALUE on failure, with the
// driver's status turned into a Win32 error.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES attributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES attributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
// Synchronous only (overlapped must be null). TRUE when the driver answered
// success, with the bytes it returned in *bytesReturned; a warning status
// (STATUS_BUFFER_OVERFLOW) answers FALSE with ERROR_MORE_DATA and the bytes.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     LPOVERLAPPED overlapped);

// The Win32 error a driver's status becomes.
DWORD KzWinErrorFromStatus(NTSTATUS status);

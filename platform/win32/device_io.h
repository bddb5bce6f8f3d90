// Files as user programs open devices: CreateFileA/W (platform/files/files.h)
// hand a device name ("\\.\NAME", a symbolic link or device of the object
// namespace) or a device-interface path ("\\?\...", see device_database.h;
// a trailing reference string other than the registered one still reaches
// the interface's device, as a reference string does on Windows) to
// KzWinOpenDevice; DeviceIoControl arrives at the driver as an
// IRP_MJ_DEVICE_CONTROL request of the calling process (IoIs32bitProcess
// answers its word size).
#pragma once

#include <string_view>

#include "platform/files/files.h"
#include "platform/ntstatus.h"
#include "platform/win32/sync.h"
#include "platform/win32/win_types.h"

// CreateFile's device half: only OPEN_EXISTING without FILE_FLAG_OVERLAPPED
// (ERROR_INVALID_PARAMETER, ERROR_NOT_SUPPORTED otherwise); a name no device
// answers gives ERROR_FILE_NOT_FOUND. INVALID_HANDLE_VALUE on failure, with
// the driver's status turned into a Win32 error.
HANDLE KzWinOpenDevice(std::string_view name, DWORD desiredAccess, DWORD creationDisposition,
                       DWORD flagsAndAttributes);
// Synchronous only (overlapped must be null). TRUE when the driver answered
// success, with the bytes it returned in *bytesReturned; a warning status
// (STATUS_BUFFER_OVERFLOW) answers FALSE with ERROR_MORE_DATA and the bytes.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     LPOVERLAPPED overlapped);

// The Win32 error a driver's status becomes.
DWORD KzWinErrorFromStatus(NTSTATUS status);

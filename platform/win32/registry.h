// The registry from user mode: the machine's registry (KzRegistryActive) read
// through keys opened under HKEY_LOCAL_MACHINE. Text values are stored as
// UTF-16 and answered as narrow text with their terminating zero.
#pragma once

#include "platform/registry/zw_registry.h"
#include "platform/win32/win_types.h"

#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002)))

inline constexpr DWORD REG_MULTI_SZ = 7;

// ERROR_FILE_NOT_FOUND for a key that does not exist, ERROR_INVALID_HANDLE for
// a root other than HKEY_LOCAL_MACHINE or a key handle not open.
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, ACCESS_MASK desired, PHKEY result);
// Without data: the size in *dataSize. A buffer too small: ERROR_MORE_DATA
// with the size needed in *dataSize. A missing value: ERROR_FILE_NOT_FOUND.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize);
LSTATUS RegCloseKey(HKEY key);

// The registry from user mode: the machine's registry (KzRegistryActive)
// read and written through keys that a program opens under the predefined
// roots, with Win32's error codes. Every change reaches the machine's tree at
// once (and its registry file when the machine saves it).
//
// The roots:
// - HKEY_LOCAL_MACHINE: \REGISTRY\MACHINE;
// - HKEY_CLASSES_ROOT: the machine's classes, \REGISTRY\MACHINE\SOFTWARE\Classes
//   (the machine has no per-user classes to merge in);
// - HKEY_CURRENT_USER: the machine's one user, \REGISTRY\USER\ followed by
//   KZ_MACHINE_USER_SID; it is saved in the registry file with the rest.
// A root always exists, even before a key under it was written. There is no
// registry redirection for 32-bit programs and no access control beyond the
// rights a handle was opened with (a program of either word size sees the
// same keys).
//
// Each call has a W form and an A form with one implementation: names,
// classes and text values (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) are UTF-16 in
// the tree and UTF-8 in the A forms. Names compare without case; a key's name
// keeps the case it was first written with.
#pragma once

#include "platform/registry/zw_registry.h"
#include "platform/win32/win_types.h"

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002)))

// The security id of the machine's one user, whose keys HKEY_CURRENT_USER opens.
#define KZ_MACHINE_USER_SID u"S-1-5-21-1004336348-1177238915-682003330-1001"

inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD MAXIMUM_ALLOWED = 0x02000000;
inline constexpr DWORD KEY_WOW64_64KEY = 0x0100;
inline constexpr DWORD KEY_WOW64_32KEY = 0x0200;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;

// Opening and creating. A missing key answers ERROR_FILE_NOT_FOUND; a handle
// that is neither a root nor an open key ERROR_INVALID_HANDLE. An empty (or
// null) subkey opens a new handle on the key itself. RegOpenKey and
// RegCreateKey open with every right. RegCreateKeyEx creates the missing keys
// of the path (the handle needs KEY_CREATE_SUB_KEY when it creates one) and
// tells REG_CREATED_NEW_KEY from REG_OPENED_EXISTING_KEY; it takes only
// REG_OPTION_NON_VOLATILE keys (ERROR_INVALID_PARAMETER for other options).
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, ACCESS_MASK desired, PHKEY result);
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, ACCESS_MASK desired, PHKEY result);
LSTATUS RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
LSTATUS RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result);
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                        ACCESS_MASK desired, LPSECURITY_ATTRIBUTES security, PHKEY result,
                        LPDWORD disposition);
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                        ACCESS_MASK desired, LPSECURITY_ATTRIBUTES security, PHKEY result,
                        LPDWORD disposition);
LSTATUS RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
LSTATUS RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);
LSTATUS RegCloseKey(HKEY key);

// Values. A null or empty name is the key's default value. Reading without a
// buffer answers the size in *dataSize; a buffer too small answers
// ERROR_MORE_DATA with the size needed. The A forms answer text values as
// UTF-8 (a value kept without its terminating zero still reads as terminated
// text). Writing needs KEY_SET_VALUE (ERROR_ACCESS_DENIED otherwise).
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize);
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD dataSize);
LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD dataSize);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);
LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName);

// Enumeration by index: subkeys in order of their names without case, values
// in the same order. Past the last one: ERROR_NO_MORE_ITEMS. A name buffer too
// small answers ERROR_MORE_DATA. Sizes of names count characters (without the
// zero on the way out), sizes of data bytes.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved,
                      LPWSTR keyClass, LPDWORD classSize, PVOID lastWriteTime);
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                      LPSTR keyClass, LPDWORD classSize, PVOID lastWriteTime);
LSTATUS RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameSize);
LSTATUS RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameSize,
                      LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize,
                      LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);

// Deletes a key without subkeys (ERROR_ACCESS_DENIED while it has some, as
// for a root); a program deletes a tree from its leaves up. An empty subkey
// names the key itself; a null one is refused (ERROR_INVALID_PARAMETER).
// Handles still open on a deleted key answer ERROR_KEY_DELETED.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey);

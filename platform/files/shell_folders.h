// The shell's special folders, by CSIDL: documents, application data and
// their common forms. Each is a folder of the sandbox's drive C
// (machine_folders.h), made on demand: without CSIDL_FLAG_CREATE a folder that
// is not there is reported missing, with it the folder and its parents are
// made.
#pragma once

#include "platform/win32/win_types.h"

typedef LONG HRESULT;

inline constexpr int CSIDL_PERSONAL = 0x0005;          // C:\Users\User\Documents
inline constexpr int CSIDL_APPDATA = 0x001A;           // ...\AppData\Roaming
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001C;     // ...\AppData\Local
inline constexpr int CSIDL_COMMON_APPDATA = 0x0023;    // C:\ProgramData
inline constexpr int CSIDL_COMMON_DOCUMENTS = 0x002E;  // C:\Users\Public\Documents
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;
inline constexpr int CSIDL_FLAG_DONT_VERIFY = 0x4000;

// The folder's path into a buffer of MAX_PATH. S_OK (0); E_FAIL (0x80004005)
// when the folder is not there and was not to be made; E_INVALIDARG
// (0x80070057) for a CSIDL not listed above or no buffer; a failure to make
// it as HRESULT_FROM_WIN32 of its error. The token and flags are not read.
HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
// TRUE when SHGetFolderPathW (with CSIDL_FLAG_CREATE when `create`) gave S_OK.
BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int folder, BOOL create);

// Version resources of installed files (file_store.h). Only the fixed part
// ("\") is answered. A name without a folder is looked for as Windows looks
// for a module: in the system folder, the Windows folder, then the current
// folder.
#pragma once

#include "platform/win32/file_store.h"

// 0 with ERROR_FILE_NOT_FOUND or ERROR_RESOURCE_TYPE_NOT_FOUND.
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);
DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle);
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, LPVOID data);
BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD length, LPVOID data);
// "\" answers the VS_FIXEDFILEINFO inside the block; other sub-blocks FALSE.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length);

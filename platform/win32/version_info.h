// Version resources of files: a module loaded in the calling process answers
// the version block of its resource table (platform/user/resources.h), with
// its string table; an installed file (file_store.h) its fixed version only.
// A name without a folder is looked for as Windows looks for a module: in the
// system folder, the Windows folder, then the current folder. Blocks have
// Windows' layout (version_block.h).
#pragma once

#include "platform/win32/file_store.h"

// 0 with ERROR_FILE_NOT_FOUND or ERROR_RESOURCE_TYPE_NOT_FOUND.
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);
DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle);
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, LPVOID data);
BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD length, LPVOID data);
// "\" answers the VS_FIXEDFILEINFO inside the block, "\StringFileInfo\<language>\<name>"
// a text (its length in characters with the zero), "\VarFileInfo\Translation"
// the language list; FALSE for a sub-block the block lacks.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length);

// Internal to the file calls: what each of them does first (the path read as
// the call reads it, the sandbox it reaches), and how answers go into
// callers' buffers.
#pragma once

#include <string>
#include <string_view>

#include "platform/files/files.h"
#include "platform/files/sandbox.h"
#include "platform/files/win_path.h"

// The calling process's current folder ("C:\" outside a process or without
// a sandbox).
std::u16string KzFilesCurrentFolder();

// The sandbox a file call on `path` reaches, with the path parsed into
// *parsed; null with the last error set when the call goes no further: a
// null path (ERROR_INVALID_PARAMETER), a bad one, a device
// (ERROR_FILE_NOT_FOUND: devices are no files), a network path
// (ERROR_BAD_NETPATH), or no sandbox (ERROR_PATH_NOT_FOUND).
KzFileSandbox* KzFilesPrepare(LPCWSTR path, KzWinFilePath* parsed,
                              const KzWinPathRules& rules = {});
// The same for a path already parsed.
KzFileSandbox* KzFilesReach(const KzWinFilePath& parsed);

// Sets the last error and answers whether it is ERROR_SUCCESS.
bool KzFilesSucceeded(DWORD error);

// A FILETIME of a count of 100 ns since 1601.
inline FILETIME KzFilesTime(ULONGLONG time) {
    return FILETIME{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
}

// Fills what WIN32_FILE_ATTRIBUTE_DATA and WIN32_FIND_DATAW share.
template <typename Data>
void KzFilesFillData(const KzFileInfo& info, Data* data) {
    data->dwFileAttributes = info.attributes;
    data->ftCreationTime = KzFilesTime(info.creationTime);
    data->ftLastAccessTime = KzFilesTime(info.lastAccessTime);
    data->ftLastWriteTime = KzFilesTime(info.lastWriteTime);
    data->nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(info.size);
}

// The entry a path names: the sandbox with the path parsed and the entry's
// information, or null with the last error set.
KzFileSandbox* KzFilesLookUp(LPCWSTR path, KzWinFilePath* parsed, KzFileInfo* info);

// Copies a text and its terminator into a caller's buffer of `size`
// characters: the text's length when it fits, else the size the buffer
// needs (terminator included).
DWORD KzFilesCopyOut(std::u16string_view text, LPWSTR buffer, DWORD size);

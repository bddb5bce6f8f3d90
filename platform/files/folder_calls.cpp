// Files and folders by path: deleting, moving, folders made and removed,
// attributes.
#include "platform/files/file_call.h"
#include "platform/files/files.h"
#include "platform/win32/user_process.h"

BOOL DeleteFileW(LPCWSTR fileName) {
    KzWinFilePath path;
    KzFileSandbox* sandbox = KzFilesPrepare(fileName, &path);
    // A null sandbox means KzFilesPrepare rejected the path, and the sandbox call is then skipped.
    return sandbox != nullptr && KzFilesSucceeded(sandbox->Delete(path));
}

BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags) {
    KzWinFilePath from;
    KzWinFilePath to;
    KzFileSandbox* sandbox = KzFilesPrepare(existingFileName, &from);
    // Both paths are parsed, but the move runs in the sandbox of the first; the second's result is
    // only tested for failure.
    if (sandbox == nullptr || KzFilesPrepare(newFileName, &to) == nullptr) {
        return FALSE;
    }
    // Only MOVEFILE_DELAY_UNTIL_REBOOT and MOVEFILE_REPLACE_EXISTING are read; every other flag is
    // accepted and has no effect.
    if ((flags & MOVEFILE_DELAY_UNTIL_REBOOT) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);  // the machine does not restart programs' moves
        return FALSE;
    }
    // A rename reaches the disk whole, so write-through asks nothing more.
    return KzFilesSucceeded(sandbox->Move(from, to, (flags & MOVEFILE_REPLACE_EXISTING) != 0));
}

BOOL MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName) {
    // MOVEFILE_COPY_ALLOWED lacks MOVEFILE_REPLACE_EXISTING, so a move onto an existing different
    // file fails with ERROR_ALREADY_EXISTS.
    return MoveFileExW(existingFileName, newFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES) {
    KzWinPathRules rules;
    // Folder paths get the shorter KZ_WIN_MAX_FOLDER_PATH limit; the security attributes are
    // ignored.
    rules.maxLength = KZ_WIN_MAX_FOLDER_PATH;
    KzWinFilePath path;
    KzFileSandbox* sandbox = KzFilesPrepare(pathName, &path, rules);
    return sandbox != nullptr && KzFilesSucceeded(sandbox->MakeFolder(path));
}

BOOL RemoveDirectoryW(LPCWSTR pathName) {
    KzWinFilePath path;
    KzFileSandbox* sandbox = KzFilesPrepare(pathName, &path);
    return sandbox != nullptr && KzFilesSucceeded(sandbox->RemoveFolder(path));
}

DWORD GetFileAttributesW(LPCWSTR fileName) {
    KzWinFilePath path;
    KzFileInfo info;
    // Failure yields INVALID_FILE_ATTRIBUTES, the same value for a missing file and a bad path.
    return KzFilesLookUp(fileName, &path, &info) ? info.attributes : INVALID_FILE_ATTRIBUTES;
}

BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID information) {
    // Only the standard level is served, because information is filled as a
    // WIN32_FILE_ATTRIBUTE_DATA.
    if (level != GetFileExInfoStandard || information == nullptr) {
        KzWinCurrentProcess();
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    KzWinFilePath path;
    KzFileInfo info;
    if (!KzFilesLookUp(fileName, &path, &info)) {
        return FALSE;
    }
    KzFilesFillData(info, static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(information));
    return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes) {
    KzWinFilePath path;
    KzFileSandbox* sandbox = KzFilesPrepare(fileName, &path);
    // The sandbox stores only its kept attribute bits; setting none later reads back as
    // FILE_ATTRIBUTE_NORMAL for a file.
    return sandbox != nullptr && KzFilesSucceeded(sandbox->SetAttributes(path, attributes));
}

// Files and folders of simulated programs, under their Win32 names. Paths
// follow Windows rules (win_path.h) and reach the machine's sandbox
// (sandbox.h): drive letters are folders of it, names compare without case,
// and nothing outside it can be named. Handles are entries of the calling
// process's table (platform/io/process.h): CloseHandle closes them and the
// process's exit closes what it left. Every failing call leaves its Win32
// error for GetLastError.
//
// CreateFile sends "\\.\..." names, device names (a last name CON, NUL,
// COM1...) and device-interface paths ("\\?\" not followed by a drive) to
// the machine's devices (platform/win32/device_io.h); other paths are files.
// "\\?\C:\..." paths are taken as they stand, up to 32767 characters; others
// up to MAX_PATH. Narrow (A) forms take UTF-8 (the machine's code page) and
// share the wide forms' code.
#pragma once

#include "platform/io/device_object.h"
#include "platform/win32/sync.h"
#include "platform/win32/win_types.h"

inline constexpr DWORD FILE_SHARE_READ = 0x00000001;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
inline constexpr DWORD FILE_SHARE_DELETE = 0x00000004;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

// Access rights of files beside GENERIC_READ, GENERIC_WRITE, FILE_READ_DATA
// and FILE_WRITE_DATA (device_object.h).
inline constexpr ACCESS_MASK FILE_APPEND_DATA = 0x0004;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x00000100;
// A junction or symbolic link. The sandbox makes none and lists none that the
// host put there; programs test for it before they walk into a folder.
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x00000400;
inline constexpr DWORD FILE_ATTRIBUTE_OFFLINE = 0x00001000;
inline constexpr DWORD FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x00002000;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x00000001;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x00000002;
inline constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x00000004;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x00000008;

typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA, *LPWIN32_FILE_ATTRIBUTE_DATA;

typedef enum _GET_FILEEX_INFO_LEVELS {
    GetFileExInfoStandard,
    GetFileExMaxInfoLevel
} GET_FILEEX_INFO_LEVELS;

typedef struct _WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];  // always empty: the sandbox has no short names
} WIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

// Opening. Creation dispositions CREATE_NEW (ERROR_FILE_EXISTS when there),
// CREATE_ALWAYS and OPEN_ALWAYS (success with ERROR_ALREADY_EXISTS when
// there), OPEN_EXISTING and TRUNCATE_EXISTING (ERROR_FILE_NOT_FOUND, or
// ERROR_PATH_NOT_FOUND for a missing folder on the way). A folder, a
// read-only file opened for writing or a hidden or system file overwritten
// without saying so answer ERROR_ACCESS_DENIED; a share mode that an open
// handle does not allow, or that does not allow one, ERROR_SHARING_VIOLATION.
// FILE_FLAG_OVERLAPPED answers ERROR_NOT_SUPPORTED.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES attributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES attributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);

// Synchronous only (overlapped must be null). A read at or past the end
// succeeds with 0 bytes.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped);
// FILE_BEGIN, FILE_CURRENT or FILE_END; past the end is allowed, before the
// start answers ERROR_NEGATIVE_SEEK. Without `distanceHigh` the distance is a
// signed 32-bit value and the new position must fit 32 bits.
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition,
                      DWORD moveMethod);
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
// Ends (or extends) the file at the current position.
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);

// Files and folders by path.
BOOL DeleteFileW(LPCWSTR fileName);
// MOVEFILE_REPLACE_EXISTING replaces a file (never a folder); without it an
// existing target answers ERROR_ALREADY_EXISTS. A name that differs only in
// case renames the file. Every drive is a folder of one disk, so a move
// between drives is a rename too (MOVEFILE_COPY_ALLOWED changes nothing).
// MOVEFILE_DELAY_UNTIL_REBOOT answers ERROR_NOT_SUPPORTED.
BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags);
BOOL MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName);
// The security attributes are ignored. Longer than MAX_PATH - 12 characters:
// ERROR_FILENAME_EXCED_RANGE.
BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES attributes);
// ERROR_DIR_NOT_EMPTY, ERROR_DIRECTORY for a file.
BOOL RemoveDirectoryW(LPCWSTR pathName);

// Files have FILE_ATTRIBUTE_ARCHIVE unless set otherwise (NORMAL when
// nothing is set); folders FILE_ATTRIBUTE_DIRECTORY and what was set.
DWORD GetFileAttributesW(LPCWSTR fileName);
BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID information);
// READONLY, HIDDEN, SYSTEM, ARCHIVE, TEMPORARY, OFFLINE and
// NOT_CONTENT_INDEXED are kept; NORMAL alone clears them.
BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes);

// Folder listings: the last name of the path is a pattern ("*", "*.lang",
// "a?c"; see KzWinMatchPattern). The entries are read when the search
// starts. ERROR_FILE_NOT_FOUND when nothing matches, ERROR_PATH_NOT_FOUND for
// a missing folder; FindNextFileW answers ERROR_NO_MORE_FILES at the end.
// The handle is one of the process's: FindClose (or CloseHandle) ends it.
HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData);
BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findData);
BOOL FindClose(HANDLE findFile);

// Path names. Each copies its answer into a buffer of `bufferLength`
// characters and answers its length, or, when it does not fit, the length
// the buffer needs (with the terminator). GetFullPathNameW works on text
// alone (the file need not exist); *filePart points at the last name (null
// when the path ends in a separator).
DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart);
// The path as given when it exists (the sandbox has no short names to expand).
DWORD GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD bufferLength);
// The process's current folder: "C:\" until set.
DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer);
BOOL SetCurrentDirectoryW(LPCWSTR pathName);
// "C:\Windows".
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);

// The user's temporary folder, with a trailing backslash:
// "C:\Users\User\AppData\Local\Temp\".
DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer);
// The folder, up to three characters of the prefix, the number in
// hexadecimal and ".TMP", into a buffer of MAX_PATH. With `unique` 0 the
// file is created under a number no file of the folder has, which it answers;
// else the name is only made. A missing folder answers ERROR_DIRECTORY, a
// folder longer than MAX_PATH - 14 ERROR_BUFFER_OVERFLOW.
UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefixString, UINT unique, LPWSTR tempFileName);

// Windows path rules as text, with no file system behind them: what
// GetFullPathNameW makes of a path, how a path names a file of a drive, and
// how names compare. The sandbox (sandbox.h) and the Win32 calls (files.h)
// build on these; they are pure functions, so the fuzz target can reach them
// alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/win_types.h"

// The longest full path a call takes without the "\\?\" prefix (MAX_PATH
// less the terminator), a folder's (room left for an 8.3 name), and the
// longest with the prefix.
inline constexpr std::size_t KZ_WIN_MAX_FILE_PATH = MAX_PATH - 1;
inline constexpr std::size_t KZ_WIN_MAX_FOLDER_PATH = MAX_PATH - 12;
inline constexpr std::size_t KZ_WIN_MAX_LONG_PATH = 32767;
// The longest name of one file or folder.
inline constexpr std::size_t KZ_WIN_MAX_NAME = 255;

// GetFullPathNameW's answer: the full path, where its last name starts (npos
// when it ends in a separator), or an error.
struct KzWinFullPath {
    DWORD error = ERROR_SUCCESS;
    std::u16string path;
    std::size_t filePart = std::u16string::npos;
};

// The full path as Windows makes it, from the path and the current folder (a
// full path, "C:\" or "C:\dir"): forward slashes become backslashes and runs
// of them one; "." and ".." are taken out (".." never climbs above the root,
// "C:\..\x" is "C:\x"); a name ending in one period loses it and the last
// name loses its trailing periods and spaces; a last name that is a device
// name (CON, NUL, COM1...) becomes "\\.\NAME". A "\\?\" path is taken as it
// stands. An empty path answers ERROR_INVALID_NAME.
KzWinFullPath KzWinGetFullPath(std::u16string_view path, std::u16string_view currentFolder);

// What a path names once it is full.
enum class KzWinTarget {
    File,     // a file or folder of a drive: drive and names below
    Device,   // "\\.\..." or a device-interface path: the device path in `full`
    Network,  // "\\server\share\...": there is no network here
};

struct KzWinFilePath {
    DWORD error = ERROR_SUCCESS;
    KzWinTarget target = KzWinTarget::File;
    std::u16string full;  // the full path
    char16_t drive = 0;   // upper-case letter
    std::vector<std::u16string> names;
    bool trailingSeparator = false;  // "C:\dir\": names a folder
};

// How a call takes a path.
struct KzWinPathRules {
    // The longest full path without "\\?\" (KZ_WIN_MAX_FILE_PATH or
    // KZ_WIN_MAX_FOLDER_PATH); longer answers ERROR_FILENAME_EXCED_RANGE.
    std::size_t maxLength = KZ_WIN_MAX_FILE_PATH;
    // FindFirstFileW: "*" and "?" allowed in the last name.
    bool wildcardsInLast = false;
};

// The path as a file call reads it. Names are checked as the file system
// checks them: reserved characters (< > : " / \ | ? * and controls), a
// stream name after ":", "." or ".." in a "\\?\" path, an empty name inside
// one or a name longer than 255 answer ERROR_INVALID_NAME.
KzWinFilePath KzWinParseFilePath(std::u16string_view path, std::u16string_view currentFolder,
                                 const KzWinPathRules& rules = {});

// True for a name (not a path) the file system takes.
bool KzWinIsValidName(std::u16string_view name, bool wildcards = false);
// True when the name (before its extension, without trailing spaces) is one
// of the reserved device names.
bool KzWinIsDeviceName(std::u16string_view name);

// Case folding as the file system compares names: ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic letters fold to upper case.
char16_t KzWinFoldCase(char16_t c);
std::u16string KzWinFoldCase(std::u16string_view text);
bool KzWinSameName(std::u16string_view a, std::u16string_view b);

// FindFirstFileW's pattern matching: "*" and "?" with the DOS rules ("*.*"
// matches every name, "?" also matches nothing before a period or the end,
// "*.txt" does not match "a.txt.bak"), without case.
bool KzWinMatchPattern(std::u16string_view pattern, std::u16string_view name);

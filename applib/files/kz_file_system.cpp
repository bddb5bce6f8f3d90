/*
 * Runs the file-system singleton's path and folder operations by converting each UTF-8 path into a
 * fixed UTF-16 buffer with KzToWidePath and handing it to Win32 calls, with Win32 failures turned
 * into library codes by KzFileSystemErrorFromWin32. The helpers in the unnamed namespace check
 * names, answer lengths and dot entries, and SearchHandle closes a search on every way out.
 * FullPath uses PathKind to find the root it must never strip, TempFileName uses FullPath and then
 * IsFolder, and FindFiles calls itself once for each sub-folder it enters.
 */
#include "applib/files/kz_file_system.h"

#include <cstring>

#include "applib/files/kz_file_errors.h"
#include "applib/files/kz_wide_path.h"
#include "applib/support/kz_string_path.h"
#include "platform/files/files.h"
#include "platform/files/shell_folders.h"

namespace {

constexpr char kInvalidCharacters[] = "/*?\"<>|";

bool IsInvalid(WCHAR c) {
    // The c != 0 test is needed because strchr finds the terminator when asked for 0, so a 0 unit
    // would otherwise count as invalid; units of 0x80 and up are never invalid.
    return c < 0x80 && c != 0 && std::strchr(kInvalidCharacters, static_cast<char>(c)) != nullptr;
}

bool IsLetter(WCHAR c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The length of a name of at least one character from `p` up to the next
// backslash, which must follow; 0 when there is none or the name holds an
// invalid character.
std::uint32_t NameBeforeBackslash(const WCHAR* p) {
    std::uint32_t n = 0;
    for (; p[n] != 0 && p[n] != '\\'; ++n) {
        if (IsInvalid(p[n])) {
            return 0;
        }
    }
    // For "srv\share" the loop stops at n = 3 on the backslash and answers 3; for "srv" it reaches
    // the terminator and answers 0.
    return n != 0 && p[n] == '\\' ? n : 0;
}

// A Win32 answer of a length into a buffer of MAX_PATH: 0 is a failure, and
// a length that does not leave room for the terminator means the answer did
// not fit (the call gave the room it needs instead).
bool Fits(DWORD length) {
    return length != 0 && length < MAX_PATH;
}

// Stops a folder search: FindClose on every way out.
class SearchHandle {
  public:
    // The handle is taken even when it is INVALID_HANDLE_VALUE, which the destructor skips;
    // copying is deleted so that FindClose runs once.
    explicit SearchHandle(HANDLE handle) : handle_(handle) {}
    ~SearchHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            FindClose(handle_);
        }
    }
    SearchHandle(const SearchHandle&) = delete;
    SearchHandle& operator=(const SearchHandle&) = delete;
    HANDLE Get() const { return handle_; }

  private:
    HANDLE handle_;
};

// True for "." and "..", and also for an empty name.
bool OnlyDots(const WCHAR* name) {
    for (; *name != 0; ++name) {
        if (*name != '.') {
            return false;
        }
    }
    return true;
}

}  // namespace

KzFileSystem& KzFileSystem::Instance() {
    // A function-local static, built on the first call.
    static KzFileSystem instance;
    return instance;
}

bool KzFileSystem::IsFolder(const KzStringEx& path) const {
    KzWidePath wide;
    if (!KzToWidePath(path, &wide)) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(wide.text);
    // False both when the path does not convert and when its attributes cannot be read; an
    // existing file also gives false.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::uint32_t KzFileSystem::PathKind(const WCHAR* path) {
    // Refusing paths of at most two characters here keeps the path[2] reads below within the
    // terminated text.
    if (path == nullptr || path[0] == 0 || path[1] == 0 || path[2] == 0) {
        return 0;
    }
    if (IsLetter(path[0]) && path[1] == ':' && path[2] == '\\') {
        return 3;
    }
    if (path[0] != '\\' || path[1] != '\\') {
        return 0;
    }
    const std::uint32_t server = NameBeforeBackslash(path + 2);
    if (server == 0) {
        return 0;
    }
    const std::uint32_t shareAt = 2 + server + 1;
    const std::uint32_t share = NameBeforeBackslash(path + shareAt);
    // For "\\srv\share\x": server is 3, shareAt is 2 + 3 + 1 = 6, share is 5, and the answer is 6
    // + 5 + 1 = 12, the length of "\\srv\share\". Without the backslash after the share name the
    // answer is 0.
    return share == 0 ? 0 : shareAt + share + 1;
}

KzResult KzFileSystem::FullPath(KzStringEx& path, bool strip) const {
    KzWidePath given;
    if (!KzToWidePath(path, &given)) {
        return KZ_E_FS_BAD_PATH;
    }
    KzWidePath full;
    // The path is made absolute against the current folder; when the buffer is too small the call
    // answers the room it needs, which Fits then refuses.
    const DWORD length = GetFullPathNameW(given.text, MAX_PATH, full.text, nullptr);
    if (length == 0) {
        return KzFileSystemErrorFromWin32(GetLastError());
    }
    if (!Fits(length)) {
        return KZ_E_FS_BAD_PATH;  // the full path is longer than the calls take
    }
    // The long form is sought only for a path that exists; a failed GetLongPathNameW (0) keeps the
    // full form, and only an answer that did not fit is an error.
    if (GetFileAttributesW(full.text) != INVALID_FILE_ATTRIBUTES) {
        KzWidePath longForm;
        const DWORD longLength = GetLongPathNameW(full.text, longForm.text, MAX_PATH);
        if (longLength != 0 && !Fits(longLength)) {
            return KZ_E_FS_BAD_PATH;
        }
        if (longLength != 0) {
            full = longForm;
        }
    }
    // The root is measured on the final full form, so a result that starts with neither a drive
    // root nor a share is refused.
    const std::uint32_t root = PathKind(full.text);
    if (root == 0) {
        return KZ_E_FS_BAD_PATH;
    }
    path = KzFromWidePath(full.text);
    if (strip) {
        // "C:\dir\" (7 characters, root 3) becomes "C:\dir", while "C:\" stays as it is because
        // its count never exceeds the root.
        while (path.CharCount() > root && path.CharAt(path.CharCount() - 1) == '\\') {
            path.SetCharAt(path.CharCount() - 1, 0);
        }
    }
    if (path.CharCount() > MAX_PATH) {
        return KZ_E_FS_BAD_PATH;
    }
    if (path.FindFirstOf(kInvalidCharacters) >= 0) {
        return KZ_E_FS_INVALID_CHARACTER;
    }
    return 0;
}

KzResult KzFileSystem::GetSpecialFolder(int kind, int variant, KzStringEx* path) const {
    KzWidePath folder;
    if (kind == KZ_FOLDER_TEMPORARY) {
        if (variant == 0) {
            const DWORD length = GetTempPathW(MAX_PATH, folder.text);
            if (length == 0) {
                return KzFileSystemErrorFromWin32(GetLastError());
            }
            if (!Fits(length)) {
                return KZ_E_FS_BAD_PATH;
            }
        } else if (variant == 1) {
            static constexpr WCHAR kTemp[] = u"\\Temp";
            // 6 units with the terminator, so kTempLength is 5.
            constexpr std::uint32_t kTempLength = sizeof kTemp / sizeof kTemp[0] - 1;
            const UINT length = GetWindowsDirectoryW(folder.text, MAX_PATH);
            if (length == 0) {
                return KzFileSystemErrorFromWin32(GetLastError());
            }
            // The memcpy copies the terminator too, landing it at length + 5; with >= the
            // terminator still falls within MAX_PATH. For "C:\Windows" the result is
            // "C:\Windows\Temp", 15 units.
            if (length + kTempLength >= MAX_PATH) {
                return KZ_E_FS_BAD_PATH;
            }
            std::memcpy(folder.text + length, kTemp, sizeof kTemp);
        } else {
            return KZ_E_FAIL;
        }
    } else if (kind == KZ_FOLDER_APP_DATA || kind == KZ_FOLDER_DOCUMENTS) {
        // Any variant other than KZ_FOLDER_VARIANT_COMMON selects the user's folder; the TRUE
        // argument makes the folder when it is missing.
        const bool common = variant == KZ_FOLDER_VARIANT_COMMON;
        const int csidl = kind == KZ_FOLDER_APP_DATA
                              ? (common ? CSIDL_COMMON_APPDATA : CSIDL_APPDATA)
                              : (common ? CSIDL_COMMON_DOCUMENTS : CSIDL_PERSONAL);
        if (!SHGetSpecialFolderPathW(nullptr, folder.text, csidl, TRUE)) {
            return KZ_E_FILE_NO_SPECIAL_FOLDER;
        }
    } else {
        return KZ_E_UNKNOWN_FOLDER_KIND;
    }
    *path = KzFromWidePath(folder.text);
    return 0;
}

KzResult KzFileSystem::DeleteFile(const KzStringEx& path) const {
    KzWidePath wide;
    if (!KzToWidePath(path, &wide)) {
        return KZ_E_FS_BAD_PATH;
    }
    const DWORD attributes = GetFileAttributesW(wide.text);
    // When the attributes cannot be read, DeleteFileW still runs, so its own error is the one
    // reported.
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return KZ_E_FILE_BAD_NAME;
        }
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            const DWORD rest = attributes & ~FILE_ATTRIBUTE_READONLY;
            // The read-only attribute is cleared first because DeleteFileW fails on a read-only
            // file. FILE_ATTRIBUTE_NORMAL is passed when no other attribute remains, and a failure
            // here is left for DeleteFileW to report.
            SetFileAttributesW(wide.text, rest != 0 ? rest : FILE_ATTRIBUTE_NORMAL);
        }
    }
    return DeleteFileW(wide.text) ? 0 : KzFileSystemErrorFromWin32(GetLastError());
}

KzResult KzFileSystem::MoveToFolder(const KzStringEx& path, const KzStringEx& folder) const {
    if (path.IsEmpty() || folder.IsEmpty()) {
        return KZ_E_FILE_BAD_NAME;
    }
    KzStringEx target;
    KzPathInFolder(target, path, folder);
    KzWidePath from;
    KzWidePath to;
    if (!KzToWidePath(path, &from) || !KzToWidePath(target, &to)) {
        return KZ_E_FS_BAD_PATH;
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists;
    // MOVEFILE_WRITE_THROUGH makes the call return only once the move is flushed.
    return MoveFileExW(from.text, to.text, MOVEFILE_WRITE_THROUGH)
               ? 0
               : KzFileSystemErrorFromWin32(GetLastError());
}

KzResult KzFileSystem::FindFiles(const KzStringEx& folder, bool recursive, FindCallback callback,
                                 void* context) const {
    if (callback == nullptr) {
        return KZ_E_FAIL;
    }
    KzStringEx pattern;
    KzJoinPath(pattern, folder, "*");
    KzWidePath widePattern;
    if (!KzToWidePath(pattern, &widePattern)) {
        return KZ_E_FS_BAD_PATH;
    }
    WIN32_FIND_DATAW entry{};
    SearchHandle search(FindFirstFileW(widePattern.text, &entry));
    if (search.Get() == INVALID_HANDLE_VALUE) {
        return KzFileSystemErrorFromWin32(GetLastError());
    }
    KzResult result = 0;
    bool stopped = false;
    do {
        constexpr DWORD kSkipped = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
        if (OnlyDots(entry.cFileName) || (entry.dwFileAttributes & kSkipped) != 0) {
            // Inside a do-while, continue jumps to the loop condition, so a skipped entry still
            // advances to the next one.
            continue;
        }
        const KzStringEx name = KzFromWidePath(entry.cFileName);
        const bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // The callback sees a folder before its contents are searched, and it is always given the
        // folder being searched rather than the joined path.
        stopped = !callback(folder, name, isFolder, context);
        // A junction or link is reported but never entered: it may lead
        // anywhere, back up the tree included.
        const bool reparse = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (!stopped && recursive && isFolder && !reparse) {
            KzStringEx inner;
            KzJoinPath(inner, folder, name);
            result = FindFiles(inner, true, callback, context);
            if (KzFailed(result)) {
                // A sub-search that fails for any reason ends this level as well; only
                // KZ_E_SEARCH_STOPPED is passed on as a stop, and any other failure comes back as
                // the result.
                stopped = result == KZ_E_SEARCH_STOPPED;
                break;
            }
        }
    } while (!stopped && FindNextFileW(search.Get(), &entry));
    return stopped ? KZ_E_SEARCH_STOPPED : result;
}

KzResult KzFileSystem::TempFileName(const KzStringEx& folder, const KzStringEx& prefix,
                                    KzStringEx* path) const {
    KzWidePath wideFolder;
    if (folder.IsEmpty()) {
        const DWORD length = GetTempPathW(MAX_PATH, wideFolder.text);
        if (length == 0) {
            return KzFileSystemErrorFromWin32(GetLastError());
        }
        if (!Fits(length)) {
            return KZ_E_FS_BAD_PATH;
        }
    } else {
        KzStringEx full(folder);
        // The given folder is made full with its trailing backslashes stripped, and then it must
        // exist as a folder.
        if (const KzResult result = FullPath(full, true); result != 0) {
            return result;
        }
        if (!IsFolder(full)) {
            return KZ_E_FS_NOT_FOUND;
        }
        KzToWidePath(full, &wideFolder);  // fits: FullPath checked it
    }
    KzWidePath widePrefix;
    if (!KzToWidePath(prefix, &widePrefix)) {
        return KZ_E_FS_BAD_PATH;
    }
    KzWidePath name;
    // A unique value of 0 makes the call pick the name and create the empty file; only the
    // prefix's first three characters are used.
    if (GetTempFileNameW(wideFolder.text, widePrefix.text, 0, name.text) == 0) {
        return KzFileSystemErrorFromWin32(GetLastError());
    }
    *path = KzFromWidePath(name.text);
    return 0;
}

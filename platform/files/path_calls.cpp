// Path names: full and long paths, the current folder, the Windows folder,
// temporary folders and names.
#include <cstdio>
#include <cstring>

#include "platform/files/file_call.h"
#include "platform/files/files.h"
#include "platform/files/machine_folders.h"
#include "platform/io/unicode_string.h"
#include "platform/win32/user_process.h"

namespace {

// The text of a wide argument, at most `limit` characters.
std::u16string_view Text(LPCWSTR text, std::size_t limit = std::u16string_view::npos) {
    // A null pointer gives empty text, and limit cuts the view, so GetTempFileNameW takes at most
    // three prefix characters.
    std::u16string_view view = text != nullptr ? std::u16string_view(text) : std::u16string_view();
    return view.substr(0, limit);
}

std::u16string Hex(UINT value) {
    char digits[16];
    // Uppercase hexadecimal without leading zeros: 0x1A2B gives "1A2B" and 0x0042 gives "42";
    // sixteen characters hold any UINT with its terminator.
    std::snprintf(digits, sizeof digits, "%X", value);
    return KzToU16(std::string_view(digits));
}

}  // namespace

DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart) {
    KzWinCurrentProcess();
    // filePart is cleared before any failure can return, so a failed call leaves no stale pointer
    // in it.
    if (filePart != nullptr) {
        *filePart = nullptr;
    }
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const KzWinFullPath full = KzWinGetFullPath(fileName, KzFilesCurrentFolder());
    if (full.error != ERROR_SUCCESS) {
        SetLastError(full.error);
        return 0;
    }
    const DWORD length = KzFilesCopyOut(full.path, buffer, bufferLength);
    // The pointer into buffer is set only when the returned length equals the full path's length;
    // any other length leaves it null.
    if (length == full.path.size() && filePart != nullptr &&
        full.filePart != std::u16string::npos) {
        *filePart = buffer + full.filePart;
    }
    return length;
}

DWORD GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD bufferLength) {
    KzWinFilePath path;
    KzFileInfo info;
    if (!KzFilesLookUp(shortPath, &path, &info)) {
        return 0;
    }
    // Once the lookup finds the entry, the name is handed back exactly as passed, with no change
    // of case or form.
    return KzFilesCopyOut(shortPath, longPath, bufferLength);
}

DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
    KzWinCurrentProcess();
    return KzFilesCopyOut(KzFilesCurrentFolder(), buffer, bufferLength);
}

BOOL SetCurrentDirectoryW(LPCWSTR pathName) {
    KzWinFilePath path;
    KzFileInfo info;
    KzFileSandbox* sandbox = KzFilesLookUp(pathName, &path, &info);
    if (sandbox == nullptr) {
        return FALSE;
    }
    // An entry that is a file is refused with ERROR_DIRECTORY; only folders may become current.
    if ((info.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    // Kept in its full form, without a separator after a folder's name.
    std::u16string folder = std::u16string(1, path.drive) + u":\\";
    // Built from the parsed names, not host spellings: drive D with names Work and a gives
    // D:\Work\a, and no names gives D:\.
    for (std::size_t i = 0; i < path.names.size(); ++i) {
        folder += (i > 0 ? u"\\" : u"") + path.names[i];
    }
    // Stored under the calling process's id, so each process keeps its own current folder.
    sandbox->SetCurrentFolder(KzWinCurrentProcess()->Id(), std::move(folder));
    return TRUE;
}

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
    return KzFilesCopyOut(KZ_WINDOWS_FOLDER, buffer, size);
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    const std::string narrow = KzToUtf8(KZ_WINDOWS_FOLDER);
    // Too small a buffer gets the size with its terminator: "C:\Windows" is 10 bytes, so size 10
    // returns 11, while size 11 copies 11 bytes and returns 10.
    if (buffer == nullptr || size <= narrow.size()) {
        return static_cast<UINT>(narrow.size() + 1);
    }
    std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
    return static_cast<UINT>(narrow.size());
}

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
    KzWinCurrentProcess();
    return KzFilesCopyOut(KZ_TEMP_FOLDER, buffer, bufferLength);
}

UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefixString, UINT unique, LPWSTR tempFileName) {
    KzWinCurrentProcess();
    if (pathName == nullptr || tempFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string folder(pathName);
    // An empty folder gets no separator, so the name made is relative to the current folder.
    if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/') {
        folder += u'\\';
    }
    // Room for three characters of prefix, four digits and ".TMP".
    if (folder.size() > MAX_PATH - 14) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return 0;
    }
    const std::u16string stem = folder + std::u16string(Text(prefixString, 3));
    auto finish = [&](UINT number) {
        const std::u16string name = stem + Hex(number) + u".TMP";
        KzFilesCopyOut(name, tempFileName, MAX_PATH);
        return name;
    };
    if (unique != 0) {
        // With a caller's number no file is created or checked; only its low 16 bits go into the
        // name, and unique itself is returned.
        finish(unique & 0xFFFF);
        return unique;
    }
    // Numbers from the tick count on, each tried with CREATE_NEW until one is free.
    UINT number = GetTickCount() & 0xFFFF;
    for (UINT tries = 0; tries < 0xFFFF; ++tries) {
        // Zero is reserved for unique asking for a number, so it is never used: after 0xFFFF the
        // mask wraps to 0 and this turns it into 1.
        number = number == 0 ? 1 : number;
        const std::u16string name = stem + Hex(number) + u".TMP";
        // CREATE_NEW fails when the name exists, so the empty file it creates reserves the number
        // against other callers.
        HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            finish(number);
            SetLastError(ERROR_SUCCESS);
            return number;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) {
            SetLastError(ERROR_DIRECTORY);  // the folder is not there
            return 0;
        }
        // Only a taken, locked or forbidden name moves on to the next number; any other failure
        // stops with that error left set.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ACCESS_DENIED &&
            error != ERROR_SHARING_VIOLATION) {
            return 0;
        }
        number = (number + 1) & 0xFFFF;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

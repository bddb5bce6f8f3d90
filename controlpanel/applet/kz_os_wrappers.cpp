// The event, file and folder wrappers.
#include "controlpanel/applet/kz_os_wrappers.h"

#include <algorithm>

#include "platform/files/shell_folders.h"
#include "platform/win32/text_encoding.h"

// If creation fails handle_ stays null; Wait then answers false, and Reset and Set pass the null
// handle on.
KzEvent_Win::KzEvent_Win() : handle_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

KzEvent_Win::~KzEvent_Win() {
    if (handle_ != nullptr) {
        CloseHandle(handle_);
    }
}

void KzEvent_Win::Reset() {
    ResetEvent(handle_);
}

void KzEvent_Win::Set() {
    SetEvent(handle_);
}

bool KzEvent_Win::Wait(DWORD timeoutMs) {
    return handle_ != nullptr && WaitForSingleObject(handle_, timeoutMs) == WAIT_OBJECT_0;
}

KzFile_Win::KzFile_Win(const WCHAR* path) {
    const std::u16string_view text = path != nullptr ? KzWinWideView(path) : u"";
    // Cutting at MAX_PATH - 1 leaves room for the terminator at path_[n]; a 300-character path
    // keeps its first 259.
    const std::size_t n = std::min<std::size_t>(text.size(), MAX_PATH - 1);
    std::copy_n(text.data(), n, path_);
    path_[n] = 0;
}

KzFile_Win::~KzFile_Win() {
    Close();
}

bool KzFile_Win::Open(bool forWriting) {
    if (IsOpen()) {
        return false;
    }
    handle_ =
        CreateFileW(path_, forWriting ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, 0, nullptr,
                    forWriting ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (IsOpen()) {
        SetFilePointer(handle_, 0, nullptr, FILE_BEGIN);
    }
    return IsOpen();
}

void KzFile_Win::Close() {
    if (IsOpen()) {
        CloseHandle(handle_);
    }
    // Reset even when not open, so a second Close, or the destructor after Close, does nothing.
    handle_ = INVALID_HANDLE_VALUE;
}

bool KzFile_Win::Read(void* buffer, DWORD count, DWORD* moved) {
    DWORD done = 0;
    // A short read counts as failure, yet the bytes read still go to *moved; asking for 100 bytes
    // with 40 left answers false with *moved at 40.
    const bool ok = IsOpen() && ReadFile(handle_, buffer, count, &done, nullptr) && done == count;
    if (moved != nullptr) {
        *moved = IsOpen() ? done : 0;
    }
    return ok;
}

bool KzFile_Win::Write(const void* buffer, DWORD count, DWORD* moved) {
    DWORD done = 0;
    const bool ok = IsOpen() && WriteFile(handle_, buffer, count, &done, nullptr) && done == count;
    if (moved != nullptr) {
        *moved = IsOpen() ? done : 0;
    }
    return ok;
}

bool KzFile_Win::Seek(LONG offset, bool fromStart) {
    if (!IsOpen()) {
        return false;
    }
    // SetFilePointer returns INVALID_SET_FILE_POINTER both on failure and for a real position of
    // that value, so the last error, cleared here, tells the two apart.
    SetLastError(ERROR_SUCCESS);
    const DWORD at =
        SetFilePointer(handle_, offset, nullptr, fromStart ? FILE_BEGIN : FILE_CURRENT);
    return at != INVALID_SET_FILE_POINTER || GetLastError() == ERROR_SUCCESS;
}

bool GetCommonDocumentsPath(std::u16string* path) {
    WCHAR folder[MAX_PATH] = {};
    // The call answers an HRESULT; any non-zero value, even a success code other than S_OK, counts
    // as failure and leaves *path untouched.
    if (SHGetFolderPathW(nullptr, CSIDL_COMMON_DOCUMENTS | CSIDL_FLAG_CREATE, nullptr, 0, folder) !=
        0) {
        return false;
    }
    *path = folder;
    return true;
}

bool EnumFolderFiles(const WCHAR* folder, KzFolderFileCallback callback, void* context) {
    if (folder == nullptr || callback == nullptr) {
        return false;
    }
    const std::u16string pattern = std::u16string(KzWinWideView(folder)) + u"*";
    WIN32_FIND_DATAW entry{};
    HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
    // A folder that cannot be searched answers true, the same as one without matches.
    if (search == INVALID_HANDLE_VALUE) {
        return true;
    }
    constexpr DWORD kSkipped =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    do {
        // The . and .. entries carry the directory attribute, so they never reach the callback.
        if ((entry.dwFileAttributes & kSkipped) == 0 &&
            callback(folder, entry.cFileName, context) == 0) {
            break;
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return true;
}

bool RemoveFile(const WCHAR* path) {
    return path != nullptr && DeleteFileW(path) != FALSE;
}

bool CreateFolderPath(const WCHAR* path) {
    if (path == nullptr) {
        return false;
    }
    // An existing path, file or folder, needs nothing made.
    if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) {
        return true;
    }
    const std::u16string_view text = KzWinWideView(path);
    // The drive ("C:"), then each folder of the directory part, up to the last separator.
    const std::size_t last = text.rfind(u'\\');
    // Without a backslash there is no folder part to make.
    if (last == std::u16string_view::npos) {
        return true;
    }
    // For C:\a\b\f.txt: start is 2 and built is "C:"; the loop checks or makes C:\a, then C:\a\b,
    // and stops at the last separator, so f.txt is never made.
    const std::size_t start = text.size() >= 2 && text[1] == u':' ? 2 : 0;
    std::u16string built(text.substr(0, start));
    std::size_t at = start;
    while (at < last) {
        std::size_t next = text.find(u'\\', at + 1);
        if (next == std::u16string_view::npos || next > last) {
            next = last;
        }
        built += text.substr(at, next - at);
        at = next;
        if (built.size() <= start + 1) {
            continue;  // the root itself
        }
        // The first folder that can neither be found nor made answers false, and the folders made
        // before it stay.
        if (GetFileAttributesW(built.c_str()) == INVALID_FILE_ATTRIBUTES &&
            !CreateDirectoryW(built.c_str(), nullptr)) {
            return false;
        }
    }
    return true;
}

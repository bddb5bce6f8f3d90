// The shell's special folders as folders of the sandbox, made on demand.
#include "platform/files/shell_folders.h"

#include <string_view>

#include "platform/files/file_call.h"
#include "platform/files/files.h"
#include "platform/files/machine_folders.h"
#include "platform/win32/user_process.h"

namespace {

// HRESULT values that callers compare against: S_OK, and the E_FAIL and E_INVALIDARG codes named
// in shell_folders.h.
constexpr HRESULT kOk = 0;
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);
constexpr HRESULT kInvalidArgument = static_cast<HRESULT>(0x80070057);

// Builds the HRESULT_FROM_WIN32 form: the failure bit and the Win32 facility go in the high half,
// and the error's low 16 bits go in the low half. For example, ERROR_PATH_NOT_FOUND (3) becomes
// 0x80070003.
HRESULT FromWin32(DWORD error) {
    return static_cast<HRESULT>(0x80070000 | (error & 0xFFFF));
}

// Fixed paths on drive C, one for each supported CSIDL. Any other value gets an empty view, which
// SHGetFolderPathW treats as an invalid argument. The literals have static storage, so the view
// stays valid after the call.
std::u16string_view FolderPath(int csidl) {
    switch (csidl) {
        case CSIDL_PERSONAL:
            return u"C:\\Users\\User\\Documents";
        case CSIDL_APPDATA:
            return u"C:\\Users\\User\\AppData\\Roaming";
        case CSIDL_LOCAL_APPDATA:
            return u"C:\\Users\\User\\AppData\\Local";
        case CSIDL_COMMON_APPDATA:
            return u"C:\\ProgramData";
        case CSIDL_COMMON_DOCUMENTS:
            return u"C:\\Users\\Public\\Documents";
        default:
            return {};
    }
}

}  // namespace

HRESULT SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, LPWSTR path) {
    KzWinCurrentProcess();
    // Masking with 0xFF strips the flag bits before the lookup. For example, 0x801A (CSIDL_APPDATA
    // with CSIDL_FLAG_CREATE) looks up 0x1A.
    const std::u16string_view where = FolderPath(folder & 0xFF);
    if (where.empty() || path == nullptr) {
        return kInvalidArgument;
    }
    // Every later failure leaves the caller's buffer holding an empty string.
    path[0] = 0;
    const std::u16string text(where);
    // With CSIDL_FLAG_DONT_VERIFY the sandbox is never consulted, so the path is returned even
    // when the folder does not exist.
    if ((folder & CSIDL_FLAG_DONT_VERIFY) == 0) {
        KzWinFilePath parsed;
        KzFileSandbox* sandbox = KzFilesPrepare(text.c_str(), &parsed);
        if (sandbox == nullptr) {
            return FromWin32(GetLastError());
        }
        KzFileInfo info;
        const DWORD found = sandbox->Info(parsed, &info);
        // A file with the folder's name counts as missing. With CSIDL_FLAG_CREATE, MakeFolderTree
        // is then tried over it, and its error is returned as an HRESULT.
        if (found != ERROR_SUCCESS || (info.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            if ((folder & CSIDL_FLAG_CREATE) == 0) {
                return kFail;
            }
            const DWORD made = sandbox->MakeFolderTree(parsed);
            if (made != ERROR_SUCCESS) {
                return FromWin32(made);
            }
        }
    }
    KzFilesCopyOut(text, path, MAX_PATH);
    return kOk;
}

BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int folder, BOOL create) {
    // Any HRESULT other than S_OK, including E_INVALIDARG and E_FAIL, becomes FALSE.
    const int flags = create ? CSIDL_FLAG_CREATE : 0;
    return SHGetFolderPathW(owner, folder | flags, nullptr, 0, path) == kOk;
}

// Version-resource blocks: a header the block is recognised by, then the
// fixed file information.
#include "platform/win32/version_info.h"

#include <cstring>
#include <string>

#include "platform/files/file_call.h"
#include "platform/files/machine_folders.h"
#include "platform/io/unicode_string.h"

namespace {

constexpr DWORD kBlockMagic = 0x4B5A5652;  // marks a block this stand-in wrote

struct VersionBlock {
    DWORD magic;
    DWORD size;
    VS_FIXEDFILEINFO fixed;
};

// The store's answer for the file a name finds; a bare name is tried in the
// folders Windows searches for modules, in order.
std::optional<std::optional<VS_FIXEDFILEINFO>> Find(const KzFileStore& store,
                                                    std::u16string_view name) {
    const bool bare = name.find_first_of(u"\\/:") == std::u16string_view::npos;
    const std::u16string current = KzFilesCurrentFolder();
    std::u16string folders[] = {std::u16string(KZ_SYSTEM_FOLDER), std::u16string(KZ_WINDOWS_FOLDER),
                                current};
    for (const std::u16string& folder : folders) {
        const std::u16string path =
            bare ? folder + u"\\" + std::u16string(name) : std::u16string(name);
        const KzWinFullPath full = KzWinGetFullPath(path, current);
        if (full.error == ERROR_SUCCESS) {
            if (auto found = store.Version(KzToUtf8(full.path))) {
                return found;
            }
        }
        if (!bare) {
            break;
        }
    }
    return std::nullopt;
}

// The file's fixed version, or nothing with the last error set.
std::optional<VS_FIXEDFILEINFO> Lookup(LPCWSTR fileName) {
    KzFileStore* store = KzFileStoreActive();
    const auto found =
        (store && fileName && fileName[0] != 0) ? Find(*store, fileName) : std::nullopt;
    if (!found) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    if (!*found) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return std::nullopt;
    }
    return *found;
}

// A narrow argument in the wide forms' terms (null stays null; text that is
// not UTF-8 names no file).
std::u16string Widen(LPCSTR text, bool* ok) {
    std::u16string wide;
    *ok = text == nullptr || KzFromUtf8(text, &wide);
    return wide;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle) {
    if (handle != nullptr) {
        *handle = 0;
    }
    return Lookup(fileName) ? static_cast<DWORD>(sizeof(VersionBlock)) : 0;
}

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
    bool ok = false;
    const std::u16string wide = Widen(fileName, &ok);
    return GetFileVersionInfoSizeW(ok && fileName ? wide.c_str() : nullptr, handle);
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD length, LPVOID data) {
    const auto fixed = Lookup(fileName);
    if (!fixed) {
        return FALSE;
    }
    if (data == nullptr || length < sizeof(VersionBlock)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    const VersionBlock block{kBlockMagic, sizeof(VersionBlock), *fixed};
    std::memcpy(data, &block, sizeof block);
    return TRUE;
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD length, LPVOID data) {
    bool ok = false;
    const std::u16string wide = Widen(fileName, &ok);
    return GetFileVersionInfoW(ok && fileName ? wide.c_str() : nullptr, handle, length, data);
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
    if (block == nullptr || subBlock == nullptr || buffer == nullptr ||
        static_cast<const VersionBlock*>(block)->magic != kBlockMagic ||
        std::u16string_view(subBlock) != u"\\") {
        return FALSE;
    }
    auto* versionBlock = const_cast<VersionBlock*>(static_cast<const VersionBlock*>(block));
    *buffer = &versionBlock->fixed;
    if (length != nullptr) {
        *length = sizeof(VS_FIXEDFILEINFO);
    }
    return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length) {
    bool ok = false;
    const std::u16string wide = Widen(subBlock, &ok);
    return VerQueryValueW(block, ok && subBlock ? wide.c_str() : nullptr, buffer, length);
}

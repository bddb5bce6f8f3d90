// Version resources of files: a loaded module's from its resource table, an
// installed file's from the store, in Windows' layout (version_block.h).
#include "platform/win32/version_info.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/files/file_call.h"
#include "platform/files/machine_folders.h"
#include "platform/io/unicode_string.h"
#include "platform/win32/text_encoding.h"
#include "platform/win32/version_block.h"

namespace {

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

// The file's version block, or nothing with the last error set. A module
// loaded in the calling process answers the block of its resource table;
// other files the store's fixed version.
std::optional<std::vector<std::uint8_t>> Lookup(LPCWSTR fileName) {
    if (fileName != nullptr && fileName[0] != 0) {
        if (auto block = KzWinLoadedModuleVersionBlock(fileName)) {
            return block;
        }
    }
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
    return KzWinBuildVersionBlock(**found, u"040904b0", {});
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
    const auto block = Lookup(fileName);
    return block ? static_cast<DWORD>(block->size()) : 0;
}

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
    bool ok = false;
    const std::u16string wide = Widen(fileName, &ok);
    return GetFileVersionInfoSizeW(ok && fileName ? wide.c_str() : nullptr, handle);
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD length, LPVOID data) {
    const auto block = Lookup(fileName);
    if (!block) {
        return FALSE;
    }
    if (data == nullptr || length < block->size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(data, block->data(), block->size());
    return TRUE;
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD length, LPVOID data) {
    bool ok = false;
    const std::u16string wide = Widen(fileName, &ok);
    return GetFileVersionInfoW(ok && fileName ? wide.c_str() : nullptr, handle, length, data);
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
    if (block == nullptr || subBlock == nullptr || buffer == nullptr) {
        return FALSE;
    }
    return KzWinQueryVersionBlock(block, KzWinWideView(subBlock), buffer, length) ? TRUE : FALSE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length) {
    bool ok = false;
    const std::u16string wide = Widen(subBlock, &ok);
    // The texts of a block are UTF-16; the narrow form answers only the
    // binary values (the fixed information and the translation list).
    if (!ok || subBlock == nullptr ||
        KzUpcase(wide).find(u"STRINGFILEINFO") != std::u16string::npos) {
        return FALSE;
    }
    return VerQueryValueW(block, wide.c_str(), buffer, length);
}

// Version-resource blocks: a header the block is recognised by, then the
// fixed file information.
#include "platform/win32/version_info.h"

#include <cstring>

#include "platform/win32/text_encoding.h"

namespace {

constexpr DWORD kBlockMagic = 0x4B5A5652;  // marks a block this stand-in wrote

struct VersionBlock {
    DWORD magic;
    DWORD size;
    VS_FIXEDFILEINFO fixed;
};

// The file's fixed version, or nothing with the last error set.
std::optional<VS_FIXEDFILEINFO> Lookup(LPCSTR fileName) {
    KzFileStore* store = KzFileStoreActive();
    const auto found = (store && fileName) ? store->Version(fileName) : std::nullopt;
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

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
    if (handle != nullptr) {
        *handle = 0;
    }
    return Lookup(fileName) ? static_cast<DWORD>(sizeof(VersionBlock)) : 0;
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD length, LPVOID data) {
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

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length) {
    if (block == nullptr || subBlock == nullptr || buffer == nullptr ||
        static_cast<const VersionBlock*>(block)->magic != kBlockMagic ||
        std::strcmp(subBlock, "\\") != 0) {
        return FALSE;
    }
    auto* versionBlock = const_cast<VersionBlock*>(static_cast<const VersionBlock*>(block));
    *buffer = &versionBlock->fixed;
    if (length != nullptr) {
        *length = sizeof(VS_FIXEDFILEINFO);
    }
    return TRUE;
}

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle) {
    const std::string narrow = KzWinNarrow(fileName);
    return GetFileVersionInfoSizeA(fileName != nullptr ? narrow.c_str() : nullptr, handle);
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, LPVOID data) {
    const std::string narrow = KzWinNarrow(fileName);
    return GetFileVersionInfoA(fileName != nullptr ? narrow.c_str() : nullptr, handle, length,
                               data);
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
    const std::string narrow = KzWinNarrow(subBlock);
    return VerQueryValueA(block, subBlock != nullptr ? narrow.c_str() : nullptr, buffer, length);
}

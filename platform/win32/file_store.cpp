// The store of installed files and their version resources.
#include "platform/win32/file_store.h"

#include <atomic>
#include <cctype>
#include <cstring>

namespace {

std::atomic<KzFileStore*> g_active{nullptr};
constexpr char kWindowsDirectory[] = "C:\\Windows";

}  // namespace

std::string KzFileStore::Key(std::string_view path) {
    std::string key(path);
    for (char& c : key) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (c == '/') {
            c = '\\';
        }
    }
    return key;
}

void KzFileStore::AddFile(std::string_view path, WORD a, WORD b, WORD c, WORD d) {
    VS_FIXEDFILEINFO info{};
    info.dwSignature = KZ_VS_FFI_SIGNATURE;
    info.dwStrucVersion = 0x00010000;
    info.dwFileVersionMS = static_cast<DWORD>(a) << 16 | b;
    info.dwFileVersionLS = static_cast<DWORD>(c) << 16 | d;
    info.dwProductVersionMS = info.dwFileVersionMS;
    info.dwProductVersionLS = info.dwFileVersionLS;
    info.dwFileOS = 0x00040004;  // VOS_NT_WINDOWS32
    info.dwFileType = 3;         // VFT_DRV
    std::lock_guard<std::mutex> hold(lock_);
    files_[Key(path)] = info;
}

void KzFileStore::AddFileWithoutVersion(std::string_view path) {
    std::lock_guard<std::mutex> hold(lock_);
    files_[Key(path)] = std::nullopt;
}

void KzFileStore::RemoveFile(std::string_view path) {
    std::lock_guard<std::mutex> hold(lock_);
    files_.erase(Key(path));
}

bool KzFileStore::Exists(std::string_view path) const {
    std::lock_guard<std::mutex> hold(lock_);
    return files_.count(Key(path)) != 0;
}

std::optional<std::optional<VS_FIXEDFILEINFO>> KzFileStore::Version(std::string_view path) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = files_.find(Key(path));
    if (it == files_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void KzFileStoreSetActive(KzFileStore* store) {
    g_active.store(store);
}

KzFileStore* KzFileStoreActive() {
    return g_active.load();
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    const UINT length = sizeof kWindowsDirectory - 1;
    if (buffer == nullptr || size <= length) {
        return length + 1;  // the size needed, with the terminator
    }
    std::memcpy(buffer, kWindowsDirectory, sizeof kWindowsDirectory);
    return length;
}

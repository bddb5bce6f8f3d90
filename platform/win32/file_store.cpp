// The store of installed files and their version resources, kept in step
// with the active sandbox.
#include "platform/win32/file_store.h"

#include <atomic>

#include "platform/files/sandbox.h"
#include "platform/io/unicode_string.h"
#include "platform/win32/version_block.h"

namespace {

std::atomic<KzFileStore*> g_activeFileStore{nullptr};

std::u16string Wide(std::string_view path) {
    std::u16string wide;
    return KzFromUtf8(path, &wide) ? wide : std::u16string();
}

// The full path of an installed file in one case (a relative path counts
// from the root of C:). A path that is no text matches nothing.
std::u16string Key(std::string_view path) {
    const std::u16string wide = Wide(path);
    const KzWinFullPath full = KzWinGetFullPath(wide, u"C:\\");
    return full.error == ERROR_SUCCESS ? KzWinFoldCase(full.path) : std::u16string();
}

// The active sandbox and the path as a file of it, or null.
KzFileSandbox* InSandbox(std::string_view path, KzWinFilePath* parsed) {
    KzFileSandbox* sandbox = KzFileSandboxActive();
    if (sandbox == nullptr || !sandbox->IsOpen()) {
        return nullptr;
    }
    *parsed = KzWinParseFilePath(Wide(path), u"C:\\");
    return sandbox;
}

}  // namespace

void KzFileStore::AddFile(std::string_view path, WORD a, WORD b, WORD c, WORD d) {
    VS_FIXEDFILEINFO info = KzWinFixedVersion(a, b, c, d);
    info.dwFileType = 3;  // VFT_DRV
    if (KzFileSandbox* sandbox = KzFileSandboxActive(); sandbox && sandbox->IsOpen()) {
        // The file's bytes: its fixed version information, as a resource holds it.
        sandbox->WriteWholeFile(
            Wide(path), std::string_view(reinterpret_cast<const char*>(&info), sizeof info));
    }
    std::lock_guard<std::mutex> hold(lock_);
    files_[Key(path)] = info;
}

void KzFileStore::AddFileWithoutVersion(std::string_view path) {
    if (KzFileSandbox* sandbox = KzFileSandboxActive(); sandbox && sandbox->IsOpen()) {
        sandbox->WriteWholeFile(Wide(path), {});
    }
    std::lock_guard<std::mutex> hold(lock_);
    files_[Key(path)] = std::nullopt;
}

void KzFileStore::RemoveFile(std::string_view path) {
    KzWinFilePath parsed;
    if (KzFileSandbox* sandbox = InSandbox(path, &parsed);
        sandbox && parsed.error == ERROR_SUCCESS && parsed.target == KzWinTarget::File) {
        sandbox->Delete(parsed);
    }
    std::lock_guard<std::mutex> hold(lock_);
    files_.erase(Key(path));
}

bool KzFileStore::Exists(std::string_view path) const {
    KzWinFilePath parsed;
    if (KzFileSandbox* sandbox = InSandbox(path, &parsed)) {
        KzFileInfo info;
        return parsed.error == ERROR_SUCCESS && parsed.target == KzWinTarget::File &&
               sandbox->Info(parsed, &info) == ERROR_SUCCESS &&
               (info.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }
    std::lock_guard<std::mutex> hold(lock_);
    return files_.count(Key(path)) != 0;
}

std::optional<std::optional<VS_FIXEDFILEINFO>> KzFileStore::Version(std::string_view path) const {
    const bool sandboxed = KzFileSandboxActive() != nullptr && KzFileSandboxActive()->IsOpen();
    if (sandboxed && !Exists(path)) {
        return std::nullopt;
    }
    std::lock_guard<std::mutex> hold(lock_);
    auto it = files_.find(Key(path));
    if (it == files_.end()) {
        // A file of the sandbox that the store did not install has no version resource.
        if (sandboxed) {
            return std::optional<std::optional<VS_FIXEDFILEINFO>>(std::in_place);  // no version
        }
        return std::nullopt;
    }
    return it->second;
}

void KzFileStoreSetActive(KzFileStore* store) {
    g_activeFileStore.store(store);
}

KzFileStore* KzFileStoreActive() {
    return g_activeFileStore.load();
}

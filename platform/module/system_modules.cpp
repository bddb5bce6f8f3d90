// The libraries the stand-in provides, and whether the machine has their files.
#include "platform/module/system_modules.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/files/machine_folders.h"
#include "platform/io/unicode_string.h"
#include "platform/win32/file_store.h"

namespace {

// Guards Modules() for both registration and lookup.
std::mutex g_lock;
std::vector<const KzSystemModule*>& Modules() {
    // A function-local static, so it is constructed by the first registration whenever that runs.
    static std::vector<const KzSystemModule*> modules;
    return modules;
}

}  // namespace

void KzModuleRegisterSystemModule(const KzSystemModule* module) {
    std::lock_guard<std::mutex> hold(g_lock);
    Modules().push_back(module);
}

const KzSystemModule* KzModuleFindSystemModule(std::u16string_view path) {
    const std::u16string wanted = KzUpcase(path);
    // A path with no \, / or : is a bare name. After upcasing, "abc" also matches a file named
    // "abc.dll" through the added ".DLL".
    const bool bare = wanted.find_first_of(u"\\/:") == std::u16string::npos;
    std::lock_guard<std::mutex> hold(g_lock);
    for (const KzSystemModule* module : Modules()) {
        const std::u16string name = KzUpcase(module->fileName);
        const std::u16string installed =
            std::u16string(KZ_SYSTEM_FOLDER) + u"\\" + module->fileName;
        const bool named =
            bare ? (wanted == name || wanted + u".DLL" == name) : wanted == KzUpcase(installed);
        if (!named) {
            continue;
        }
        // The first module whose name matches decides. It is returned only when the active file
        // store has its file in the system folder, otherwise null.
        KzFileStore* store = KzFileStoreActive();
        return store != nullptr && store->Exists(KzToUtf8(installed)) ? module : nullptr;
    }
    return nullptr;
}

FARPROC KzModuleSystemExport(const KzSystemModule& module, const char* name) {
    // A linear search by exact, case-sensitive name; the first match wins.
    for (std::size_t i = 0; i < module.exportCount; ++i) {
        if (std::strcmp(module.exports[i].name, name) == 0) {
            return module.exports[i].routine;
        }
    }
    return nullptr;
}

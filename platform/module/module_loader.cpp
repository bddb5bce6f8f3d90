// The module loader: each simulated process's table of loaded modules, each
// module a private copy of its file mapped by the host's loader (dlopen), its
// DllMain run in the process, and the process's exit unloading what is left.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/files/machine_folders.h"
#include "platform/io/unicode_string.h"
#include "platform/kernel/machine_condition.h"
#include "platform/kernel/thread_state.h"
#include "platform/module/module.h"
#include "platform/module/module_file.h"
#include "platform/module/system_modules.h"
#include "platform/win32/text_encoding.h"
#include "platform/win32/user_process.h"
#include "platform/win32/user_threads.h"

namespace {

// The image of the program itself, and where the tokens of its modules start
// (a 32-bit process keeps them below 2 GiB, as its DLLs are).
constexpr ULONG_PTR kImage32 = 0x00400000;
constexpr ULONG_PTR kImage64 = 0x140000000ull;
constexpr ULONG_PTR kModules32 = 0x10000000;
constexpr ULONG_PTR kModules32End = 0x7FF00000;
constexpr ULONG_PTR kModuleStep32 = 0x00100000;
constexpr ULONG_PTR kModules64 = 0x180000000ull;
constexpr ULONG_PTR kModuleStep64 = 0x01000000;

struct LoadedModule {
    HMODULE handle = nullptr;
    std::u16string path;   // as the program gave it
    std::string hostFile;  // the file it was copied from (canonical)
    KzModuleCopy copy;
    void* library = nullptr;  // the host loader's handle of the copy
    KzDllMainRoutine entry = nullptr;
    unsigned loads = 0;
    const KzSystemModule* system = nullptr;  // a library the stand-in provides
};

// The loader lock of one process: DllMain runs under it, and may load or look
// up modules again (the owner re-enters). Waiting for it is a wait of the
// machine, so a DllMain that waits on the stand-in holds no host lock.
class LoaderLock {
  public:
    void lock() {
        // The owner is a simulated thread (several may share a host thread as fibers).
        const KzThreadState* self = KzCurrentThreadState();
        if (owner_.load() == self) {
            ++depth_;
            return;
        }
        mutex_.lock();
        owner_.store(self);
        depth_ = 1;
    }
    void unlock() {
        if (--depth_ == 0) {
            owner_.store(nullptr);
            mutex_.unlock();
        }
    }

  private:
    KzMachineMutex mutex_{"the loader lock of a simulated process"};
    std::atomic<const KzThreadState*> owner_{nullptr};
    unsigned depth_ = 0;  // the owner's only
};

struct ProcessModules {
    LoaderLock lock;
    std::vector<std::unique_ptr<LoadedModule>> modules;  // in load order, under the lock
    ULONG_PTR nextToken = 0;
};

std::mutex g_tablesLock;                                    // guards the map only
std::map<ULONG, std::shared_ptr<ProcessModules>> g_tables;  // by process id

std::mutex g_resolverLock;
KzModuleFileResolver g_resolver;

std::shared_ptr<ProcessModules> TableOf(KzProcess* process) {
    std::lock_guard<std::mutex> hold(g_tablesLock);
    auto& table = g_tables[process->Id()];
    if (!table) {
        table = std::make_shared<ProcessModules>();
        table->nextToken = process->WordSize() == 32 ? kModules32 : kModules64;
    }
    return table;
}

HMODULE ImageOf(const KzProcess* process) {
    return reinterpret_cast<HMODULE>(process->WordSize() == 32 ? kImage32 : kImage64);
}

// The next free token of the table, or null when a 32-bit process has no
// room left under its limit.
HMODULE NewToken(ProcessModules& table, unsigned wordSize) {
    const ULONG_PTR token = table.nextToken;
    if (wordSize == 32 && token >= kModules32End) {
        return nullptr;
    }
    table.nextToken += wordSize == 32 ? kModuleStep32 : kModuleStep64;
    return reinterpret_cast<HMODULE>(token);
}

// The host file behind a simulated path, canonical; empty when none.
std::string HostFileOf(std::u16string_view path) {
    std::string host;
    {
        std::lock_guard<std::mutex> hold(g_resolverLock);
        if (g_resolver) {
            host = g_resolver(path);
        } else if (!path.empty() && path.front() == u'/') {
            host = KzToUtf8(path);
        }
    }
    std::error_code error;
    if (host.empty() || !std::filesystem::is_regular_file(host, error)) {
        return {};
    }
    const auto canonical = std::filesystem::canonical(host, error);
    return error ? std::string() : canonical.string();
}

// Whether the symbol lies in the module's own copy (dlsym also finds what
// its dependencies define).
void* OwnSymbol(const LoadedModule& module, const char* name) {
    void* symbol = dlsym(module.library, name);
    Dl_info info{};
    if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fname == nullptr ||
        module.copy.Path() != info.dli_fname) {
        return nullptr;
    }
    return symbol;
}

// Unmaps the copy. Never at the exit of a process whose threads may still run
// its code: it then stays mapped until the host ends (its file goes anyway).
void Unmap(LoadedModule& module, KzProcess* process, bool processExit) {
    if (module.system != nullptr) {
        return;  // nothing was mapped
    }
    if (processExit && KzWinLiveThreads(process->Id()) != 0) {
        std::fprintf(stderr,
                     "module loader: %s stays mapped: threads of process %u still run at its "
                     "exit\n",
                     KzToUtf8(module.path).c_str(), static_cast<unsigned>(process->Id()));
        return;
    }
    dlclose(module.library);
    module.library = nullptr;
    module.copy.Remove();
}

LoadedModule* FindByHandle(ProcessModules& table, HMODULE handle) {
    for (auto& module : table.modules) {
        if (module->handle == handle) {
            return module.get();
        }
    }
    return nullptr;
}

std::u16string FileNamePart(std::u16string_view path) {
    const auto slash = path.find_last_of(u"\\/");
    return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

// A bare module name as GetModuleHandle compares it: ".dll" added when it has
// no extension (a trailing dot says "no extension" and is dropped).
std::u16string ModuleNameOf(std::u16string_view name) {
    std::u16string text(name);
    if (!text.empty() && text.back() == u'.') {
        text.pop_back();
    } else if (text.find(u'.') == std::u16string::npos) {
        text += u".dll";
    }
    return KzUpcase(text);
}

// A library the stand-in provides: one more load of it, or a new entry
// under its path in the system folder.
HMODULE LoadSystemModule(KzProcess* process, const KzSystemModule& system) {
    const std::shared_ptr<ProcessModules> table = TableOf(process);
    std::lock_guard<LoaderLock> hold(table->lock);
    for (auto& module : table->modules) {
        if (module->system == &system) {
            ++module->loads;
            return module->handle;
        }
    }
    auto module = std::make_unique<LoadedModule>();
    module->handle = NewToken(*table, process->WordSize());
    if (module->handle == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    module->path = std::u16string(KZ_SYSTEM_FOLDER) + u"\\" + system.fileName;
    module->system = &system;
    module->loads = 1;
    table->modules.push_back(std::move(module));
    return table->modules.back()->handle;
}

HMODULE Load(std::u16string_view path) {
    KzProcess* process = KzWinCurrentProcess();
    if (const KzSystemModule* system = KzModuleFindSystemModule(path)) {
        return LoadSystemModule(process, *system);
    }
    const std::string hostFile = HostFileOf(path);
    if (hostFile.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    const std::shared_ptr<ProcessModules> table = TableOf(process);
    std::lock_guard<LoaderLock> hold(table->lock);
    for (auto& module : table->modules) {
        if (module->hostFile == hostFile) {
            ++module->loads;
            return module->handle;
        }
    }
    if (KzModuleFileWordSize(hostFile) != process->WordSize()) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    auto module = std::make_unique<LoadedModule>();
    module->handle = NewToken(*table, process->WordSize());
    std::string why;
    if (module->handle == nullptr ||
        !module->copy.Make(hostFile, std::to_string(process->Id()), &why)) {
        std::fprintf(stderr, "module loader: %s: %s\n", hostFile.c_str(), why.c_str());
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    module->path = std::u16string(path);
    module->hostFile = hostFile;
    module->loads = 1;
    // The copy's static constructors run here, in the loading process, as a
    // DLL's run-time start-up does before its DllMain.
    module->library = dlopen(module->copy.Path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module->library == nullptr) {
        const char* error = dlerror();
        std::fprintf(stderr, "module loader: %s: %s\n", hostFile.c_str(),
                     error != nullptr ? error : "not loaded");
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    module->entry = reinterpret_cast<KzDllMainRoutine>(OwnSymbol(*module, "DllMain"));
    LoadedModule* loaded = module.get();
    table->modules.push_back(std::move(module));
    if (loaded->entry != nullptr && !loaded->entry(loaded->handle, DLL_PROCESS_ATTACH, nullptr)) {
        // A failed attach is followed by a detach, as on Windows, then the unload.
        loaded->entry(loaded->handle, DLL_PROCESS_DETACH, nullptr);
        Unmap(*loaded, process, false);
        std::erase_if(table->modules, [loaded](const auto& m) { return m.get() == loaded; });
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    return loaded->handle;
}

// The process exits: every module still loaded is detached (reserved not
// null: the process ends), the last loaded first, then unloaded.
void RundownModules(KzProcess* process) {
    std::shared_ptr<ProcessModules> table;
    {
        std::lock_guard<std::mutex> hold(g_tablesLock);
        auto it = g_tables.find(process->Id());
        if (it == g_tables.end()) {
            return;
        }
        table = it->second;
    }
    {
        std::lock_guard<LoaderLock> hold(table->lock);
        const auto processEnds = reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(1));
        for (auto it = table->modules.rbegin(); it != table->modules.rend(); ++it) {
            if ((*it)->entry != nullptr) {
                (*it)->entry((*it)->handle, DLL_PROCESS_DETACH, processEnds);
            }
        }
        while (!table->modules.empty()) {
            Unmap(*table->modules.back(), process, true);
            table->modules.pop_back();
        }
    }
    std::lock_guard<std::mutex> hold(g_tablesLock);
    g_tables.erase(process->Id());
}

const bool g_rundownAdded = (KzProcessAddRundownRoutine(&RundownModules), true);

// The path of a module (or of the image) of the calling process; false when
// the handle names neither.
bool PathOf(HMODULE handle, std::u16string* path) {
    KzProcess* process = KzWinCurrentProcess();
    if (handle == nullptr || handle == ImageOf(process)) {
        *path = process->ImagePath();
        return true;
    }
    const std::shared_ptr<ProcessModules> table = TableOf(process);
    std::lock_guard<LoaderLock> hold(table->lock);
    const LoadedModule* module = FindByHandle(*table, handle);
    if (module == nullptr) {
        return false;
    }
    *path = module->path;
    return true;
}

HMODULE HandleOf(LPCWSTR name) {
    KzProcess* process = KzWinCurrentProcess();
    if (name == nullptr) {
        return ImageOf(process);
    }
    const std::u16string_view wanted = KzWinWideView(name);
    const bool withPath = wanted.find_first_of(u"\\/") != std::u16string_view::npos;
    const std::u16string key = withPath ? KzUpcase(wanted) : ModuleNameOf(wanted);
    const auto matches = [&](std::u16string_view path) {
        return withPath ? KzUpcase(path) == key : KzUpcase(FileNamePart(path)) == key;
    };
    const std::shared_ptr<ProcessModules> table = TableOf(process);
    std::lock_guard<LoaderLock> hold(table->lock);
    for (const auto& module : table->modules) {
        if (matches(module->path)) {
            return module->handle;
        }
    }
    if (matches(process->ImagePath())) {
        return ImageOf(process);
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

// What the two GetModuleFileName forms do with a path and a buffer.
template <typename Char, typename Text>
DWORD CopyPath(const Text& path, Char* buffer, DWORD size) {
    if (buffer == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::size_t copied = std::min<std::size_t>(path.size(), size - 1);
    std::copy(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(copied), buffer);
    buffer[copied] = 0;
    if (copied < path.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    return static_cast<DWORD>(copied);
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR fileName) {
    if (fileName == nullptr || *fileName == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Load(KzWinWideView(fileName));
}

HMODULE LoadLibraryA(LPCSTR fileName) {
    if (fileName == nullptr || *fileName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Load(KzWinWide(fileName));
}

BOOL FreeLibrary(HMODULE handle) {
    KzProcess* process = KzWinCurrentProcess();
    if (handle != nullptr && handle == ImageOf(process)) {
        return TRUE;  // the program's own image stays
    }
    const std::shared_ptr<ProcessModules> table = TableOf(process);
    std::lock_guard<LoaderLock> hold(table->lock);
    LoadedModule* module = FindByHandle(*table, handle);
    if (module == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if (--module->loads != 0) {
        return TRUE;
    }
    if (module->entry != nullptr) {
        module->entry(module->handle, DLL_PROCESS_DETACH, nullptr);
    }
    Unmap(*module, process, false);
    std::erase_if(table->modules, [module](const auto& m) { return m.get() == module; });
    return TRUE;
}

FARPROC GetProcAddress(HMODULE handle, LPCSTR procName) {
    // Names only: a value below 0x10000 is an ordinal, which modules here do not number.
    if (reinterpret_cast<ULONG_PTR>(procName) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    const std::shared_ptr<ProcessModules> table = TableOf(KzWinCurrentProcess());
    std::lock_guard<LoaderLock> hold(table->lock);
    const LoadedModule* module = FindByHandle(*table, handle);
    if (module == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* symbol = module->system != nullptr
                       ? reinterpret_cast<void*>(KzModuleSystemExport(*module->system, procName))
                       : OwnSymbol(*module, procName);
    if (symbol == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    return HandleOf(moduleName);
}

HMODULE GetModuleHandleA(LPCSTR moduleName) {
    if (moduleName == nullptr) {
        return HandleOf(nullptr);
    }
    const std::u16string wide = KzWinWide(moduleName);
    return HandleOf(wide.c_str());
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
    std::u16string path;
    if (!PathOf(module, &path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return CopyPath(path, fileName, size);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    std::u16string path;
    if (!PathOf(module, &path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return CopyPath(KzToUtf8(path), fileName, size);
}

void KzModuleSetFileResolver(KzModuleFileResolver resolver) {
    std::lock_guard<std::mutex> hold(g_resolverLock);
    g_resolver = std::move(resolver);
}

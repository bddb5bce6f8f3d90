// COM's state in each simulated process: which threads initialised it, and
// the in-process servers it loaded; object creation through the class key.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/io/process.h"
#include "platform/io/unicode_string.h"
#include "platform/kernel/fiber_local.h"
#include "platform/module/module.h"
#include "platform/win32/guid_text.h"
#include "platform/win32/registry.h"
#include "platform/win32/user_process.h"

namespace {

// One entry per module this process's COM loaded. canUnloadNow is looked up once, at load, and may
// be null; FreeUnused then never unloads that module, so it stays until the process exits.
struct Server {
    HMODULE module = nullptr;
    KzDllCanUnloadNowRoutine canUnloadNow = nullptr;
};

struct ProcessCom {
    std::vector<Server> servers;  // each holds one load of its module
    // Counts threads, not initialisations. CoInitializeEx adds one only for a thread's first
    // initialisation, and CoUninitialize takes one away only when that thread's count reaches
    // zero. The drop to zero starts FreeUnused.
    unsigned initialisedThreads = 0;
};

// A thread's initialisations in one process (a test's thread may run as
// several processes in turn).
struct ThreadCom {
    unsigned count = 0;
    DWORD kind = COINIT_APARTMENTTHREADED;
};

std::mutex g_lock;  // guards the tables; never held while a server's code runs
std::map<ULONG, ProcessCom> g_processes;  // by process id
// Keyed by process id, so the same thread keeps separate counts while it runs as different
// processes. CoInitializeEx and CoUninitialize read and change it without g_lock.
KzFiberLocal<std::map<ULONG, ThreadCom>> g_threadsCom;
std::map<ULONG, ThreadCom>& ThreadsCom() {
    return *g_threadsCom;
}

bool Initialised(ULONG processId) {
    auto it = ThreadsCom().find(processId);
    return it != ThreadsCom().end() && it->second.count != 0;
}

// The server's path from HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32; empty without one.
std::u16string ServerPath(REFCLSID clsid) {
    const std::u16string keyName =
        u"CLSID\\" + KzToU16(KzGuidText(clsid, KzGuidCase::Upper)) + u"\\InprocServer32";
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return {};
    }
    DWORD type = 0;
    DWORD size = 0;
    std::u16string path;
    // The first query passes no buffer, only to learn the type and the byte size. A value of any
    // other type leaves the path empty.
    if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::u16string text(size / sizeof(WCHAR), u'\0');
        if (RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()),
                             &size) == ERROR_SUCCESS) {
            // The stored value may or may not end in a terminator. An 8-character path stored with
            // its terminator has size 18, so text holds 9 units and find stops at 8. Stored
            // without one, size is 16, find gives npos, and min keeps all 8 units.
            path = text.substr(0, std::min<std::size_t>(text.find(u'\0'), size / sizeof(WCHAR)));
        }
    }
    RegCloseKey(key);
    return path;
}

// The server's module, loaded into the process's list once; null with the
// HRESULT in *result when it does not load.
HMODULE LoadServer(ULONG processId, const std::u16string& path, HRESULT* result) {
    // Each call loads the module again and so raises its load count. Below, that extra load is
    // dropped when the list already holds one, so repeated creations leave COM with exactly one
    // load.
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr) {
        *result = HRESULT_FROM_WIN32(GetLastError());
        return nullptr;
    }
    const auto canUnloadNow =
        reinterpret_cast<KzDllCanUnloadNowRoutine>(GetProcAddress(module, "DllCanUnloadNow"));
    bool listed = false;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        auto& servers = g_processes[processId].servers;
        for (const Server& server : servers) {
            listed = listed || server.module == module;
        }
        if (!listed) {
            servers.push_back(Server{module, canUnloadNow});
        }
    }
    if (listed) {
        FreeLibrary(module);  // the list holds its load already
    }
    // The module stays loaded through the list's load, which only FreeUnused and process exit
    // release.
    return module;
}

// Unloads the process's servers that agree to it.
void FreeUnused(ULONG processId) {
    std::vector<Server> servers;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        auto it = g_processes.find(processId);
        if (it == g_processes.end()) {
            return;
        }
        // The list is copied so that each server's DllCanUnloadNow runs without g_lock held.
        servers = it->second.servers;
    }
    for (const Server& server : servers) {
        if (server.canUnloadNow == nullptr || server.canUnloadNow() != S_OK) {
            continue;
        }
        bool removed = false;
        {
            std::lock_guard<std::mutex> hold(g_lock);
            auto& listed = g_processes[processId].servers;
            // The module is looked up again because another caller may have removed it since the
            // copy. Only the caller that erases the entry calls FreeLibrary, so one load is never
            // freed twice.
            for (auto it = listed.begin(); it != listed.end(); ++it) {
                if (it->module == server.module) {
                    listed.erase(it);
                    removed = true;
                    break;
                }
            }
        }
        if (removed) {
            FreeLibrary(server.module);
        }
    }
}

// The process exits: its modules go with it (the module loader detaches
// them); COM forgets them.
void RundownCom(KzProcess* process) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_processes.erase(process->Id());
}

// Registers RundownCom with the process exit routines during static initialisation. The comma
// expression yields true only so that the call has an initialiser.
const bool g_rundownAdded = (KzProcessAddRundownRoutine(&RundownCom), true);

}  // namespace

HRESULT CoInitialize(LPVOID reserved) {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(LPVOID, DWORD coInit) {
    const ULONG processId = KzWinCurrentProcess()->Id();
    // Only the COINIT_APARTMENTTHREADED bit decides the kind. For example, 0x6 counts as
    // apartment, while 0x0 and 0x4 count as multithreaded; other bits are ignored.
    const DWORD kind = coInit & COINIT_APARTMENTTHREADED;
    ThreadCom& thread = ThreadsCom()[processId];
    if (thread.count != 0) {
        if (thread.kind != kind) {
            return RPC_E_CHANGED_MODE;
        }
        ++thread.count;
        return S_FALSE;
    }
    thread.count = 1;
    thread.kind = kind;
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_processes[processId].initialisedThreads;
    return S_OK;
}

void CoUninitialize() {
    const ULONG processId = KzWinCurrentProcess()->Id();
    auto it = ThreadsCom().find(processId);
    // Uninitialising without a matching initialisation does nothing. A nested one, where the count
    // goes from 2 to 1, only lowers the count.
    if (it == ThreadsCom().end() || it->second.count == 0 || --it->second.count != 0) {
        return;
    }
    // Erasing the entry makes the thread's next CoInitializeEx a first initialisation again,
    // answering S_OK and counting the thread in the process once more.
    ThreadsCom().erase(it);
    bool last = false;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        last = --g_processes[processId].initialisedThreads == 0;
    }
    if (last) {
        FreeUnused(processId);
    }
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID iid,
                         LPVOID* object) {
    // A null out is refused before the initialisation check. From here on, every failure leaves
    // *object null.
    if (object == nullptr) {
        return E_INVALIDARG;
    }
    *object = nullptr;
    const ULONG processId = KzWinCurrentProcess()->Id();
    if (!Initialised(processId)) {
        return CO_E_NOTINITIALIZED;
    }
    const std::u16string path = ServerPath(clsid);
    // The registry is read before the context is checked. A context without CLSCTX_INPROC_SERVER
    // answers as an unregistered class even when the key exists.
    if ((clsContext & CLSCTX_INPROC_SERVER) == 0 || path.empty()) {
        return REGDB_E_CLASSNOTREG;
    }
    HRESULT result = S_OK;
    // Once loaded, the server stays listed even if a later step fails.
    HMODULE module = LoadServer(processId, path, &result);
    if (module == nullptr) {
        return result;
    }
    const auto getClassObject =
        reinterpret_cast<KzDllGetClassObjectRoutine>(GetProcAddress(module, "DllGetClassObject"));
    if (getClassObject == nullptr) {
        return CO_E_ERRORINDLL;
    }
    IClassFactory* factory = nullptr;
    result = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(result)) {
        return result;
    }
    if (factory == nullptr) {
        return E_UNEXPECTED;  // success without a factory
    }
    // This runs without g_lock held. The factory's reference is released whatever CreateInstance
    // answered; the new object is kept alive by its own references.
    result = factory->CreateInstance(outer, iid, object);
    factory->Release();
    return result;
}

void CoFreeUnusedLibraries() {
    // Only the calling thread's current process is swept, and that thread need not have
    // initialised COM.
    FreeUnused(KzWinCurrentProcess()->Id());
}

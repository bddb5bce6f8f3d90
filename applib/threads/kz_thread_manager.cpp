#include "applib/threads/kz_thread_manager.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/win32/sync.h"
#include "platform/win32/threads.h"

namespace {

// Each program that loads the library has its own copy of these (the loader
// maps the module once per process): its manager and its id counter, which
// is never reset, so an id never names two threads of one program.
KzThreadManager* g_manager = nullptr;
std::atomic<std::uint32_t> g_nextId{1};
std::mutex g_managerLock;  // held only to make or take the manager, never across a wait

// How long Kill gives a thread to end.
constexpr DWORD kKillGraceMs = 100;

}  // namespace

void KzThreadManager::THREADINFO::Release() {
    if (references.fetch_sub(1) == 1) {
        if (record != nullptr) {
            if (record->handle != nullptr) {
                CloseHandle(record->handle);
            }
            delete record;
        }
        delete this;
    }
}

KzThreadManager* KzThreadManager::Instance() {
    std::lock_guard<std::mutex> hold(g_managerLock);
    if (g_manager == nullptr) {
        g_manager = new KzThreadManager;
    }
    return g_manager;
}

void KzThreadManager::DestroyAll() {
    KzThreadManager* manager = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_managerLock);
        manager = std::exchange(g_manager, nullptr);
    }
    if (manager == nullptr) {
        return;
    }
    for (;;) {
        std::uint32_t id = 0;
        {
            KzLock hold(manager->lock_);
            auto* first = manager->table_.First();
            if (first == nullptr) {
                break;
            }
            id = first->key;
        }
        if (KzFailed(manager->Wait(id, 0))) {
            manager->Kill(id);
        }
    }
    delete manager;
}

KzResult KzThreadManager::StartFunction(Function function, void* user, std::uint32_t* id) {
    return Create(0, function, nullptr, user, id);
}

KzResult KzThreadManager::StartEntry(IThreadEntry* entry, void* user, std::uint32_t* id) {
    return Create(1, nullptr, entry, user, id);
}

KzResult KzThreadManager::Create(std::uint8_t kind, Function function, IThreadEntry* entry,
                                 void* user, std::uint32_t* id) {
    if (id != nullptr) {
        *id = 0;
    }
    auto* info = new THREADINFO;
    info->done.Create(0, 0, 0);
    info->done.Reset();
    info->kind = kind;
    info->function = function;
    info->entry = entry;
    info->user = user;
    info->record = new ThreadRecord;
    KzLock hold(lock_);
    info->id = g_nextId.fetch_add(1);
    table_.Insert(info->id, info);
    info->references.fetch_add(1);  // the running body's
    unsigned osThreadId = 0;
    const std::uintptr_t handle = _beginthreadex(nullptr, 0, ThreadMain, info, 0, &osThreadId);
    if (handle == 0) {
        // Nothing runs: the entry goes, and nobody is told of an id to wait for.
        info->references.fetch_sub(1);
        table_.Erase(table_.Find(info->id));
        info->Release();
        return KZ_E_THREAD_CREATE;
    }
    info->record->handle = reinterpret_cast<HANDLE>(handle);
    info->record->osThreadId = osThreadId;
    if (id != nullptr) {
        *id = info->id;
    }
    return 0;
}

unsigned KzThreadManager::ThreadMain(void* argument) {
    auto* info = static_cast<THREADINFO*>(argument);
    const KzResult result =
        info->kind == 1 ? info->entry->Run(info->user) : info->function(info->user);
    info->result.store(result);
    info->running.store(0);
    info->done.Set();
    info->Release();  // the body's reference; the table's may already be gone
    return 0;
}

KzThreadManager::THREADINFO* KzThreadManager::Reference(std::uint32_t id) {
    KzLock hold(lock_);
    auto* node = table_.Find(id);
    if (node == nullptr) {
        return nullptr;
    }
    node->value->references.fetch_add(1);
    return node->value;
}

bool KzThreadManager::Remove(std::uint32_t id) {
    THREADINFO* info = nullptr;
    {
        KzLock hold(lock_);
        auto* node = table_.Find(id);
        if (node == nullptr) {
            return false;
        }
        info = node->value;
        table_.Erase(node);
    }
    info->Release();
    return true;
}

bool KzThreadManager::IsRunning(std::uint32_t id) {
    KzLock hold(lock_);
    auto* node = table_.Find(id);
    return node != nullptr && node->value->running.load() != 0;
}

KzResult KzThreadManager::Wait(std::uint32_t id, std::uint32_t ms) {
    THREADINFO* info = Reference(id);
    if (info == nullptr) {
        return KZ_E_THREAD_NOT_FOUND;
    }
    if (!info->done.Wait(ms)) {
        info->Release();
        return KZ_E_WAIT_TIMEOUT;
    }
    // The body has returned: all it has left to do is let go of the entry, so
    // its thread ends at once, and waiting for it leaves nothing behind.
    WaitForSingleObject(info->record->handle, INFINITE);
    const KzResult result = info->result.load();
    info->Release();
    return Remove(id) ? result : KZ_E_THREAD_NOT_FOUND;
}

void KzThreadManager::Kill(std::uint32_t id) {
    THREADINFO* info = Reference(id);
    if (info == nullptr) {
        return;
    }
    // Never terminated (its locks would stay held, its data half written):
    // a thread that has not ended by then is left to end on its own, named
    // in a message and in the program's report until it does.
    KzWinWaitOrLeaveThread(info->record->handle, kKillGraceMs, "KzThreadManager::Kill");
    info->Release();
    Remove(id);
}

void KzSleep(std::uint32_t ms) {
    Sleep(ms);
}

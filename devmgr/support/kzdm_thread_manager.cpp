// The thread table, thread start through the C run-time, waits without the
// table lock held, and priorities.
#include "devmgr/support/kzdm_thread_manager.h"

#include <mutex>
#include <utility>

#include "devmgr/support/kzdm_trace.h"
#include "platform/win32/threads.h"
#include "shared/kz_user_results.h"

namespace {

std::atomic<std::uint32_t> g_nextId{1};
// One manager per process, made on first use.
KzDMThreadManager* g_manager = nullptr;
std::mutex g_managerLock;  // held only to make or take the manager

int WindowsPriority(std::uint32_t level) {
    switch (level) {
        case KZDM_PRIORITY_TIME_CRITICAL:
            return THREAD_PRIORITY_TIME_CRITICAL;
        case KZDM_PRIORITY_HIGHEST:
            return THREAD_PRIORITY_HIGHEST;
        case KZDM_PRIORITY_BELOW_NORMAL:
            return THREAD_PRIORITY_BELOW_NORMAL;
        case KZDM_PRIORITY_LOWEST:
            return THREAD_PRIORITY_LOWEST;
        default:
            return THREAD_PRIORITY_NORMAL;
    }
}

}  // namespace

void KzDMThreadManager::THREADINFO::Release() {
    if (references.fetch_sub(1) == 1) {
        if (platform != nullptr) {
            if (platform->handle != nullptr) {
                CloseHandle(platform->handle);
            }
            delete platform;
        }
        delete this;
    }
}

KzDMThreadManager::~KzDMThreadManager() {
    for (;;) {
        std::uint32_t id = 0;
        {
            KzDMLock hold(lock_);
            auto first = table_.First();
            if (first == nullptr) {
                break;
            }
            id = first->key;
        }
        if (KzFailed(WaitThread(id, 0))) {
            KillThread(id);
        }
    }
}

KzDMThreadManager::THREADINFO* KzDMThreadManager::Reference(std::uint32_t id) {
    KzDMLock hold(lock_);
    auto it = table_.Find(id);
    if (it == nullptr) {
        return nullptr;
    }
    it->value->AddRef();
    return it->value;
}

unsigned KzDMThreadManager::ThreadBody(void* argument) {
    auto* info = static_cast<THREADINFO*>(argument);
    const std::uint32_t code =
        info->entryKind == 1 ? info->entry->Run(info->argument) : info->function(info->argument);
    info->exitCode = code;
    info->running.store(0);
    info->done.Set();
    info->Release();  // the body's reference; the table's may already be gone
    return code;
}

std::uint32_t KzDMThreadManager::CreateThread(std::uint8_t entryKind, void* entry, void* argument,
                                              std::uint32_t* id) {
    auto* info = new THREADINFO;
    info->done.Create(0, 0, 0);
    info->entryKind = entryKind;
    if (entryKind == 1) {
        info->entry = static_cast<IThreadEntry*>(entry);
    } else {
        info->function = reinterpret_cast<KzDMThreadFunction>(entry);
    }
    info->argument = argument;
    info->exitCode = KZ_E_FAIL;
    info->platform = new PlatformThread;
    KzDMLock hold(lock_);
    info->threadId = g_nextId.fetch_add(1);
    table_[info->threadId] = info;
    if (id != nullptr) {
        *id = info->threadId;
    }
    info->AddRef();  // the running body's
    unsigned osId = 0;
    const std::uintptr_t handle = _beginthreadex(nullptr, 0, ThreadBody, info, 0, &osId);
    if (handle == 0) {
        info->Release();  // the body never ran
        table_.Erase(table_.Find(info->threadId));
        info->Release();
        return KZ_E_THREAD_CREATE;
    }
    info->platform->handle = reinterpret_cast<HANDLE>(handle);
    info->platform->threadId = osId;
    return 0;
}

bool KzDMThreadManager::IsRunning(std::uint32_t id) {
    KzDMLock hold(lock_);
    auto it = table_.Find(id);
    return it != nullptr && it->value->running.load() != 0;
}

// After the done event: the thread's last steps take no time, and waiting
// for its handle too means that no thread of the library is left behind.
void KzDMThreadManager::Join(THREADINFO* info) {
    if (info->platform != nullptr && info->platform->handle != nullptr) {
        WaitForSingleObject(info->platform->handle, INFINITE);
    }
}

std::uint32_t KzDMThreadManager::WaitThread(std::uint32_t id, std::uint32_t timeoutMs) {
    THREADINFO* info = Reference(id);
    if (info == nullptr) {
        return KZ_E_THREAD_NOT_FOUND;
    }
    const bool ended = info->done.Wait(timeoutMs);
    if (ended) {
        Join(info);
    }
    const std::uint32_t code = info->exitCode;
    info->Release();
    if (!ended) {
        return KZ_E_WAIT_TIMEOUT;
    }
    RemoveThread(id);
    return code;
}

// The thread gets 100 ms more to end. One that still runs is left to end on
// its own instead of being terminated (which would leave its locks held and
// its data half written): the platform reports it, and its entry's running
// body keeps what it uses until it returns.
void KzDMThreadManager::KillThread(std::uint32_t id) {
    THREADINFO* info = Reference(id);
    if (info == nullptr) {
        return;
    }
    if (info->platform != nullptr && info->platform->handle != nullptr &&
        KzWinWaitOrLeaveThread(info->platform->handle, KZDM_KILL_GRACE_MS,
                               "KzDMThreadManager::KillThread") == WAIT_TIMEOUT) {
        KzDMTrace(2, "KzDMThread %u did not end when asked; it is left to end on its own.\n",
                  static_cast<unsigned>(id));
    }
    info->Release();
    RemoveThread(id);
}

void KzDMThreadManager::RemoveThread(std::uint32_t id) {
    THREADINFO* info = nullptr;
    {
        KzDMLock hold(lock_);
        auto it = table_.Find(id);
        if (it == nullptr) {
            return;
        }
        info = it->value;
        table_.Erase(it);
    }
    info->Release();
}

std::uint32_t KzDMThreadManager::GetOSThreadId(std::uint32_t id) {
    KzDMLock hold(lock_);
    auto it = table_.Find(id);
    return it != nullptr && it->value->platform != nullptr ? it->value->platform->threadId : 0;
}

void KzDMThreadManager::SetThreadPriority(std::uint32_t id, std::uint32_t level) {
    KzDMLock hold(lock_);
    auto it = table_.Find(id);
    if (it != nullptr && it->value->platform != nullptr && it->value->platform->handle != nullptr) {
        ::SetThreadPriority(it->value->platform->handle, WindowsPriority(level));
    }
}

KzDMThreadManager* GetThreadManager() {
    std::lock_guard<std::mutex> hold(g_managerLock);
    if (g_manager == nullptr) {
        g_manager = new KzDMThreadManager;
    }
    return g_manager;
}

void DestroyThreadManager() {
    KzDMThreadManager* manager = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_managerLock);
        manager = std::exchange(g_manager, nullptr);
    }
    delete manager;  // joins what is left, without the lock
}

// KzDMThreadManager: the library's table of its threads by a numeric id (one
// manager per process). A thread runs either an entry object's Run or a plain
// function; its table entry keeps its exit code until someone waits for it.
//
// Threads are never killed. The table lock is never held while waiting for a
// thread: a waiter looks the entry up, waits on its done event with the lock
// released, then removes the entry. KillThread asks nothing of the thread
// (its owner asks it to stop first): it gives it 100 ms more, then removes the
// entry, leaving a thread that still runs to end on its own
// (KzWinWaitOrLeaveThread).
#pragma once

#include <atomic>
#include <cstdint>

#include "devmgr/support/kzdm_critical_section.h"
#include "devmgr/support/kzdm_event.h"
#include "devmgr/support/kzdm_map.h"
#include "platform/win32/win_types.h"

using KzDMThreadFunction = std::uint32_t (*)(void* argument);

// Priority levels of SetThreadPriority.
inline constexpr std::uint32_t KZDM_PRIORITY_TIME_CRITICAL = 0;
inline constexpr std::uint32_t KZDM_PRIORITY_HIGHEST = 100;
inline constexpr std::uint32_t KZDM_PRIORITY_NORMAL = 200;
inline constexpr std::uint32_t KZDM_PRIORITY_BELOW_NORMAL = 250;
inline constexpr std::uint32_t KZDM_PRIORITY_LOWEST = 300;

// The further wait KillThread gives a thread that did not end in time.
inline constexpr DWORD KZDM_KILL_GRACE_MS = 100;

class KzDMThreadManager {
  public:
    class IThreadEntry {
      public:
        virtual ~IThreadEntry() = default;
        virtual std::uint32_t Run(void* argument) = 0;
    };

    struct PlatformThread {
        HANDLE handle = nullptr;
        DWORD threadId = 0;
    };

    // One thread. Counted: the table holds one reference and the running
    // body another, so an entry removed while its thread still runs stays
    // valid for the body.
    struct THREADINFO {
        std::uint32_t threadId = 0;
        std::uint8_t entryKind = 0;  // 1 an IThreadEntry object, 0 a function
        IThreadEntry* entry = nullptr;
        KzDMThreadFunction function = nullptr;
        void* argument = nullptr;
        KzDMEvent done;
        std::uint32_t exitCode = 0;
        std::atomic<std::uint8_t> running{1};
        PlatformThread* platform = nullptr;
        std::atomic<long> references{1};
        void AddRef() { references.fetch_add(1); }
        void Release();
    };

    KzDMThreadManager() = default;
    // Waits for every thread still in the table (joining those still running).
    ~KzDMThreadManager();
    KzDMThreadManager(const KzDMThreadManager&) = delete;
    KzDMThreadManager& operator=(const KzDMThreadManager&) = delete;

    // entryKind 1: `entry` is an IThreadEntry*; 0: a KzDMThreadFunction.
    // 0 or KZ_E_THREAD_CREATE (no entry left then).
    std::uint32_t CreateThread(std::uint8_t entryKind, void* entry, void* argument,
                               std::uint32_t* id);
    bool IsRunning(std::uint32_t id);
    // The thread's exit code (its entry removed), KZ_E_WAIT_TIMEOUT (entry
    // kept) or KZ_E_THREAD_NOT_FOUND.
    std::uint32_t WaitThread(std::uint32_t id, std::uint32_t timeoutMs);
    // Waits KZDM_KILL_GRACE_MS for the thread, then removes its entry; a
    // thread still running is left to end on its own, never terminated. The
    // owner asks the thread to stop before this.
    void KillThread(std::uint32_t id);
    void RemoveThread(std::uint32_t id);
    std::uint32_t GetOSThreadId(std::uint32_t id);
    void SetThreadPriority(std::uint32_t id, std::uint32_t level);

  private:
    // The entry with a reference added for the caller, or null.
    THREADINFO* Reference(std::uint32_t id);
    static unsigned ThreadBody(void* info);
    static void Join(THREADINFO* info);

    KzDMCriticalSection lock_;
    KzDMMap<unsigned int, THREADINFO*> table_;
};

KzDMThreadManager* GetThreadManager();
void DestroyThreadManager();

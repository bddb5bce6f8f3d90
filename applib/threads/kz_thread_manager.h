// KzThreadManager: the library's table of its threads, one per program (made
// on first use), each thread recorded by a small id: 1 for the first thread
// the program starts, then one more for each. A thread runs a plain function
// or an entry object's Run on the user value; its entry keeps the result
// until someone waits for it.
//
// Nobody holds the table lock while waiting for a thread: a waiter takes a
// reference on the entry, waits on its done event unlocked, then removes it,
// so a thread body may use the table while its owner waits. A thread is never
// terminated: Kill gives it 100 ms and then leaves it to end on its own
// (the stand-in names it as left behind), and its entry record lives on,
// held by the running body, until it ends.
#pragma once

#include <atomic>
#include <cstdint>

#include "applib/support/kz_locks.h"
#include "applib/support/kz_map.h"
#include "platform/win32/win_types.h"
#include "shared/kz_user_results.h"

class KzThreadManager {
  public:
    using Function = KzResult (*)(void* user);

    class IThreadEntry {
      public:
        virtual ~IThreadEntry() = default;
        virtual KzResult Run(void* user) = 0;
    };

    struct ThreadRecord {
        HANDLE handle = nullptr;
        DWORD osThreadId = 0;
    };

    // One thread. Counted: the table holds one reference and the running body
    // another, so that an entry removed while its thread still runs stays
    // valid for it.
    struct THREADINFO {
        std::uint32_t id = 0;
        std::uint8_t kind = 0;  // 0 a function, 1 an IThreadEntry
        Function function = nullptr;
        IThreadEntry* entry = nullptr;
        void* user = nullptr;
        KzEvent done;  // manual reset, set once the body has returned
        std::atomic<KzResult> result{KZ_E_FAIL};
        std::atomic<std::uint8_t> running{1};
        ThreadRecord* record = nullptr;
        std::atomic<int> references{1};
        void Release();
    };

    // The program's manager, made on first use.
    static KzThreadManager* Instance();
    // Waits for (0 ms) or kills every thread still in the table, smallest id
    // first, then deletes the manager; the next use makes a new one.
    static void DestroyAll();

    // 0, or KZ_E_THREAD_CREATE when the thread cannot start (no entry left).
    KzResult StartFunction(Function function, void* user, std::uint32_t* id);
    KzResult StartEntry(IThreadEntry* entry, void* user, std::uint32_t* id);
    // The entry's running flag; false for an unknown id.
    bool IsRunning(std::uint32_t id);
    // The body's result once it returned within `ms` (the entry is removed),
    // KZ_E_WAIT_TIMEOUT (the entry stays) or KZ_E_THREAD_NOT_FOUND.
    KzResult Wait(std::uint32_t id, std::uint32_t ms);
    // Gives the thread 100 ms to end, then removes its entry; a thread that
    // still runs is left to end on its own, never terminated.
    void Kill(std::uint32_t id);

  private:
    KzThreadManager() = default;
    ~KzThreadManager() = default;
    KzResult Create(std::uint8_t kind, Function function, IThreadEntry* entry, void* user,
                    std::uint32_t* id);
    static unsigned ThreadMain(void* info);
    // The entry with a reference taken for the caller, or null.
    THREADINFO* Reference(std::uint32_t id);
    // Removes the entry when it is still in the table; true when it was.
    bool Remove(std::uint32_t id);

    KzCriticalSection lock_;
    KzMap<std::uint32_t, THREADINFO*> table_;
};

// Sleeps the calling thread for `ms` milliseconds.
void KzSleep(std::uint32_t ms);

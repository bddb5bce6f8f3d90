// KzThread: one function on a thread of its own, through the thread table.
// A thread that does not end within a stop's wait keeps running and keeps its
// id and entry (the stop answers KZ_E_WAIT_TIMEOUT and may be tried again);
// it is never terminated. The destructor stops with 5000 ms and leaves a
// thread that still runs then to end on its own.
#pragma once

#include <atomic>
#include <cstdint>

#include "applib/threads/kz_thread_manager.h"

inline constexpr std::uint32_t KZ_THREAD_STOP_MS = 5000;

class KzThread {
  public:
    KzThread(KzThreadManager::Function function, void* user) : function_(function), user_(user) {}
    virtual ~KzThread();
    KzThread(const KzThread&) = delete;
    KzThread& operator=(const KzThread&) = delete;

    virtual bool IsRunning();
    // Starts the function; a thread of this object that still runs is not
    // started twice (KZ_E_WAIT_TIMEOUT, as a stop of it would answer).
    virtual KzResult Start();
    virtual KzResult Stop() { return Stop(KZ_THREAD_STOP_MS); }
    // 0 without a thread; else the thread's result once it ended within `ms`
    // (its id is cleared), or KZ_E_WAIT_TIMEOUT.
    virtual KzResult Stop(std::uint32_t ms);
    virtual std::uint32_t ThreadId() { return threadId_.load(); }

  private:
    KzThreadManager::Function function_;
    void* user_;
    std::atomic<std::uint32_t> threadId_{0};
};

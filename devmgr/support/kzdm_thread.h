// KzDMThread: one library thread running a function, through the thread
// manager. Stop waits up to 5000 ms and 100 ms more; a thread that has not
// ended by then is reported and left to end on its own (its owner asked it to
// stop before), never killed and never waited on for ever.
#pragma once

#include <cstdint>

#include "devmgr/support/kzdm_thread_manager.h"

class KzDMThread {
  public:
    KzDMThread(KzDMThreadFunction function, void* argument)
        : function_(function), argument_(argument) {}
    // Runs Stop.
    virtual ~KzDMThread();
    KzDMThread(const KzDMThread&) = delete;
    KzDMThread& operator=(const KzDMThread&) = delete;

    virtual bool IsRunning();
    // Starts a new thread (forgetting a previous id): 0 or KZ_E_THREAD_CREATE.
    virtual std::uint32_t Start();
    virtual std::uint32_t Stop() { return Wait(5000); }
    // 0 without a thread; else the thread's exit code, KZ_E_WAIT_TIMEOUT
    // (the late thread then left to end on its own, KillThread) or
    // KZ_E_THREAD_NOT_FOUND. The id is cleared in every case.
    virtual std::uint32_t Wait(std::uint32_t timeoutMs);
    virtual std::uint32_t GetId() { return id_; }
    void SetPriority(std::uint32_t level);
    std::uint32_t GetOSThreadId();

  private:
    KzDMThreadFunction function_;
    void* argument_;
    std::uint32_t id_ = 0;
};

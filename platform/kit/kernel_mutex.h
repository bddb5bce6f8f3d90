// KernelMutex: the class kit's wrapper of a kernel mutex (owned by a thread,
// recursive). Wait acquires it; Release gives one level back.
#pragma once

#include "platform/kernel/mutex.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/wait.h"

class KernelMutex : public KzPoolObject {
  public:
    explicit KernelMutex(ULONG level = 0) { Initialize(level); }
    KernelMutex(const KernelMutex&) = delete;
    KernelMutex& operator=(const KernelMutex&) = delete;

    VOID Initialize(ULONG level = 0) { KeInitializeMutex(&mutex_, level); }
    // STATUS_SUCCESS (owned) or STATUS_TIMEOUT; timeout in 100 ns units, null for none.
    NTSTATUS Wait(PLARGE_INTEGER timeout = nullptr, BOOLEAN alertable = FALSE) {
        return KeWaitForSingleObject(&mutex_, Executive, KernelMode, alertable, timeout);
    }
    NTSTATUS WaitMs(ULONG milliseconds, BOOLEAN alertable = FALSE) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = KzRelativeMs(milliseconds);
        return Wait(&timeout, alertable);
    }
    LONG Release(BOOLEAN wait = FALSE) { return KeReleaseMutex(&mutex_, wait); }
    BOOLEAN IsOwnedByCurrentThread() { return KzMutexIsOwnedByCurrentThread(&mutex_); }
    PKMUTEX Object() { return &mutex_; }
    operator PKMUTEX() { return &mutex_; }

  private:
    KMUTEX mutex_{};
};

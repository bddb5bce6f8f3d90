// SystemThread: the class kit's system thread record: the thread handle and a
// referenced pointer to the thread object. Start creates the thread; Wait
// joins it (with an optional time-out); Release drops the handle and the
// reference without waiting (the thread runs on). The routine ends itself with
// Terminate, which marks the record ended first.
#pragma once

#include <atomic>

#include "platform/kernel/pool.h"
#include "platform/kernel/system_thread.h"
#include "platform/kernel/wait.h"

class SystemThread : public KzPoolObject {
  public:
    SystemThread() = default;
    SystemThread(const SystemThread&) = delete;
    SystemThread& operator=(const SystemThread&) = delete;
    ~SystemThread() { Release(); }

    // Creates the thread running routine(context) and references its object.
    // Fails with the status of thread creation; a record already holding a
    // thread fails with STATUS_UNSUCCESSFUL.
    NTSTATUS Start(PKSTART_ROUTINE routine, PVOID context, ACCESS_MASK access = THREAD_ALL_ACCESS);
    // Waits until the thread has ended: STATUS_SUCCESS, or STATUS_TIMEOUT when
    // `timeout` (100 ns units, negative relative) passes first. No thread: success.
    NTSTATUS Wait(PLARGE_INTEGER timeout = nullptr);
    NTSTATUS WaitMs(ULONG milliseconds);
    // Answers the previous priority; 0 without a thread.
    KPRIORITY SetPriority(KPRIORITY priority);
    // Closes the handle and drops the reference (the thread is not waited for).
    VOID Release();
    // Called by the thread routine itself: marks the record ended and ends the thread.
    [[noreturn]] VOID Terminate(NTSTATUS status = STATUS_SUCCESS);

    bool IsStarted() const { return object_ != nullptr; }
    bool HasEnded() const { return ended_.load(); }
    HANDLE Handle() const { return handle_; }
    PKTHREAD Object() const { return object_; }

  private:
    HANDLE handle_ = nullptr;
    PKTHREAD object_ = nullptr;
    std::atomic<bool> ended_{false};
};

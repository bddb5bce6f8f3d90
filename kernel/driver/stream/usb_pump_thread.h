// KzUsbPumpThread: the streaming engine's command thread and its recovery. Starts, stops,
// recoveries and shutdowns are commands that posters queue and this one thread executes one at a
// time (the streaming engine's RunStart, RunStop, Recover and Halt); a poster waits up to 10 s.
// A failed IRP makes the completion path post the prepared recovery record (it never allocates);
// repeated failures back off before each retry, and a posted stop or shutdown ends the wait.
//
// Shutdown (surprise removal) goes to the head of the queue, closes it and completes every queued
// record with result 2; the shutting-down flags it sets are guarded by the queue's spin lock,
// which also guards the streaming engine's device-use count.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/driver/stream/stream_command_queue.h"
#include "platform/kernel/event.h"
#include "platform/kit/system_thread.h"

class KzUsbStreamEngine;

// 10 s in 100 ns units: how long a poster waits for its command.
inline constexpr LONGLONG KZ_STREAM_COMMAND_TIMEOUT = 100000000;
// Recovery back-off: 10 ms after a recovery, doubled for every failure that follows a recovery
// within KZ_RECOVERY_STABLE_SETS sets, at most KZ_RECOVERY_MAX_DELAY_MS.
inline constexpr std::uint32_t KZ_RECOVERY_BASE_DELAY_MS = 10;
inline constexpr std::uint32_t KZ_RECOVERY_MAX_DELAY_MS = 2000;
inline constexpr std::uint32_t KZ_RECOVERY_STABLE_SETS = 100;

class KzUsbPumpThread {
  public:
    explicit KzUsbPumpThread(KzUsbStreamEngine& engine);
    ~KzUsbPumpThread() { Stop(); }
    KzUsbPumpThread(const KzUsbPumpThread&) = delete;
    KzUsbPumpThread& operator=(const KzUsbPumpThread&) = delete;

    // Creates the thread once and waits for it to run; STATUS_UNSUCCESSFUL when it cannot be
    // created. A started thread answers STATUS_SUCCESS at once.
    NTSTATUS Start();
    bool Started() const { return created_; }
    // Stops the thread (it finishes the command it runs) and completes what is still queued
    // with result 2. Safe to call more than once.
    void Stop();

    // Posts a command and waits up to 10 s. On time-out: result 1, statistics 0 and 44,
    // STATUS_TIMEOUT. STATUS_UNSUCCESSFUL when the thread never started or the queue is closed.
    NTSTATUS Post(std::uint32_t kind, std::uint32_t* result);
    // Surprise removal: posts the shutdown and waits for it; without a thread, closes the queue.
    NTSTATUS Shutdown();
    // Completion path (DISPATCH_LEVEL): queues the prepared recovery record, never allocates;
    // one recovery at a time.
    void PostRecover();
    bool ShuttingDown() const { return shuttingDown_; }
    bool KeepsInterface() const { return keepInterface_; }

    // The recovery's back-off: a stream start forgets earlier failures; a recovery attempt
    // remembers when it happened (`completedSets`, the count at the attempt).
    void ResetBackOff();
    void NoteRecoveryAttempt(std::uint32_t completedSets);
    std::uint32_t Recoveries() const { return recoveries_.load(); }
    std::uint32_t RecoveryDelayMs() const { return recoveryDelayMs_; }
    // Signalled after every recovery attempt (tests and diagnostics wait on it).
    PKEVENT RecoveryEvent() { return &recoveryAttempted_; }
    // The thread waits on this event during a recovery's back-off.
    PKEVENT BackoffEvent() { return &stopPosted_; }
    // The queue's spin lock guards the shutdown flags and the engine's device-use count.
    KIRQL Lock() { return queue_.Lock(); }
    void Unlock(KIRQL old) { queue_.Unlock(old); }

  private:
    static VOID ThreadRoutine(PVOID context);
    void RunCommands();
    void WaitBeforeRecovery();

    KzUsbStreamEngine& engine_;
    // Its own spin lock (and through it shuttingDown_, keepInterface_).
    KzStreamCommandQueue queue_;
    // The completion path's record: recoverPending_ (atomic) says whether it is queued.
    KzStreamCommand recoverRecord_;
    std::atomic<bool> recoverPending_{false};
    // Guarded by the queue's spin lock (read lock-free by the thread that alone writes them and
    // by the command side, which only acts on them as the thread leaves them).
    bool shuttingDown_ = false;
    bool keepInterface_ = false;
    // The thread record: Start and the destructor, on the command side.
    SystemThread thread_;
    bool created_ = false;
    std::atomic<bool> running_{false};
    KEVENT started_;
    KEVENT ended_;
    KEVENT stop_;
    KEVENT recoveryAttempted_;
    KEVENT stopPosted_;  // wakes a recovery back-off when a stop or shutdown is posted
    // The thread's alone (recoveries_ atomic: read by tests and diagnostics).
    std::uint32_t failuresInARow_ = 0;
    std::uint32_t setsAtLastRecovery_ = 0;
    bool recoveredOnce_ = false;
    std::uint32_t recoveryDelayMs_ = KZ_RECOVERY_BASE_DELAY_MS;
    std::atomic<std::uint32_t> recoveries_{0};
};

// The streaming engine's command queue: records {kind, result, event, abandoned, taken} that
// posters wait on (up to 10 s) and the command thread executes one at a time. A record whose
// poster gave up is freed by whichever side finishes last; the engine's own recovery record is
// prepared ahead and never freed here, so the completion path never allocates to post it.
#pragma once

#include <cstdint>

#include "platform/kernel/event.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/spin_lock.h"

// Command kinds.
inline constexpr std::uint32_t KZ_STREAM_CMD_START = 0;
inline constexpr std::uint32_t KZ_STREAM_CMD_STOP = 1;
inline constexpr std::uint32_t KZ_STREAM_CMD_RECOVER = 2;
inline constexpr std::uint32_t KZ_STREAM_CMD_SHUTDOWN = 4;

// Results besides the command's own: 1 timed out (or failed), 2 the queue shut down, 4 unknown.
inline constexpr std::uint32_t KZ_STREAM_RESULT_DONE = 0;
inline constexpr std::uint32_t KZ_STREAM_RESULT_FAILED = 1;
inline constexpr std::uint32_t KZ_STREAM_RESULT_SHUT_DOWN = 2;
inline constexpr std::uint32_t KZ_STREAM_RESULT_UNKNOWN = 4;

struct KzStreamCommand : public KzPoolObject {
    KzStreamCommand* next = nullptr;
    std::uint32_t kind = 0;
    std::uint32_t result = 0;
    KEVENT event;
    bool waited = false;     // a poster waits on `event`
    bool abandoned = false;  // the poster gave up: the thread frees the record
    bool taken = false;      // the thread took it off the queue
    bool done = false;
    bool queued = false;
    bool prepared = false;  // the engine's own record: never freed by the queue
};

class KzStreamCommandQueue {
  public:
    KzStreamCommandQueue();
    ~KzStreamCommandQueue();
    KzStreamCommandQueue(const KzStreamCommandQueue&) = delete;
    KzStreamCommandQueue& operator=(const KzStreamCommandQueue&) = delete;

    // Queues a record (shutdown at the head). False when the queue is closed.
    bool Push(KzStreamCommand* command, bool atHead);
    // Takes the head record and marks it taken; null when empty.
    KzStreamCommand* Take();
    // A poster that timed out: removes its record when not taken (true: the poster frees it),
    // else marks it abandoned (the thread frees it) unless it is already done.
    enum class GiveUp { Removed, Abandoned, AlreadyDone };
    GiveUp GiveUpOn(KzStreamCommand* command);
    // The thread's end of a record: signals its poster or frees it.
    void Complete(KzStreamCommand* command, std::uint32_t result);
    // Every queued recover record becomes a stop.
    void TurnRecoversIntoStops();
    // Closes the queue (later posts fail) and completes every queued record with `result`.
    void CloseAndDrain(std::uint32_t result);
    // Completes every queued record with `result` without closing.
    void Drain(std::uint32_t result);
    // Both read under the queue's spin lock (PASSIVE_LEVEL or APC_LEVEL callers).
    bool Closed();
    bool Empty();
    PKEVENT NotEmptyEvent() { return &notEmpty_; }
    // The queue's spin lock, which also guards the engine's shutdown flags.
    KIRQL Lock() { return KeAcquireSpinLockRaiseToDpc(&lock_); }
    void Unlock(KIRQL old) { KeReleaseSpinLock(&lock_, old); }

  private:
    void CompleteLocked(KzStreamCommand* command, std::uint32_t result, KzStreamCommand** toFree);

    KSPIN_LOCK lock_ = 0;
    KEVENT notEmpty_;
    // Guarded by lock_.
    KzStreamCommand* head_ = nullptr;
    KzStreamCommand* tail_ = nullptr;
    std::uint32_t pending_ = 0;
    bool closed_ = false;
};

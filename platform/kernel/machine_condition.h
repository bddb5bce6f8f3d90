// KzMachineCondition and KzMachineMutex: a condition variable and a lock for
// the stand-in's and the simulated machine's own bookkeeping (the USB host's
// schedule, the work queues, the stream class) whose waits take part in
// virtual time (scheduler.h). A thread blocked in one counts as waiting, and a
// time-out is a deadline on the one clock.
#pragma once

#include <mutex>
#include <vector>

#include "platform/kernel/nt_types.h"

struct KzParticipant;

// Whether the clock has reached `deadline` (LLONG_MAX never).
bool KzMachineConditionDeadlinePassed(LONGLONG deadline);

class KzMachineCondition {
  public:
    KzMachineCondition() = default;
    KzMachineCondition(const KzMachineCondition&) = delete;
    KzMachineCondition& operator=(const KzMachineCondition&) = delete;

    // The caller holds `lock`, the mutex that guards the condition's state and
    // that notifiers hold too. Blocks until notified or until the clock reaches
    // `deadline` (LLONG_MAX: none); `what` names the wait in a deadlock report.
    void Wait(std::unique_lock<std::mutex>& lock, LONGLONG deadline, const char* what);
    // Waits until `ready()` holds; false when the deadline came first.
    template <typename Ready>
    bool WaitUntil(std::unique_lock<std::mutex>& lock, LONGLONG deadline, const char* what,
                   Ready ready);
    // Call with the lock held: every thread waiting now wakes and re-checks.
    void NotifyAll();

  private:
    std::vector<KzParticipant*> waiters_;  // under the caller's lock
};

// A plain lock (BasicLockable) that may be held across a wait of the stand-in:
// a thread waiting for it counts as waiting, not as running.
class KzMachineMutex {
  public:
    explicit KzMachineMutex(const char* what = "a lock of the stand-in") : what_(what) {}
    KzMachineMutex(const KzMachineMutex&) = delete;
    KzMachineMutex& operator=(const KzMachineMutex&) = delete;

    void lock();
    void unlock();

  private:
    const char* what_;
    std::mutex state_;
    KzMachineCondition free_;
    bool held_ = false;
};

template <typename Ready>
bool KzMachineCondition::WaitUntil(std::unique_lock<std::mutex>& lock, LONGLONG deadline,
                                   const char* what, Ready ready) {
    while (!ready()) {
        if (KzMachineConditionDeadlinePassed(deadline)) {
            return ready();
        }
        Wait(lock, deadline, what);
    }
    return true;
}

// Conditions and locks whose waits take part in virtual time.
#include "platform/kernel/machine_condition.h"

#include <algorithm>
#include <climits>

#include "platform/kernel/clock.h"
#include "platform/kernel/scheduler.h"

bool KzMachineConditionDeadlinePassed(LONGLONG deadline) {
    // LLONG_MAX short-circuits, so a wait without a deadline never reads the clock.
    return deadline != LLONG_MAX && KzClockNow() >= deadline;
}

void KzMachineCondition::Wait(std::unique_lock<std::mutex>& lock, LONGLONG deadline,
                              const char* what) {
    KzParticipant* self = KzSchedulerSelf();
    // Listed before blocking, under the caller's lock, so a NotifyAll that holds the same lock
    // finds this waiter.
    waiters_.push_back(self);
    KzSchedulerBlock(lock, deadline, what, this);
    // Still listed after a time-out or a wake of the scheduler's own.
    auto it = std::find(waiters_.begin(), waiters_.end(), self);
    if (it != waiters_.end()) {
        waiters_.erase(it);
    }
}

void KzMachineCondition::NotifyAll() {
    for (KzParticipant* waiter : waiters_) {
        KzSchedulerWake(waiter);
    }
    // Cleared after the wakes; a woken waiter that waits again lists itself afresh.
    waiters_.clear();
}

void KzMachineMutex::lock() {
    std::unique_lock<std::mutex> guard(state_);
    // A loop, because another thread can take the lock between the wake and the re-check.
    while (held_) {
        free_.Wait(guard, LLONG_MAX, what_);
    }
    held_ = true;
}

void KzMachineMutex::unlock() {
    std::lock_guard<std::mutex> guard(state_);
    // Cleared under state_ before the wakes, so each woken waiter sees the lock free.
    held_ = false;
    free_.NotifyAll();
}

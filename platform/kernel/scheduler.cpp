// The scheduler: one lock over the participants' run states. `runnable`
// counts the participants that are not blocked; the thread that brings it to
// 0 under virtual time moves the clock and wakes what is due.
//
// A thread is woken through its own signal (a count with its own lock and
// condition variable), and only after the waker has let go of the scheduler's
// lock: a thread woken while the waker still held that lock would block on it
// at once and be woken a second time, two host context switches for every
// hand-off of the turn. Records are never freed but kept for reuse, so a
// signal sent after the scheduler's lock is released never reaches freed
// memory; a late signal to a reused record is a spurious wake, and every wait
// re-checks its state.
#include "platform/kernel/scheduler.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/verifier.h"

struct KzParticipant {
    std::string name;
    bool counted = true;  // false: a thread that does not take part (real time only)
    bool blocked = false;
    bool anyStep = false;
    LONGLONG deadline = LLONG_MAX;
    const char* what = nullptr;
    const void* object = nullptr;
    // Raised by a waker after it let go of the scheduler's lock.
    std::mutex signalLock;
    std::condition_variable signalled;
    std::atomic<std::uint64_t> signals{0};
};

namespace {

// Under virtual time one participant runs at a time: the one holding the turn.
// It keeps the turn until it blocks (or ends); the turn then goes to the
// participant that became runnable first. With every thread of the machine in
// one deterministic order, a run does the same thing however busy the host is.
struct SchedulerState {
    std::mutex lock;
    std::vector<KzParticipant*> all;    // counted and uncounted records, in creation order
    long runnable = 0;                  // counted participants not blocked
    std::deque<KzParticipant*> ready;   // runnable, waiting for the turn (virtual time)
    KzParticipant* turn = nullptr;      // the one that runs (virtual time)
    std::vector<KzParticipant*> spare;  // retired records, kept for reuse
};

SchedulerState& Scheduler() {
    // Never destroyed: threads may still wait while static objects go away.
    static SchedulerState* state = new SchedulerState;
    return *state;
}

thread_local KzParticipant* t_self = nullptr;

void Signal(KzParticipant* p) {
    {
        std::lock_guard<std::mutex> guard(p->signalLock);
        p->signals.fetch_add(1, std::memory_order_relaxed);
    }
    p->signalled.notify_one();
}

// Threads this thread woke while it held the scheduler's lock; signalled once
// it has let go of it. Plain data, so that it stays usable while the process's
// static objects go away.
struct PendingSignals {
    KzParticipant* list[64];
    int count;
};
thread_local PendingSignals t_toSignal{};

// Called with the scheduler's lock held.
void SignalLater(KzParticipant* p) {
    // A thread that runs this code is not asleep; it re-checks its own state
    // before it sleeps.
    if (p == t_self) {
        return;
    }
    if (t_toSignal.count == static_cast<int>(std::size(t_toSignal.list))) {
        Signal(p);  // rare (a wake of every thread): at once, under the lock
        return;
    }
    t_toSignal.list[t_toSignal.count++] = p;
}

// Called without the scheduler's lock.
void SendSignals() {
    while (t_toSignal.count > 0) {
        Signal(t_toSignal.list[--t_toSignal.count]);
    }
}

// The scheduler's lock; signals what it woke once it is let go.
class SchedulerGuard {
  public:
    explicit SchedulerGuard(std::mutex& lock) : guard_(lock) {}
    ~SchedulerGuard() {
        if (guard_.owns_lock()) {
            guard_.unlock();
        }
        SendSignals();
    }
    SchedulerGuard(const SchedulerGuard&) = delete;
    SchedulerGuard& operator=(const SchedulerGuard&) = delete;
    std::unique_lock<std::mutex>& Lock() { return guard_; }

  private:
    std::unique_lock<std::mutex> guard_;
};

KzParticipant* NewRecordLocked(SchedulerState& s) {
    if (s.spare.empty()) {
        return new KzParticipant;
    }
    KzParticipant* p = s.spare.back();
    s.spare.pop_back();
    p->counted = true;
    p->blocked = false;
    p->anyStep = false;
    p->deadline = LLONG_MAX;
    p->what = nullptr;
    p->object = nullptr;
    return p;
}

// Sleeps (without the scheduler's lock, `guard`) until the thread is
// signalled or the host's clock reaches `until`; the caller re-checks its
// state under the lock afterwards.
void SleepLocked(KzParticipant* self, std::unique_lock<std::mutex>& guard,
                 const std::chrono::steady_clock::time_point* until) {
    const std::uint64_t seen = self->signals.load(std::memory_order_relaxed);
    guard.unlock();
    SendSignals();
    {
        std::unique_lock<std::mutex> own(self->signalLock);
        const auto raised = [&] { return self->signals.load(std::memory_order_relaxed) != seen; };
        if (until == nullptr) {
            self->signalled.wait(own, raised);
        } else {
            self->signalled.wait_until(own, *until, raised);
        }
    }
    guard.lock();
}

// The record of a thread that does not take part; removed when the thread ends.
struct UncountedRecord {
    KzParticipant* record = nullptr;
    ~UncountedRecord() {
        if (record == nullptr) {
            return;
        }
        SchedulerState& s = Scheduler();
        std::lock_guard<std::mutex> guard(s.lock);
        std::erase(s.all, record);
        s.spare.push_back(record);
    }
};
thread_local UncountedRecord t_uncounted;

bool IsVirtual() {
    return KzClockGetMode() == KzClockMode::Virtual;
}

void GiveTurnLocked(SchedulerState& s);

void WakeLocked(SchedulerState& s, KzParticipant* p) {
    if (!p->blocked) {
        return;
    }
    p->blocked = false;
    if (p->counted) {
        ++s.runnable;
        if (IsVirtual()) {
            s.ready.push_back(p);
            GiveTurnLocked(s);
            return;
        }
    }
    SignalLater(p);
}

[[noreturn]] void ReportDeadlock(SchedulerState& s) {
    std::string text =
        "the simulated machine is deadlocked: every thread waits and no wait has a time-out";
    for (const KzParticipant* p : s.all) {
        if (!p->counted) {
            continue;
        }
        char line[96];
        std::snprintf(line, sizeof line, " (object %p)", p->object);
        text += "\n    " + p->name + ": " + (p->what != nullptr ? p->what : "a wait") +
                (p->object != nullptr ? line : "");
    }
    KzBugCheckText(DRIVER_VERIFIER_DETECTED_VIOLATION, text);
}

// No participant can run: time jumps to the earliest deadline and the waits
// due then (and those that follow every step) become runnable, in the order
// the participants were created.
void AdvanceLocked(SchedulerState& s) {
    LONGLONG earliest = LLONG_MAX;
    for (const KzParticipant* p : s.all) {
        if (p->counted && p->blocked && p->deadline < earliest) {
            earliest = p->deadline;
        }
    }
    if (earliest == LLONG_MAX) {
        ReportDeadlock(s);
    }
    KzClockAdvanceVirtual(earliest);
    const LONGLONG now = KzClockNow();
    for (KzParticipant* p : s.all) {
        if (p->blocked && (p->deadline <= now || p->anyStep)) {
            WakeLocked(s, p);
        }
    }
}

bool AnyBlockedLocked(const SchedulerState& s) {
    for (const KzParticipant* p : s.all) {
        if (p->counted && p->blocked) {
            return true;
        }
    }
    return false;
}

// Nobody holds the turn: it goes to the first runnable participant; with none,
// time moves on (virtual time only).
void GiveTurnLocked(SchedulerState& s) {
    if (s.turn != nullptr || !IsVirtual()) {
        return;
    }
    if (s.ready.empty()) {
        if (s.runnable != 0 || !AnyBlockedLocked(s)) {
            return;  // threads still running freely (after a mode change), or none at all
        }
        AdvanceLocked(s);  // makes the due participants ready and comes back here
        return;
    }
    s.turn = s.ready.front();
    s.ready.pop_front();
    SignalLater(s.turn);
}

// The calling participant lets go of the turn.
void ReleaseTurnLocked(SchedulerState& s, KzParticipant* self) {
    if (s.turn == self) {
        s.turn = nullptr;
    }
    GiveTurnLocked(s);
}

// The process's main thread drives the machine: it takes part from the start.
struct MainThreadRegistration {
    MainThreadRegistration() { KzSchedulerAdopt(KzSchedulerAddParticipant("main thread")); }
};
MainThreadRegistration g_mainThread;

}  // namespace

KzParticipant* KzSchedulerAddParticipant(std::string name) {
    SchedulerState& s = Scheduler();
    SchedulerGuard guard(s.lock);
    KzParticipant* p = NewRecordLocked(s);
    p->name = std::move(name);
    s.all.push_back(p);
    ++s.runnable;
    if (IsVirtual()) {
        s.ready.push_back(p);  // runs once it has the turn
        GiveTurnLocked(s);
    }
    return p;
}

void KzSchedulerAdopt(KzParticipant* participant) {
    t_self = participant;
    SchedulerState& s = Scheduler();
    SchedulerGuard guard(s.lock);
    while (IsVirtual() && s.turn != participant) {
        SleepLocked(participant, guard.Lock(), nullptr);
    }
}

void KzSchedulerRetire(KzParticipant* participant) {
    SchedulerState& s = Scheduler();
    SchedulerGuard guard(s.lock);
    if (t_self == participant) {
        t_self = nullptr;
    }
    std::erase(s.all, participant);
    std::erase(s.ready, participant);
    if (!participant->blocked) {
        --s.runnable;
    }
    if (s.turn == participant) {
        s.turn = nullptr;
    }
    s.spare.push_back(participant);
    GiveTurnLocked(s);
}

bool KzSchedulerIsParticipant() {
    return t_self != nullptr;
}

KzParticipant* KzSchedulerSelf() {
    if (t_self != nullptr) {
        return t_self;
    }
    if (t_uncounted.record == nullptr) {
        SchedulerState& s = Scheduler();
        std::lock_guard<std::mutex> guard(s.lock);
        KzParticipant* p = NewRecordLocked(s);
        p->name = "a thread outside the machine";
        p->counted = false;
        s.all.push_back(p);
        t_uncounted.record = p;
    }
    return t_uncounted.record;
}

void KzSchedulerBlock(std::unique_lock<std::mutex>& held, LONGLONG deadline, const char* what,
                      const void* object, bool anyStep) {
    KzParticipant* self = KzSchedulerSelf();
    SchedulerState& s = Scheduler();
    SchedulerGuard lock(s.lock);
    std::unique_lock<std::mutex>& guard = lock.Lock();
    if (deadline <= KzClockNow() && !anyStep) {
        return;
    }
    if (IsVirtual() && !self->counted) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                   "%s from a thread that does not take part in the simulated machine's time: "
                   "start it with KzMachineThread (or run the machine in real time)",
                   what);
    }
    self->blocked = true;
    self->deadline = deadline;
    self->what = what;
    self->object = object;
    self->anyStep = anyStep;
    if (self->counted) {
        --s.runnable;
    }
    held.unlock();
    ReleaseTurnLocked(s, self);
    for (;;) {
        const bool virtualTime = IsVirtual();
        if (!self->blocked && (!virtualTime || !self->counted || s.turn == self)) {
            break;
        }
        if (self->blocked && !virtualTime && deadline != LLONG_MAX) {
            if (KzClockNow() >= deadline) {
                WakeLocked(s, self);
            } else {
                const auto until = KzClockRealDeadline(deadline);
                SleepLocked(self, guard, &until);
            }
            continue;
        }
        SleepLocked(self, guard, nullptr);
    }
    self->anyStep = false;
    guard.unlock();
    SendSignals();
    held.lock();
}

void KzSchedulerWake(KzParticipant* participant) {
    SchedulerState& s = Scheduler();
    SchedulerGuard guard(s.lock);
    WakeLocked(s, participant);
}

void KzSchedulerWakeAll() {
    SchedulerState& s = Scheduler();
    SchedulerGuard guard(s.lock);
    if (!IsVirtual()) {
        // Real time: everyone runs; nobody waits for a turn.
        s.turn = nullptr;
        for (KzParticipant* p : s.ready) {
            SignalLater(p);
        }
        s.ready.clear();
    } else if (s.turn == nullptr && t_self != nullptr && !t_self->blocked) {
        s.turn = t_self;  // back to virtual time: the caller runs on with the turn
    }
    for (KzParticipant* p : s.all) {
        WakeLocked(s, p);
    }
}

// The scheduler: one lock over the participants' run states. `runnable`
// counts the participants that are not blocked; the thread that brings it to
// 0 under virtual time moves the clock and wakes what is due.
#include "platform/kernel/scheduler.h"

#include <climits>
#include <condition_variable>
#include <cstdio>
#include <deque>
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
    std::condition_variable wake;
};

namespace {

// Under virtual time one participant runs at a time: the one holding the turn.
// It keeps the turn until it blocks (or ends); the turn then goes to the
// participant that became runnable first. With every thread of the machine in
// one deterministic order, a run does the same thing however busy the host is.
struct SchedulerState {
    std::mutex lock;
    std::vector<KzParticipant*> all;   // counted and uncounted records, in creation order
    long runnable = 0;                 // counted participants not blocked
    std::deque<KzParticipant*> ready;  // runnable, waiting for the turn (virtual time)
    KzParticipant* turn = nullptr;     // the one that runs (virtual time)
};

SchedulerState& Scheduler() {
    // Never destroyed: threads may still wait while static objects go away.
    static SchedulerState* state = new SchedulerState;
    return *state;
}

thread_local KzParticipant* t_self = nullptr;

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
        delete record;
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
    p->wake.notify_one();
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
    s.turn->wake.notify_one();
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
    auto* p = new KzParticipant;
    p->name = std::move(name);
    SchedulerState& s = Scheduler();
    std::lock_guard<std::mutex> guard(s.lock);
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
    std::unique_lock<std::mutex> guard(s.lock);
    while (IsVirtual() && s.turn != participant) {
        participant->wake.wait(guard);
    }
}

void KzSchedulerRetire(KzParticipant* participant) {
    SchedulerState& s = Scheduler();
    std::lock_guard<std::mutex> guard(s.lock);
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
    delete participant;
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
        auto* p = new KzParticipant;
        p->name = "a thread outside the machine";
        p->counted = false;
        SchedulerState& s = Scheduler();
        std::lock_guard<std::mutex> guard(s.lock);
        s.all.push_back(p);
        t_uncounted.record = p;
    }
    return t_uncounted.record;
}

void KzSchedulerBlock(std::unique_lock<std::mutex>& held, LONGLONG deadline, const char* what,
                      const void* object, bool anyStep) {
    KzParticipant* self = KzSchedulerSelf();
    SchedulerState& s = Scheduler();
    std::unique_lock<std::mutex> guard(s.lock);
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
                self->wake.wait_until(guard, KzClockRealDeadline(deadline));
            }
            continue;
        }
        self->wake.wait(guard);
    }
    self->anyStep = false;
    guard.unlock();
    held.lock();
}

void KzSchedulerWake(KzParticipant* participant) {
    SchedulerState& s = Scheduler();
    std::lock_guard<std::mutex> guard(s.lock);
    WakeLocked(s, participant);
}

void KzSchedulerWakeAll() {
    SchedulerState& s = Scheduler();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!IsVirtual()) {
        // Real time: everyone runs; nobody waits for a turn.
        s.turn = nullptr;
        for (KzParticipant* p : s.ready) {
            p->wake.notify_one();
        }
        s.ready.clear();
    } else if (s.turn == nullptr && t_self != nullptr && !t_self->blocked) {
        s.turn = t_self;  // back to virtual time: the caller runs on with the turn
    }
    for (KzParticipant* p : s.all) {
        WakeLocked(s, p);
    }
}

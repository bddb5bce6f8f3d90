// The scheduler: one lock over the participants' run states. `runnable`
// counts the participants that are not blocked; the thread that brings it to
// 0 under virtual time moves the clock and wakes what is due.
#include "platform/kernel/scheduler.h"

#include <climits>
#include <condition_variable>
#include <cstdio>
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

struct SchedulerState {
    std::mutex lock;
    std::vector<KzParticipant*> all;  // counted and uncounted records
    long runnable = 0;                // counted participants not blocked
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

void WakeLocked(SchedulerState& s, KzParticipant* p) {
    if (!p->blocked) {
        return;
    }
    p->blocked = false;
    if (p->counted) {
        ++s.runnable;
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
// due then (and those that follow every step) are woken.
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

bool IsVirtual() {
    return KzClockGetMode() == KzClockMode::Virtual;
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
    return p;
}

void KzSchedulerAdopt(KzParticipant* participant) {
    t_self = participant;
}

void KzSchedulerRetire(KzParticipant* participant) {
    SchedulerState& s = Scheduler();
    std::lock_guard<std::mutex> guard(s.lock);
    if (t_self == participant) {
        t_self = nullptr;
    }
    std::erase(s.all, participant);
    if (!participant->blocked) {
        --s.runnable;
    }
    delete participant;
    bool anyBlocked = false;
    for (const KzParticipant* p : s.all) {
        anyBlocked = anyBlocked || (p->counted && p->blocked);
    }
    if (s.runnable == 0 && anyBlocked && IsVirtual()) {
        AdvanceLocked(s);
    }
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
    const bool virtualTime = IsVirtual();
    if (deadline <= KzClockNow() && !anyStep) {
        return;
    }
    if (virtualTime && !self->counted) {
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
    if (virtualTime && s.runnable == 0) {
        AdvanceLocked(s);
    }
    while (self->blocked) {
        if (virtualTime || deadline == LLONG_MAX) {
            self->wake.wait(guard);
        } else if (KzClockNow() >= deadline) {
            WakeLocked(s, self);
        } else {
            self->wake.wait_until(guard, KzClockRealDeadline(deadline));
        }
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
    for (KzParticipant* p : s.all) {
        WakeLocked(s, p);
    }
}

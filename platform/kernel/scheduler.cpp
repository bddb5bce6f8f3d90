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
//
// Fibers (the participants on the machine's host thread) share one signal, the
// host thread's: whichever of them sleeps there wakes, finds who holds the
// turn and switches to it when it is one of them.
#include "platform/kernel/scheduler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/fiber.h"
#include "platform/kernel/fiber_local.h"
#include "platform/kernel/host_thread_reaper.h"
#include "platform/kernel/verifier.h"

namespace {

// What a host thread sleeps on; raised by a waker after it let go of the
// scheduler's lock.
struct Sleeper {
    std::mutex lock;
    std::condition_variable signalled;
    std::atomic<std::uint64_t> signals{0};
};

}  // namespace

struct KzParticipant {
    std::string name;
    bool counted = true;  // false: a thread that does not take part (real time only)
    bool blocked = false;
    bool anyStep = false;
    LONGLONG deadline = LLONG_MAX;
    const char* what = nullptr;
    const void* object = nullptr;
    KzFiber* fiber = nullptr;  // set when it runs on the machine's host thread
    Sleeper own;
    Sleeper* sleeper = &own;  // the host thread's for a fiber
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

// The machine's host thread: its fibers sleep on its one signal. Never destroyed.
Sleeper& HostSleeper() {
    static Sleeper* sleeper = new Sleeper;
    return *sleeper;
}
std::atomic<std::thread::id> g_fiberHost{};
KzFiber* g_hostRoot = nullptr;  // the root context of the machine's host thread

bool FibersWanted() {
    static const bool wanted = [] {
        const char* value = std::getenv("KZ_FIBERS");
        return value == nullptr || std::string(value) != "0";
    }();
    return wanted;
}

bool OnFiberHost() {
    return std::this_thread::get_id() == g_fiberHost.load(std::memory_order_relaxed);
}

// The calling thread's participant: a fiber's in its record (fibers share the
// host thread), a host thread's in t_hostSelf. Both plain pointers, still
// there while the thread's other thread-local objects go away at its end.
thread_local KzParticipant* t_hostSelf = nullptr;
// The signal this host thread sleeps on while it takes part (never signalled
// by the thread itself: it re-checks its state before it sleeps).
thread_local Sleeper* t_sleeper = nullptr;

struct FiberRecord {
    KzParticipant* participant = nullptr;
};

// The participant a fiber runs as.
KzFiberLocal<FiberRecord> g_fiberSelf;

KzParticipant* Self() {
    KzFiber* fiber = KzFiberCurrent();
    if (fiber != nullptr && fiber != g_hostRoot) {
        return g_fiberSelf->participant;
    }
    return t_hostSelf;
}

void SetSelf(KzParticipant* p) {
    KzFiber* fiber = KzFiberCurrent();
    if (fiber != nullptr && fiber != g_hostRoot) {
        g_fiberSelf->participant = p;
    } else {
        t_hostSelf = p;
    }
}

void Signal(Sleeper* sleeper) {
    {
        std::lock_guard<std::mutex> guard(sleeper->lock);
        sleeper->signals.fetch_add(1, std::memory_order_relaxed);
    }
    sleeper->signalled.notify_one();
}

// Threads this thread woke while it held the scheduler's lock; signalled once
// it has let go of it. Plain data, so that it stays usable while the process's
// static objects go away.
struct PendingSignals {
    Sleeper* list[64];
    int count;
};
thread_local PendingSignals t_toSignal{};

// Called with the scheduler's lock held.
void SignalLater(KzParticipant* p) {
    // A thread that runs this code is not asleep; it re-checks its own state
    // before it sleeps.
    if (p->sleeper == t_sleeper) {
        return;
    }
    for (int i = 0; i < t_toSignal.count; ++i) {
        if (t_toSignal.list[i] == p->sleeper) {
            return;  // fibers of one host thread share its signal
        }
    }
    if (t_toSignal.count == static_cast<int>(std::size(t_toSignal.list))) {
        Signal(p->sleeper);  // rare (a wake of every thread): at once, under the lock
        return;
    }
    t_toSignal.list[t_toSignal.count++] = p->sleeper;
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
    p->fiber = nullptr;
    p->sleeper = &p->own;
    return p;
}

bool InVirtualTime() {
    return KzClockGetMode() == KzClockMode::Virtual;
}

// Sleeps (without the scheduler's lock, `guard`) until the thread is
// signalled or the host's clock reaches `until`; the caller re-checks its
// state under the lock afterwards. A fiber instead switches to the fiber that
// holds the turn, and sleeps on its host thread's signal only when a thread
// of another host holds it.
void SleepLocked(SchedulerState& s, KzParticipant* self, std::unique_lock<std::mutex>& guard,
                 const std::chrono::steady_clock::time_point* until) {
    if (self->fiber != nullptr && s.turn != nullptr && s.turn != self && s.turn->fiber != nullptr &&
        InVirtualTime()) {
        KzFiber* next = s.turn->fiber;
        guard.unlock();
        SendSignals();
        KzFiberSwitchTo(next);
        guard.lock();
        return;
    }
    Sleeper* sleeper = self->sleeper;
    const std::uint64_t seen = sleeper->signals.load(std::memory_order_relaxed);
    guard.unlock();
    SendSignals();
    {
        std::unique_lock<std::mutex> own(sleeper->lock);
        const auto raised = [&] {
            return sleeper->signals.load(std::memory_order_relaxed) != seen;
        };
        if (until == nullptr) {
            sleeper->signalled.wait(own, raised);
        } else {
            sleeper->signalled.wait_until(own, *until, raised);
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

void GiveTurnLocked(SchedulerState& s);

void WakeLocked(SchedulerState& s, KzParticipant* p) {
    if (!p->blocked) {
        return;
    }
    p->blocked = false;
    if (p->counted) {
        ++s.runnable;
        if (InVirtualTime()) {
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
// the participants were created. With none blocked either (threads still
// running freely after a mode change, or none at all) nothing moves.
void AdvanceLocked(SchedulerState& s) {
    LONGLONG earliest = LLONG_MAX;
    bool anyBlocked = false;
    for (const KzParticipant* p : s.all) {
        if (p->counted && p->blocked) {
            anyBlocked = true;
            earliest = std::min(earliest, p->deadline);
        }
    }
    if (!anyBlocked) {
        return;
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

// Nobody holds the turn: it goes to the first runnable participant; with none,
// time moves on (virtual time only).
void GiveTurnLocked(SchedulerState& s) {
    if (s.turn != nullptr || !InVirtualTime()) {
        return;
    }
    if (s.ready.empty()) {
        if (s.runnable == 0) {
            AdvanceLocked(s);  // makes the due participants ready and comes back here
        }
        return;  // or threads still running freely (after a mode change)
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

// A fiber whose body has returned goes on with the fiber that holds the
// turn, or with the host thread's root context, which sleeps until one of its
// fibers gets it.
KzFiber* FiberAfterEnd(KzFiber* ending) {
    SchedulerState& s = Scheduler();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.turn != nullptr && s.turn->fiber != nullptr && s.turn->fiber != ending) {
        return s.turn->fiber;
    }
    return g_hostRoot;
}

// The process's main thread drives the machine: it takes part from the start,
// and its host thread runs the fibers.
struct MainThreadRegistration {
    MainThreadRegistration() {
        g_fiberHost.store(std::this_thread::get_id());
        KzFiberSetEndHandler(&FiberAfterEnd);
        g_hostRoot = KzFiberRoot();
        KzParticipant* main = KzSchedulerAddParticipant("main thread");
        main->fiber = g_hostRoot;
        main->sleeper = &HostSleeper();
        KzSchedulerAdopt(main);
    }
};
MainThreadRegistration g_mainThread;

std::mutex g_hooksLock;
std::vector<void (*)()> g_stopIdleHooks;

}  // namespace

KzParticipant* KzSchedulerAddParticipant(std::string_view name) {
    SchedulerState& s = Scheduler();
    SchedulerGuard guard(s.lock);
    KzParticipant* p = NewRecordLocked(s);
    p->name.assign(name);
    s.all.push_back(p);
    ++s.runnable;
    if (InVirtualTime()) {
        s.ready.push_back(p);  // runs once it has the turn
        GiveTurnLocked(s);
    }
    return p;
}

void KzSchedulerAdopt(KzParticipant* participant) {
    SetSelf(participant);
    SchedulerState& s = Scheduler();
    SchedulerGuard guard(s.lock);
    if (participant->fiber == nullptr || participant->fiber == g_hostRoot) {
        t_sleeper = participant->sleeper;
    }
    if (InVirtualTime() && s.turn != participant &&
        std::find(s.ready.begin(), s.ready.end(), participant) == s.ready.end()) {
        // Started in real time, but the clock went back to virtual time before the thread's
        // first step: it queues for the turn like any runnable participant.
        s.ready.push_back(participant);
        GiveTurnLocked(s);
    }
    while (InVirtualTime() && s.turn != participant) {
        SleepLocked(s, participant, guard.Lock(), nullptr);
    }
}

void KzSchedulerRetire(KzParticipant* participant) {
    SchedulerState& s = Scheduler();
    SchedulerGuard guard(s.lock);
    if (Self() == participant) {
        SetSelf(nullptr);
        if (participant->fiber == nullptr) {
            t_sleeper = nullptr;  // the record (and its signal) may serve another thread next
        }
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
    return Self() != nullptr;
}

KzParticipant* KzSchedulerSelf() {
    if (KzParticipant* self = Self()) {
        return self;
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
    if (InVirtualTime() && !self->counted) {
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
        const bool virtualTime = InVirtualTime();
        if (!self->blocked && (!virtualTime || !self->counted || s.turn == self)) {
            break;
        }
        if (self->blocked && !virtualTime && deadline != LLONG_MAX) {
            if (KzClockNow() >= deadline) {
                WakeLocked(s, self);
            } else {
                const auto until = KzClockRealDeadline(deadline);
                SleepLocked(s, self, guard, &until);
            }
            continue;
        }
        SleepLocked(s, self, guard, nullptr);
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
    if (!InVirtualTime()) {
        // Real time: everyone runs; nobody waits for a turn.
        s.turn = nullptr;
        for (KzParticipant* p : s.ready) {
            SignalLater(p);
        }
        s.ready.clear();
    } else if (KzParticipant* self = Self();
               s.turn == nullptr && self != nullptr && !self->blocked) {
        s.turn = self;  // back to virtual time: the caller runs on with the turn
    }
    for (KzParticipant* p : s.all) {
        WakeLocked(s, p);
    }
}

// --- where participants run --------------------------------------------------

struct KzParticipantThread::FiberEnd {
    std::uint64_t id = 0;
    std::mutex lock;
    std::condition_variable endedSignal;
    bool ended = false;
    // The thread's body, and the fiber's own hold on this record until the body has run: the
    // fiber's function is a pointer to the record alone, which it keeps in place, where a capture
    // of the body and of a shared pointer was an allocation of its own for every thread.
    std::function<void()> body;
    std::shared_ptr<FiberEnd> heldByFiber;
};

bool KzSchedulerStartsFibers() {
    return FibersWanted() && InVirtualTime() && OnFiberHost();
}

KzParticipantThread::~KzParticipantThread() {
    if (Joinable()) {
        std::terminate();  // as a std::thread neither joined nor detached
    }
}

KzParticipantThread& KzParticipantThread::operator=(KzParticipantThread&& other) noexcept {
    if (Joinable()) {
        std::terminate();
    }
    thread_ = std::move(other.thread_);
    fiber_ = std::move(other.fiber_);
    return *this;
}

void KzParticipantThread::Start(KzParticipant* participant, std::function<void()> body) {
    if (!KzSchedulerStartsFibers()) {
        thread_ = std::thread(std::move(body));
        return;
    }
    auto end = std::make_shared<FiberEnd>();
    end->body = std::move(body);
    KzFiber* fiber = KzFiberCreate([record = end.get()] {
        const std::shared_ptr<FiberEnd> end = std::move(record->heldByFiber);
        end->body();
        {
            std::lock_guard<std::mutex> guard(end->lock);
            end->ended = true;
        }
        end->endedSignal.notify_all();
        end->body = nullptr;
    });
    end->id = KzFiberId(fiber);
    end->heldByFiber = end;  // the fiber has not run yet: it runs once it holds the turn
    {
        // It runs once a fiber of this host thread finds it holds the turn.
        SchedulerState& s = Scheduler();
        std::lock_guard<std::mutex> guard(s.lock);
        participant->fiber = fiber;
        participant->sleeper = &HostSleeper();
    }
    fiber_ = std::move(end);
}

bool KzParticipantThread::IsCurrent() const {
    if (fiber_ != nullptr) {
        KzFiber* current = KzFiberCurrent();
        return current != nullptr && KzFiberId(current) == fiber_->id;
    }
    return thread_.joinable() && thread_.get_id() == std::this_thread::get_id();
}

void KzParticipantThread::Join() {
    if (fiber_ == nullptr) {
        if (thread_.joinable()) {
            thread_.join();
        }
        return;
    }
    std::unique_lock<std::mutex> guard(fiber_->lock);
    if (!fiber_->ended) {
        if (IsCurrent() || OnFiberHost()) {
            KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                       "joining a simulated thread that has not ended from the host thread it "
                       "runs on: wait for its end in the stand-in first");
        }
        fiber_->endedSignal.wait(guard, [this] { return fiber_->ended; });
    }
    guard.unlock();
    fiber_.reset();
}

void KzParticipantThread::ReapLater() {
    if (fiber_ != nullptr) {
        fiber_.reset();  // a fiber's stack is freed by the next fiber that runs
        return;
    }
    KzReapHostThreadLater(std::move(thread_));
}

void KzSchedulerAddStopIdleHook(void (*stopIdle)()) {
    std::lock_guard<std::mutex> guard(g_hooksLock);
    g_stopIdleHooks.push_back(stopIdle);
}

namespace {

void RunStopIdleHooks() {
    std::vector<void (*)()> hooks;
    {
        std::lock_guard<std::mutex> guard(g_hooksLock);
        hooks = g_stopIdleHooks;
    }
    for (void (*stopIdle)() : hooks) {
        stopIdle();
    }
}

}  // namespace

void KzSchedulerLeavingRealTime() {
    if (KzSchedulerIsParticipant()) {
        RunStopIdleHooks();
    }
}

void KzSchedulerLeavingVirtualTime() {
    if (KzFibersAlive() == 0) {
        return;
    }
    if (KzSchedulerIsParticipant() && OnFiberHost()) {
        RunStopIdleHooks();
    }
    if (KzFibersAlive() == 0) {
        return;
    }
    std::string names;
    {
        SchedulerState& s = Scheduler();
        std::lock_guard<std::mutex> guard(s.lock);
        for (const KzParticipant* p : s.all) {
            if (p->fiber != nullptr && p->fiber != g_hostRoot) {
                names += "\n    " + p->name;
            }
        }
    }
    KzBugCheckText(DRIVER_VERIFIER_DETECTED_VIOLATION,
                   "the clock is to leave virtual time while threads of the machine run as fibers "
                   "of one host thread, which cannot run at once: switch to real time before "
                   "starting the machine's threads" +
                       names);
}

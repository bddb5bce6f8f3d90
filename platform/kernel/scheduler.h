// The scheduler behind virtual time (clock.h): it knows every thread that
// takes part in the simulated machine and whether it runs or is blocked in a
// wait of the stand-in. Under virtual time one participant runs at a time (it
// holds the turn until it blocks or ends; the turn then goes to the participant
// that became runnable first), so the machine's threads interleave the same way
// on every run. When no participant can run, it moves the clock to the earliest
// deadline of the blocked ones and makes exactly the waits due then runnable.
// When none of them has a deadline, the machine is deadlocked: that is a bug
// check naming every waiting thread and what it waits on.
//
// A participant must not wait for another one outside the stand-in (a spin on
// a flag, a std::mutex held across a wait of the stand-in, std::thread::join):
// the other one cannot run until the first blocks in the stand-in. Tests wait
// with KzRunUntil (machine_wait.h) and join with KzMachineThread::Join.
//
// Who takes part:
// - the process's main thread (the test body, the runner), from the start of
//   the process: it runs, and so holds time back, except while it waits in the
//   stand-in (a kernel wait, a synchronous request, KzRunUntil...);
// - every thread the stand-in starts: system threads, the work-queue workers,
//   the USB host's frame thread, and KzMachineThread (machine_thread.h), which
//   is also how tests and user-mode programs start helper threads. The creator
//   counts the new thread as running before it starts, so time cannot move
//   between the start and the thread's first step.
// Any other thread (a plain std::thread) is not a participant: it never holds
// time back, so under virtual time a wait of the stand-in from it is a bug
// check that names the fix. In real time it may wait as before.
//
// Under virtual time every participant started from the machine's host thread
// (the thread that runs the main thread's participant, normally the process's
// main thread) is a fiber on that thread (fiber.h): handing the turn over is
// then a switch in user space, not a wake and a sleep of two host threads.
// State that belongs to a simulated thread is kept per fiber (fiber_local.h).
// A participant started in real time, or from another host thread, is a host
// thread of its own, as is every one when KZ_FIBERS=0 is set. Switching the
// clock to real time while fibers are alive is a bug check: a fiber cannot run
// at once with the others.
//
// The blocking calls here are for the stand-in's own waits (the dispatcher,
// KzMachineCondition); driver and test code wait through those.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/kernel/nt_types.h"

struct KzParticipant;

// --- taking part -------------------------------------------------------------

// Creator side: a participant for a thread about to start, counted as running
// from now on. `name` shows in a deadlock report (copied into the participant's record, whose
// room a record kept from an ended thread still has).
KzParticipant* KzSchedulerAddParticipant(std::string_view name);
// First thing in the new thread: the thread becomes that participant.
void KzSchedulerAdopt(KzParticipant* participant);
// Last thing in the thread (or the creator's, when the thread could not
// start): the participant no longer takes part and its record is freed.
void KzSchedulerRetire(KzParticipant* participant);
// Whether the calling thread takes part in the machine's time.
bool KzSchedulerIsParticipant();

// Where a participant runs: a fiber of the machine's host thread or a host
// thread of its own (see above). Like std::thread, it must be joined (or
// handed to KzReapHostThreadLater from its own body) before it is destroyed.
class KzParticipantThread {
  public:
    KzParticipantThread() = default;
    ~KzParticipantThread();
    KzParticipantThread(KzParticipantThread&&) noexcept = default;
    KzParticipantThread& operator=(KzParticipantThread&& other) noexcept;

    // Runs `body` for `participant` (KzSchedulerAddParticipant's): the body
    // adopts it first and retires it last. Throws as std::thread does when it
    // cannot start.
    void Start(KzParticipant* participant, std::function<void()> body);
    bool Joinable() const { return thread_.joinable() || fiber_ != nullptr; }
    bool IsFiber() const { return fiber_ != nullptr; }
    // Whether the caller runs on this thread.
    bool IsCurrent() const;
    // Waits until the body has returned (not from the body itself: see
    // KzReapHostThreadLater). A fiber on the machine's host thread must have
    // ended already: it cannot run while its joiner holds the host thread.
    void Join();
    // From the body itself: the host thread is joined once it has returned.
    void ReapLater();

  private:
    struct FiberEnd;
    std::thread thread_;
    std::shared_ptr<FiberEnd> fiber_;
};

// Whether participants started from here now would be fibers.
bool KzSchedulerStartsFibers();
// Called by the clock before it leaves virtual time: asks what keeps idle
// fibers (`stopIdle` hooks, e.g. the work queues' workers) to end them, then
// stops the machine when fibers are still alive.
void KzSchedulerLeavingVirtualTime();
// Called by the clock before it goes back to virtual time from real time: ends
// the idle workers that were started as host threads while the clock ran in
// real time, while they can still run at once with the caller. Left alive, they
// would wait in virtual time with a turn they took in real time, and the next
// machine's first wait could find no one to move the clock.
void KzSchedulerLeavingRealTime();
void KzSchedulerAddStopIdleHook(void (*stopIdle)());

// --- blocking (the stand-in's waits) -----------------------------------------

// The calling thread's record (a thread that does not take part gets one that
// is not counted; it may block only in real time).
KzParticipant* KzSchedulerSelf();

// Blocks the calling thread until KzSchedulerWake, or until the clock reaches
// `deadline` (LLONG_MAX: none). `held` is unlocked while blocked and locked
// again before the return. The return says only that something may have
// changed: callers re-check their condition and block again. `what` and
// `object` describe the wait in a deadlock report. With `anyStep` the thread
// is also woken whenever virtual time moves (or settles at an instant).
void KzSchedulerBlock(std::unique_lock<std::mutex>& held, LONGLONG deadline, const char* what,
                      const void* object = nullptr, bool anyStep = false);
// Makes a blocked participant runnable. The caller holds the lock that the
// participant handed to KzSchedulerBlock, so the wake cannot come before the
// block.
void KzSchedulerWake(KzParticipant* participant);
// Wakes every blocked thread so that it re-reads its deadline (the clock's
// mode or speed changed).
void KzSchedulerWakeAll();

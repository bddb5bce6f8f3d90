// KzWorkerThread: a system thread owned by an object; the thread calls the
// object's Run in a loop until it is stopped, and can be paused between two
// Runs. KzCallbackThread: the same, calling a plain function with user data.
//
// Life cycle: constructed (paused, not running) -> Start (the thread exists
// and waits to be resumed) -> Resume (Run in a loop) <-> Pause (after the
// current Run: OnPause, wait, OnResume) -> Stop or `abort` (the thread ends;
// Start may be called again, which re-creates the events).
//
// Run is called in a tight loop: every Run waits inside (on a queue, an event
// or a timed delay), and a Run that waits for work also waits on wakeEvent so
// that it returns at once when the thread is stopped.
//
// Start and Stop are serialised by controlMutex, so a Stop that races with a
// Start stops the thread that Start created instead of missing it; a thread
// stopped before it was ever resumed ends without calling Run (or OnResume).
// Stop must not be called from the thread itself.
#pragma once

#include <atomic>

#include "platform/kernel/nt_types.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/spin_lock.h"
#include "platform/kit/kernel_event.h"
#include "platform/kit/kernel_mutex.h"
#include "platform/kit/system_thread.h"
#include "platform/ntstatus.h"

class KzWorkerThread : public KzPoolObject {
  public:
    KzWorkerThread();
    KzWorkerThread(const KzWorkerThread&) = delete;
    KzWorkerThread& operator=(const KzWorkerThread&) = delete;

    // Stops the thread, closes the events and releases the thread reference.
    virtual ~KzWorkerThread();
    virtual void Run() {}
    virtual void OnPause() {}
    virtual void OnResume() {}

    // Re-creates the four events, creates the thread and waits until it has
    // started. False, without waiting, when an event or the thread cannot be made.
    bool Start();
    // Always true. Nothing happens unless the thread runs.
    bool Stop();
    // STATUS_SUCCESS (also when already paused); STATUS_UNSUCCESSFUL before Start.
    NTSTATUS Pause();
    // STATUS_SUCCESS (also when not paused); STATUS_UNSUCCESSFUL before Start.
    NTSTATUS Resume();

    // Set by the thread when it starts, cleared by Stop.
    std::atomic<bool> running{false};
    // True after construction: a started thread waits for Resume.
    std::atomic<bool> paused{true};
    // Set by an owner to end the thread after its current Run without a Stop.
    std::atomic<bool> abort{false};
    // Cleared by owners before Start, set when they shut down: the thread then
    // sleeps 300 ms a pass instead of calling Run.
    std::atomic<bool> idle{false};
    SystemThread thread;
    // Synchronization events, created not signalled by Start; null before.
    KernelEvent* stoppedEvent = nullptr;  // the thread's acknowledgement that it ends
    KernelEvent* wakeEvent = nullptr;     // set by Stop; Run's waits include it
    KernelEvent* resumeEvent = nullptr;   // a paused thread waits on it
    KernelEvent* startedEvent = nullptr;  // the thread's first act
    // Guards `paused` together with resumeEvent.
    KSPIN_LOCK lock = 0;
    KIRQL lockIrql = PASSIVE_LEVEL;
    // Serialises Start and Stop.
    KernelMutex controlMutex;

  private:
    template <class T>
    friend struct KzThreadCore;
    void RunOnce();
    static constexpr KPRIORITY kSignalIncrement = 0;
};

typedef VOID (*KZ_THREAD_CALLBACK)(PVOID userData);

class KzCallbackThread : public KzPoolObject {
  public:
    KzCallbackThread();
    KzCallbackThread(const KzCallbackThread&) = delete;
    KzCallbackThread& operator=(const KzCallbackThread&) = delete;

    virtual ~KzCallbackThread();
    // Never called: the thread calls `callback` instead.
    virtual void Run() {}
    virtual void OnPause() {}
    virtual void OnResume() {}

    bool Start();
    bool Stop();
    NTSTATUS Pause();
    NTSTATUS Resume();

    std::atomic<bool> running{false};
    std::atomic<bool> paused{true};
    std::atomic<bool> abort{false};
    SystemThread thread;
    KernelEvent* stoppedEvent = nullptr;
    KernelEvent* wakeEvent = nullptr;
    KernelEvent* resumeEvent = nullptr;
    KernelEvent* startedEvent = nullptr;
    KSPIN_LOCK lock = 0;
    KIRQL lockIrql = PASSIVE_LEVEL;
    KernelMutex controlMutex;
    // Set by the owner before Start.
    KZ_THREAD_CALLBACK callback = nullptr;
    PVOID userData = nullptr;

  private:
    template <class T>
    friend struct KzThreadCore;
    void RunOnce();
    static constexpr KPRIORITY kSignalIncrement = 8;
};

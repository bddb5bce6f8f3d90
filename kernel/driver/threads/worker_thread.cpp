// KzWorkerThread and KzCallbackThread: both use the shared logic of thread_core.h.
#include "kernel/driver/threads/worker_thread.h"

#include "kernel/driver/threads/thread_core.h"

namespace {
// Length of one idle pass; Routine still checks for a stop between passes.
constexpr LONGLONG kIdlePassMs = 300;
}

KzWorkerThread::KzWorkerThread() {
    // Initialised before Start can take the lock.
    KeInitializeSpinLock(&lock);
}

KzWorkerThread::~KzWorkerThread() {
    // Stop returns at once when the thread is not running or the events are gone; the next two
    // calls then still run, to free any events and thread reference that remain.
    KzThreadCore<KzWorkerThread>::Stop(*this);
    KzThreadCore<KzWorkerThread>::CloseEvents(*this);
    thread.Release();
}

bool KzWorkerThread::Start() {
    return KzThreadCore<KzWorkerThread>::Start(*this);
}
bool KzWorkerThread::Stop() {
    return KzThreadCore<KzWorkerThread>::Stop(*this);
}
NTSTATUS KzWorkerThread::Pause() {
    return KzThreadCore<KzWorkerThread>::Pause(*this);
}
NTSTATUS KzWorkerThread::Resume() {
    return KzThreadCore<KzWorkerThread>::Resume(*this);
}

void KzWorkerThread::RunOnce() {
    // Sleeping instead of calling Run keeps the loop in Routine from spinning while the owner
    // shuts down.
    if (idle) {
        LARGE_INTEGER interval;
        interval.QuadPart = KzRelativeMs(kIdlePassMs);
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    } else {
        Run();
    }
}

KzCallbackThread::KzCallbackThread() {
    KeInitializeSpinLock(&lock);
}

KzCallbackThread::~KzCallbackThread() {
    KzThreadCore<KzCallbackThread>::Stop(*this);
    KzThreadCore<KzCallbackThread>::CloseEvents(*this);
    thread.Release();
}

bool KzCallbackThread::Start() {
    return KzThreadCore<KzCallbackThread>::Start(*this);
}
bool KzCallbackThread::Stop() {
    return KzThreadCore<KzCallbackThread>::Stop(*this);
}
NTSTATUS KzCallbackThread::Pause() {
    return KzThreadCore<KzCallbackThread>::Pause(*this);
}
NTSTATUS KzCallbackThread::Resume() {
    return KzThreadCore<KzCallbackThread>::Resume(*this);
}

void KzCallbackThread::RunOnce() {
    // With no callback set, a pass returns at once.
    if (callback != nullptr) {
        callback(userData);
    }
}

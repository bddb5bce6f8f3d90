// System threads. Each is a simulated thread (scheduler.h) with a thread object (a
// dispatcher object signalled when the thread has ended). The thread holds a
// reference to its own object while it runs; the last reference joins it.
#include "platform/kernel/system_thread.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <utility>

#include "platform/kernel/dispatcher_internal.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/verifier.h"

namespace {

OBJECT_TYPE gThreadType{"Thread"};
POBJECT_TYPE gThreadTypePointer = &gThreadType;
std::atomic<std::size_t> gAlive{0};

// Thrown by PsTerminateSystemThread and caught at the thread start: it
// unwinds the routine's frames, destroying their locals.
struct KzThreadExit {
    NTSTATUS status;
};

}  // namespace

POBJECT_TYPE* PsThreadType = &gThreadTypePointer;

struct _KTHREAD : public KzKernelObject {
    _KTHREAD() : KzKernelObject(&gThreadType) {
        std::lock_guard<std::mutex> guard(KzDispatcherLock());
        KzInitializeHeader(&Header, kKzThread, 0);
    }
    ~_KTHREAD() override {
        KzUnregisterThreadObject(this);
        if (host.Joinable()) {
            if (host.IsCurrent()) {
                // The thread dropped the last reference itself: joined once it has returned.
                host.ReapLater();
            } else {
                host.Join();
            }
        }
    }

    DISPATCHER_HEADER Header{};
    KPRIORITY Priority = KZ_DEFAULT_THREAD_PRIORITY;
    bool isSystemThread = false;
    PKSTART_ROUTINE routine = nullptr;
    PVOID context = nullptr;
    NTSTATUS exitStatus = STATUS_SUCCESS;
    KzParticipantThread host;
};

DISPATCHER_HEADER* KzThreadHeader(PKTHREAD thread) {
    return &thread->Header;
}

static void ThreadMain(PKTHREAD thread, KzParticipant* participant) {
    KzSchedulerAdopt(participant);
    KzThreadState* state = KzCurrentThreadState();
    state->isSystemThread = true;
    state->thread = thread;
    try {
        thread->routine(thread->context);
    } catch (const KzThreadExit& exit) {
        thread->exitStatus = exit.status;
    }
    if (state->irql != PASSIVE_LEVEL) {
        KzBugCheck(IRQL_GT_ZERO_AT_SYSTEM_SERVICE, "system thread %p ended at IRQL %u",
                   static_cast<void*>(thread), state->irql);
    }
    if (state->mutexesHeld != 0 || state->fastMutexesHeld != 0 || state->spinLocksHeld != 0) {
        KzBugCheck(THREAD_TERMINATE_HELD_MUTEX, "system thread %p ended holding locks: %s",
                   static_cast<void*>(thread), KzVerifierDescribeThreadState().c_str());
    }
    state->thread = nullptr;
    --gAlive;  // before the signal: whoever joins sees the count already lowered
    {
        std::lock_guard<std::mutex> guard(KzDispatcherLock());
        thread->Header.SignalState = 1;
        KzSatisfyWaiters(&thread->Header);
    }
    ObDereferenceObject(thread);  // the thread's own reference
    KzSchedulerRetire(participant);
}

// "system thread 0x... (start routine 0x...)" for a deadlock report, written into `name`: the
// scheduler copies it into its record, where a string of its own was an allocation for every
// thread (a driver's start and stop make a score of them).
static std::string_view ParticipantName(PKTHREAD thread, PKSTART_ROUTINE routine,
                                        char (&name)[96]) {
    const int written = std::snprintf(name, sizeof name, "system thread %p (start routine %p)",
                                      static_cast<void*>(thread), reinterpret_cast<void*>(routine));
    return {name, written > 0 ? std::min<std::size_t>(written, sizeof name - 1) : 0};
}

NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ACCESS_MASK desiredAccess,
                              struct _OBJECT_ATTRIBUTES*, HANDLE, PCLIENT_ID clientId,
                              PKSTART_ROUTINE startRoutine, PVOID startContext) {
    KzVerifierCheckIrqlAtMost(PASSIVE_LEVEL, "PsCreateSystemThread");
    if (threadHandle == nullptr || startRoutine == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* thread = new _KTHREAD;  // the creator's reference
    thread->isSystemThread = true;
    thread->routine = startRoutine;
    thread->context = startContext;
    KzRegisterThreadObject(thread);
    HANDLE handle = KzObCreateHandle(thread, desiredAccess);
    if (handle == nullptr) {
        ObDereferenceObject(thread);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ObReferenceObject(thread);  // held by the thread while it runs
    ++gAlive;
    // Counted as running from here: time cannot move before the thread's first step.
    char name[96];
    KzParticipant* participant =
        KzSchedulerAddParticipant(ParticipantName(thread, startRoutine, name));
    try {
        thread->host.Start(participant, [thread, participant] { ThreadMain(thread, participant); });
    } catch (...) {
        KzSchedulerRetire(participant);
        --gAlive;
        ObDereferenceObject(thread);
        ZwClose(handle);
        ObDereferenceObject(thread);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (clientId != nullptr) {
        clientId->UniqueProcess = nullptr;
        clientId->UniqueThread = thread;
    }
    ObDereferenceObject(thread);  // the handle keeps it
    *threadHandle = handle;
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus) {
    if (!KzCurrentThreadState()->isSystemThread) {
        KzBugCheck(INVALID_PROCESS_ATTACH_ATTEMPT,
                   "PsTerminateSystemThread called on a thread that is not a system thread");
    }
    throw KzThreadExit{exitStatus};
}

PKTHREAD KeGetCurrentThread() {
    KzThreadState* state = KzCurrentThreadState();
    if (state->thread == nullptr) {
        // A thread that the stand-in did not create (a test's main thread).
        auto* thread = new _KTHREAD;
        KzRegisterThreadObject(thread);
        state->thread = thread;
        state->ownsThreadObject = true;
    }
    return state->thread;
}

PETHREAD PsGetCurrentThread() {
    return KeGetCurrentThread();
}

BOOLEAN PsIsSystemThread(PETHREAD thread) {
    return thread->isSystemThread ? TRUE : FALSE;
}

KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority) {
    KzVerifierCheckIrqlAtMost(DISPATCH_LEVEL, "KeSetPriorityThread");
    if (priority < LOW_PRIORITY || priority > HIGH_PRIORITY) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                   "KeSetPriorityThread to %d (0 to 31 allowed)", priority);
    }
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    KPRIORITY previous = thread->Priority;
    thread->Priority = priority;
    return previous;
}

KPRIORITY KeQueryPriorityThread(PKTHREAD thread) {
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    return thread->Priority;
}

std::size_t KzSystemThreadsAlive() {
    return gAlive.load();
}

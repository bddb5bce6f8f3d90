// Fast mutexes: a count and a synchronization event, as the kernel builds them.
#include "platform/kernel/fast_mutex.h"

#include "platform/kernel/interlocked.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/thread_state.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/wait.h"

// Count starts at 1 (free) and the event starts unsignalled, so a contending acquirer blocks until
// a release sets the event.
VOID ExInitializeFastMutex(PFAST_MUTEX fastMutex) {
    fastMutex->Count = 1;
    fastMutex->Owner = nullptr;
    fastMutex->Contention = 0;
    fastMutex->OldIrql = 0;
    KeInitializeEvent(&fastMutex->Event, SynchronizationEvent, FALSE);
}

static void TakeOwnership(PFAST_MUTEX fastMutex, KzThreadState* self, KIRQL oldIrql) {
    __atomic_store_n(&fastMutex->Owner, self, __ATOMIC_RELEASE);
    // The saved level lives in the mutex because the release restores it, possibly from a
    // different call frame.
    fastMutex->OldIrql = oldIrql;
    ++self->fastMutexesHeld;
}

VOID ExAcquireFastMutex(PFAST_MUTEX fastMutex) {
    KzVerifierCheckIrqlAtMost(APC_LEVEL, "ExAcquireFastMutex");
    KzThreadState* self = KzCurrentThreadState();
    // The owner check runs before touching Count, so a recursive acquire bug-checks instead of
    // waiting forever on its own event.
    if (__atomic_load_n(&fastMutex->Owner, __ATOMIC_ACQUIRE) == self) {
        KzBugCheck(MUTEX_ALREADY_OWNED, "ExAcquireFastMutex on %p, which the caller already holds",
                   static_cast<void*>(fastMutex));
    }
    KIRQL oldIrql;
    KeRaiseIrql(APC_LEVEL, &oldIrql);
    // A result of 0 means the mutex was free. With A holding it and B arriving, Count goes 1 → 0 →
    // -1, so B waits.
    if (InterlockedDecrement(&fastMutex->Count) != 0) {
        InterlockedIncrement(reinterpret_cast<LONG volatile*>(&fastMutex->Contention));
        KeWaitForSingleObject(&fastMutex->Event, Executive, KernelMode, FALSE, nullptr);
    }
    TakeOwnership(fastMutex, self, oldIrql);
}

BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX fastMutex) {
    KzVerifierCheckIrqlAtMost(APC_LEVEL, "ExTryToAcquireFastMutex");
    KzThreadState* self = KzCurrentThreadState();
    KIRQL oldIrql;
    KeRaiseIrql(APC_LEVEL, &oldIrql);
    // This only takes a free mutex (1 → 0) and never queues, so on failure Count is unchanged and
    // only the IRQL is restored.
    if (InterlockedCompareExchange(&fastMutex->Count, 0, 1) != 1) {
        KeLowerIrql(oldIrql);
        return FALSE;
    }
    TakeOwnership(fastMutex, self, oldIrql);
    return TRUE;
}

VOID ExReleaseFastMutex(PFAST_MUTEX fastMutex) {
    KzThreadState* self = KzCurrentThreadState();
    if (__atomic_load_n(&fastMutex->Owner, __ATOMIC_ACQUIRE) != self) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                   "ExReleaseFastMutex on %p by a thread that does not hold it",
                   static_cast<void*>(fastMutex));
    }
    if (self->irql != APC_LEVEL) {
        KzBugCheck(IRQL_NOT_LESS_OR_EQUAL, "ExReleaseFastMutex at IRQL %u (expected APC_LEVEL)",
                   self->irql);
    }
    // OldIrql is read before Owner is cleared and Count raised, because a new owner may overwrite
    // it as soon as the mutex is free.
    auto oldIrql = static_cast<KIRQL>(fastMutex->OldIrql);
    __atomic_store_n(&fastMutex->Owner, nullptr, __ATOMIC_RELEASE);
    --self->fastMutexesHeld;
    // A result of 1 means nobody waited (0 → 1). From -1 → 0, one waiter remains and the event is
    // set to wake it.
    if (InterlockedIncrement(&fastMutex->Count) != 1) {
        KeSetEvent(&fastMutex->Event, 0, FALSE);
    }
    // The IRQL is lowered last, after the hand-off.
    KeLowerIrql(oldIrql);
}

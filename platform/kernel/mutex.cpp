// Kernel mutexes and mutants (acquired by the waits in dispatcher.cpp).
#include "platform/kernel/mutex.h"

#include "platform/kernel/dispatcher_internal.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/list.h"
#include "platform/kernel/verifier.h"

// A mutex starts free, with signal state 1. Level is only stored here.
VOID KeInitializeMutex(PRKMUTEX mutex, ULONG level) {
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    KzInitializeHeader(&mutex->Header, kKzMutex, 1);
    mutex->OwnerThread = nullptr;
    mutex->Level = level;
}

// Only the owner reaching 1 again frees the mutex. For example, held once means state 0, so the
// release returns 0 and the state becomes 1. Held twice, it needs two releases to climb back to 1.
LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN) {
    KzVerifierCheckIrqlAtMost(DISPATCH_LEVEL, "KeReleaseMutex");
    KzThreadState* self = KzCurrentThreadState();
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    DISPATCHER_HEADER* header = KzHeaderOf(mutex, "KeReleaseMutex");
    if (header->Type != kKzMutex) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "KeReleaseMutex on %p, which is not a mutex",
                   static_cast<void*>(mutex));
    }
    if (mutex->OwnerThread != self) {
        KzBugCheck(
            THREAD_NOT_MUTEX_OWNER, "KeReleaseMutex on %p by a thread that does not own it%s",
            static_cast<void*>(mutex), mutex->OwnerThread == nullptr ? " (it is not held)" : "");
    }
    LONG previous = header->SignalState;
    ++header->SignalState;
    // The thread's count of held mutexes drops at every level released, not only the last.
    --self->mutexesHeld;
    // The owner is cleared and waiters are woken only when the last level goes, still under the
    // dispatcher lock.
    if (header->SignalState == 1) {
        mutex->OwnerThread = nullptr;
        KzSatisfyWaiters(header);
    }
    return previous;
}

LONG KeReadStateMutex(PRKMUTEX mutex) {
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    return KzHeaderOf(mutex, "KeReadStateMutex")->SignalState;
}

// There is no type check here: any mutex whose owner is the caller answers TRUE.
BOOLEAN KzMutexIsOwnedByCurrentThread(PRKMUTEX mutex) {
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    return mutex->OwnerThread == KzCurrentThreadState();
}

// An initial owner holds it once (state 0). It is listed among that thread's mutants so that
// KzRundownMutantsOf can find it.
VOID KeInitializeMutant(PRKMUTANT mutant, BOOLEAN initialOwner) {
    KzThreadState* self = KzCurrentThreadState();
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    KzInitializeHeader(&mutant->Header, kKzMutant, initialOwner ? 0 : 1);
    mutant->Abandoned = FALSE;
    mutant->OwnerThread = initialOwner ? self : nullptr;
    if (initialOwner) {
        InsertTailList(&self->mutants, &mutant->MutantListEntry);
    }
}

// Unlike KeReleaseMutex, a release by a non-owner returns a status rather than a bug check.
// *previous is read before the increment.
NTSTATUS KzReleaseMutant(PRKMUTANT mutant, LONG* previous) {
    KzThreadState* self = KzCurrentThreadState();
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    DISPATCHER_HEADER* header = KzHeaderOf(mutant, "KzReleaseMutant");
    if (header->Type != kKzMutant) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                   "KzReleaseMutant on %p, which is not a mutant", static_cast<void*>(mutant));
    }
    if (mutant->OwnerThread != self) {
        return STATUS_MUTANT_NOT_OWNED;
    }
    if (previous != nullptr) {
        *previous = header->SignalState;
    }
    if (++header->SignalState == 1) {
        mutant->OwnerThread = nullptr;
        // Unlinked here so that a thread's rundown never abandons a mutant it no longer owns.
        RemoveEntryList(&mutant->MutantListEntry);
        KzSatisfyWaiters(header);
    }
    return STATUS_SUCCESS;
}

VOID KzDeleteMutant(PRKMUTANT mutant) {
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    if (mutant->OwnerThread != nullptr) {
        RemoveEntryList(&mutant->MutantListEntry);
        mutant->OwnerThread = nullptr;
    }
}

// Every level is dropped at once: the state is set straight to 1 whatever the recursion depth.
// Abandoned marks it for the next wait that takes it.
void KzRundownMutantsOf(KzThreadState* thread) {
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    while (!IsListEmpty(&thread->mutants)) {
        PLIST_ENTRY entry = thread->mutants.Flink;
        RemoveEntryList(entry);
        auto* mutant = CONTAINING_RECORD(entry, KMUTANT, MutantListEntry);
        mutant->OwnerThread = nullptr;
        mutant->Abandoned = TRUE;
        mutant->Header.SignalState = 1;
        KzSatisfyWaiters(&mutant->Header);
    }
}

VOID KzRundownMutants() {
    KzRundownMutantsOf(KzCurrentThreadState());
}

// Semaphores (their counts are taken by the waits in dispatcher.cpp).
#include "platform/kernel/semaphore.h"

#include "platform/kernel/dispatcher_internal.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/verifier.h"

VOID KeInitializeSemaphore(PRKSEMAPHORE semaphore, LONG count, LONG limit) {
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    KzInitializeHeader(&semaphore->Header, kKzSemaphore, count);
    semaphore->Limit = limit;
}

NTSTATUS KzReleaseSemaphore(PRKSEMAPHORE semaphore, LONG adjustment, LONG* previous) {
    KzVerifierCheckIrqlAtMost(DISPATCH_LEVEL, "KzReleaseSemaphore");
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    DISPATCHER_HEADER* header = KzHeaderOf(semaphore, "KzReleaseSemaphore");
    const LONG count = header->SignalState;
    // Zero or negative adjustments are refused with the same status as an overflow. The test is
    // written as Limit - count, so the sum itself is never formed: with limit 10 and count 7, an
    // adjustment of 3 passes and 4 is refused.
    if (adjustment <= 0 || adjustment > semaphore->Limit - count) {
        return STATUS_SEMAPHORE_LIMIT_EXCEEDED;
    }
    if (previous != nullptr) {
        *previous = count;
    }
    header->SignalState = count + adjustment;
    // The count is raised first and the waiters take their counts from it here, under the same
    // dispatcher lock.
    KzSatisfyWaiters(header);
    return STATUS_SUCCESS;
}

LONG KeReadStateSemaphore(PRKSEMAPHORE semaphore) {
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    return KzHeaderOf(semaphore, "KeReadStateSemaphore")->SignalState;
}

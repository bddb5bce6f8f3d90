// Internal to the kernel stand-in: the state that the kernel keeps for each
// simulated thread (a fiber or a host thread) (its IRQL, the locks it holds, its wait record and,
// for system threads, its thread object). Not for driver code.
#pragma once

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/nt_types.h"
#include "platform/kernel/system_thread.h"
#include "platform/kernel/wait.h"

// The wait record of one thread. Only the dispatcher touches it, under the
// dispatcher lock; a wait is finished by whoever satisfies it.
struct KzWaiter {
    struct KzParticipant* participant = nullptr;  // the scheduler's record of the waiting thread
    struct KzThreadState* thread = nullptr;
    WAIT_TYPE type = WaitAny;
    ULONG count = 0;
    DISPATCHER_HEADER** headers = nullptr;
    KWAIT_BLOCK* blocks = nullptr;
    bool satisfied = false;
    NTSTATUS status = STATUS_SUCCESS;
};

struct KzThreadState {
    KzThreadState();
    ~KzThreadState();
    KzThreadState(const KzThreadState&) = delete;
    KzThreadState& operator=(const KzThreadState&) = delete;

    KIRQL irql = 0;
    ULONG spinLocksHeld = 0;
    ULONG fastMutexesHeld = 0;
    ULONG mutexesHeld = 0;
    bool isSystemThread = false;
    PKTHREAD thread = nullptr;  // set for system threads, made on demand for others
    bool ownsThreadObject = false;
    KzWaiter waiter;
    // The mutants (user-mode mutexes) the thread owns, linked through their
    // MutantListEntry under the dispatcher lock; abandoned when it ends.
    LIST_ENTRY mutants;
};

KzThreadState* KzCurrentThreadState();

// KeRaiseIrql and KeLowerIrql, with their checks, for a caller that has looked the thread's
// state up already: a spin lock's acquire checks the IRQL, raises it and records its owner from
// one look-up, where each of the three was a look-up of its own.
void KzRaiseIrqlOf(KzThreadState* state, KIRQL newIrql, PKIRQL oldIrql);
void KzLowerIrqlOf(KzThreadState* state, KIRQL newIrql);

// The per-thread IRQL.
#include "platform/kernel/irql.h"

#include "platform/kernel/thread_state.h"
#include "platform/kernel/verifier.h"

KIRQL KeGetCurrentIrql() {
    // Reads the calling thread's own state, so one simulated thread raising its level never
    // changes another's.
    return KzCurrentThreadState()->irql;
}

VOID KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
    KzRaiseIrqlOf(KzCurrentThreadState(), newIrql, oldIrql);
}

void KzRaiseIrqlOf(KzThreadState* state, KIRQL newIrql, PKIRQL oldIrql) {
    // Only a strictly lower level is a bug check: at 2, raising to 2 stores 2 in oldIrql and keeps
    // the level.
    if (newIrql < state->irql) {
        KzBugCheck(IRQL_NOT_GREATER_OR_EQUAL, "KeRaiseIrql to %u from the higher IRQL %u", newIrql,
                   state->irql);
    }
    *oldIrql = state->irql;
    state->irql = newIrql;
}

VOID KeLowerIrql(KIRQL newIrql) {
    KzLowerIrqlOf(KzCurrentThreadState(), newIrql);
}

void KzLowerIrqlOf(KzThreadState* state, KIRQL newIrql) {
    if (newIrql > state->irql) {
        KzBugCheck(IRQL_NOT_LESS_OR_EQUAL, "KeLowerIrql to %u from the lower IRQL %u", newIrql,
                   state->irql);
    }
    // Spin locks pin the thread at DISPATCH_LEVEL: with one held, lowering to 2 passes and
    // lowering to 1 is a bug check.
    if (newIrql < DISPATCH_LEVEL && state->spinLocksHeld != 0) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                   "KeLowerIrql to %u while %u spin lock(s) are held", newIrql,
                   state->spinLocksHeld);
    }
    state->irql = newIrql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
    KIRQL old;
    // Already above DISPATCH_LEVEL this is a bug check; at 2 it answers 2.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

// Spin locks: the owner's thread state is stored in the lock word.
#include "platform/kernel/spin_lock.h"

#include <thread>

#include "platform/kernel/thread_state.h"
#include "platform/kernel/verifier.h"

// The lock word holds the owner's thread-state address, and zero means released.
static ULONG_PTR OwnerWord(KzThreadState* state) {
    return reinterpret_cast<ULONG_PTR>(state);
}

static void AcquireRaw(PKSPIN_LOCK spinLock, KzThreadState* state) {
    ULONG_PTR me = OwnerWord(state);
    // If the holder acquired again, it would spin forever on its own word, so the machine stops
    // here instead.
    if (__atomic_load_n(spinLock, __ATOMIC_RELAXED) == me) {
        KzBugCheck(SPIN_LOCK_ALREADY_OWNED, "spin lock %p acquired again by its holder",
                   static_cast<void*>(spinLock));
    }
    for (unsigned spins = 0;; ++spins) {
        ULONG_PTR expected = 0;
        // Only a released lock (zero) is taken. Acquire ordering makes the previous holder's
        // writes visible to the new holder.
        if (__atomic_compare_exchange_n(spinLock, &expected, me, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED)) {
            break;
        }
        // The holder may have been preempted by the host: let it run.
        if (spins > 64) {
            std::this_thread::yield();
        }
    }
    // This count lets a system thread that ends while it still holds a spin lock be caught as a
    // bug check.
    ++state->spinLocksHeld;
}

static void ReleaseRaw(PKSPIN_LOCK spinLock, KzThreadState* state) {
    ULONG_PTR holder = __atomic_load_n(spinLock, __ATOMIC_RELAXED);
    // A zero word means the lock was not held at all, and the report says so.
    if (holder != OwnerWord(state)) {
        KzBugCheck(SPIN_LOCK_NOT_OWNED, "spin lock %p released by a thread that does not hold it%s",
                   static_cast<void*>(spinLock), holder == 0 ? " (it is not held)" : "");
    }
    // This release store pairs with the acquire exchange in AcquireRaw.
    __atomic_store_n(spinLock, 0, __ATOMIC_RELEASE);
    --state->spinLocksHeld;
}

// The calling thread's state; bug check unless it runs at DISPATCH_LEVEL.
static KzThreadState* StateAtDispatchLevel(const char* what) {
    KzThreadState* state = KzCurrentThreadState();
    // The at-DPC-level forms and the release need exactly DISPATCH_LEVEL, not merely at most.
    if (state->irql != DISPATCH_LEVEL) {
        KzBugCheck(IRQL_NOT_GREATER_OR_EQUAL, "%s at IRQL %u (needs DISPATCH_LEVEL)", what,
                   state->irql);
    }
    return state;
}

VOID KeInitializeSpinLock(PKSPIN_LOCK spinLock) {
    __atomic_store_n(spinLock, 0, __ATOMIC_RELEASE);
}

VOID KeAcquireSpinLock(PKSPIN_LOCK spinLock, PKIRQL oldIrql) {
    KzThreadState* state = KzCurrentThreadState();
    KzVerifierCheckIrqlOfAtMost(state->irql, DISPATCH_LEVEL, "KeAcquireSpinLock");
    // The IRQL is raised before the lock is taken, and KeReleaseSpinLock lowers it only after the
    // release, so the lock is never held below DISPATCH_LEVEL.
    KzRaiseIrqlOf(state, DISPATCH_LEVEL, oldIrql);
    AcquireRaw(spinLock, state);
}

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK spinLock) {
    KIRQL old;
    KeAcquireSpinLock(spinLock, &old);
    return old;
}

VOID KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql) {
    KzThreadState* state = StateAtDispatchLevel("KeReleaseSpinLock");
    ReleaseRaw(spinLock, state);
    KzLowerIrqlOf(state, newIrql);
}

VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock) {
    AcquireRaw(spinLock, StateAtDispatchLevel("KeAcquireSpinLockAtDpcLevel"));
}

VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK spinLock) {
    ReleaseRaw(spinLock, StateAtDispatchLevel("KeReleaseSpinLockFromDpcLevel"));
}

BOOLEAN KzSpinLockIsHeld(PKSPIN_LOCK spinLock) {
    // Any nonzero owner word counts as held.
    return __atomic_load_n(spinLock, __ATOMIC_ACQUIRE) != 0;
}

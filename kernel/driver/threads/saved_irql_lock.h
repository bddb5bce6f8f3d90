// The driver's spin-lock discipline: a lock is taken by raising to
// DISPATCH_LEVEL, and the level it raised from is kept in the lock's object;
// on release a kept DISPATCH_LEVEL releases from DPC level (the IRQL stays),
// any other kept level is restored.
#pragma once

#include "platform/kernel/irql.h"
#include "platform/kernel/spin_lock.h"

inline void KzAcquireSavingIrql(PKSPIN_LOCK lock, KIRQL* savedIrql) {
    KIRQL previous;
    KeAcquireSpinLock(lock, &previous);
    *savedIrql = previous;  // written only once the lock is ours
}

inline void KzReleaseSavedIrql(PKSPIN_LOCK lock, const KIRQL* savedIrql) {
    const KIRQL saved = *savedIrql;  // read while the lock is still ours
    if (saved == DISPATCH_LEVEL) {
        KeReleaseSpinLockFromDpcLevel(lock);
    } else {
        KeReleaseSpinLock(lock, saved);
    }
}

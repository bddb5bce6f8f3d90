// Spin locks. A spin lock is a real lock (the owner is recorded) plus a raise
// of the caller's IRQL to DISPATCH_LEVEL. Zero-filled memory is a released
// lock. The verifier stops the machine on a release by a thread that does not
// hold the lock, on a second acquire by the holder, and on the at-DPC-level
// forms called below DISPATCH_LEVEL.
#pragma once

#include "platform/kernel/irql.h"
#include "platform/kernel/nt_types.h"

typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;

VOID KeInitializeSpinLock(PKSPIN_LOCK spinLock);
// Requires IRQL <= DISPATCH_LEVEL; raises to DISPATCH_LEVEL, stores the old level.
VOID KeAcquireSpinLock(PKSPIN_LOCK spinLock, PKIRQL oldIrql);
KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK spinLock);
// Releases and lowers to newIrql (the level KeAcquireSpinLock stored).
VOID KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql);
// Require IRQL == DISPATCH_LEVEL; leave the IRQL as it is.
VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock);
VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK spinLock);
// TRUE when some thread holds the lock (for checks; the answer may be stale).
BOOLEAN KzSpinLockIsHeld(PKSPIN_LOCK spinLock);

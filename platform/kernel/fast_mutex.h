// Fast mutexes: not recursive; acquiring raises the caller to APC_LEVEL and
// releasing restores the level saved at acquisition. Acquiring requires
// IRQL <= APC_LEVEL; a second acquire by the owner and a release by another
// thread are bug checks.
#pragma once

#include "platform/kernel/event.h"
#include "platform/kernel/nt_types.h"

typedef struct _FAST_MUTEX {
    LONG Count;  // 1 free, 0 held, below 0 held with waiters
    struct KzThreadState* Owner;
    ULONG Contention;
    KEVENT Event;  // synchronization event the waiters wait on
    ULONG OldIrql;
} FAST_MUTEX, *PFAST_MUTEX;

VOID ExInitializeFastMutex(PFAST_MUTEX fastMutex);
VOID ExAcquireFastMutex(PFAST_MUTEX fastMutex);
VOID ExReleaseFastMutex(PFAST_MUTEX fastMutex);
BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX fastMutex);

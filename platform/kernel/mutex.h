// Kernel mutexes: dispatcher objects owned by a thread. A wait on a free mutex
// acquires it; the owner may acquire it again (recursively) and releases it as
// often. A release by a thread that does not own it is a bug check, and so is a
// system thread that ends while it still holds one.
#pragma once

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"

typedef struct _KMUTEX {
    DISPATCHER_HEADER Header;
    struct KzThreadState* OwnerThread;  // null while free
    ULONG Level;
} KMUTEX, *PKMUTEX, *PRKMUTEX;

VOID KeInitializeMutex(PRKMUTEX mutex, ULONG level);
// Releases one level of ownership and answers the previous signal state
// (0 when it was held once).
LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN wait);
LONG KeReadStateMutex(PRKMUTEX mutex);
// TRUE when the calling thread owns the mutex (for checks).
BOOLEAN KzMutexIsOwnedByCurrentThread(PRKMUTEX mutex);

// Mutants: the mutexes of user programs (a Win32 mutex is one). Owned by a
// thread and recursive like a kernel mutex, but a user thread may end while
// it owns one: the mutant is then abandoned, and the next wait that takes it
// answers STATUS_ABANDONED_WAIT_0 (+ the object's index for a wait-any).
// Holding one is not a kernel lock: the verifier does not count it.
typedef struct _KMUTANT {
    DISPATCHER_HEADER Header;
    LIST_ENTRY MutantListEntry;         // in the owner's list while owned
    struct KzThreadState* OwnerThread;  // null while free
    BOOLEAN Abandoned;
} KMUTANT, *PKMUTANT, *PRKMUTANT;

// Free, or owned once by the calling thread.
VOID KeInitializeMutant(PRKMUTANT mutant, BOOLEAN initialOwner);
// Releases one level of the calling thread's ownership and answers the
// previous signal state in *previous (0 when it was held once);
// STATUS_MUTANT_NOT_OWNED, with nothing changed, when the caller does not own
// it (a program's error, answered as Windows answers it).
NTSTATUS KzReleaseMutant(PRKMUTANT mutant, LONG* previous);
// Before a mutant's storage goes (its last handle closed): a thread that
// still owns it no longer lists it.
VOID KzDeleteMutant(PRKMUTANT mutant);
// At a user thread's end: every mutant the calling thread still owns becomes
// free and abandoned, waking its waiters.
VOID KzRundownMutants();

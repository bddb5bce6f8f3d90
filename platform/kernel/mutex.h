// Kernel mutexes: dispatcher objects owned by a thread. A wait on a free mutex
// acquires it; the owner may acquire it again (recursively) and releases it as
// often. A release by a thread that does not own it is a bug check, and so is a
// system thread that ends while it still holds one.
#pragma once

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/nt_types.h"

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

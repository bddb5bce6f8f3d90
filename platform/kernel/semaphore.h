// Semaphores: dispatcher objects with a count. A wait is satisfied while the
// count is above zero and takes one; a release adds to it up to the limit.
// The Win32 semaphores of user programs are these, so a wait on several
// objects takes its counts together with the other objects, under the one
// dispatcher lock.
#pragma once

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"

typedef struct _KSEMAPHORE {
    DISPATCHER_HEADER Header;  // SignalState is the count
    LONG Limit;
} KSEMAPHORE, *PKSEMAPHORE, *PRKSEMAPHORE;

VOID KeInitializeSemaphore(PRKSEMAPHORE semaphore, LONG count, LONG limit);
// Adds `adjustment` (above zero) to the count and answers the previous count
// in *previous (when given); STATUS_SEMAPHORE_LIMIT_EXCEEDED, with nothing
// changed, when the count would pass the limit.
NTSTATUS KzReleaseSemaphore(PRKSEMAPHORE semaphore, LONG adjustment, LONG* previous);
LONG KeReadStateSemaphore(PRKSEMAPHORE semaphore);

// Waits on dispatcher objects and timed delays. Every time-out runs on the one
// clock (clock.h); under virtual time a long time-out costs no real time.
// Timeouts are in 100 ns units: negative relative, positive absolute system
// time, zero a poll, null no time-out. A wait with a time-out other than zero
// at DISPATCH_LEVEL or above is a bug check.
#pragma once

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"

typedef enum _WAIT_TYPE { WaitAll = 0, WaitAny = 1 } WAIT_TYPE;

typedef enum _KWAIT_REASON {
    Executive = 0,
    FreePage,
    PageIn,
    PoolAllocation,
    DelayExecution,
    Suspended,
    UserRequest,
} KWAIT_REASON;

// Objects a thread may wait on without a wait-block array; at most 64 in all.
inline constexpr ULONG THREAD_WAIT_OBJECTS = 3;
inline constexpr ULONG MAXIMUM_WAIT_OBJECTS = 64;

// STATUS_SUCCESS when the object was signalled (a mutex is then owned, a
// synchronization event or timer consumed), STATUS_TIMEOUT when the time-out
// passed first. Alertable waits are accepted; nothing alerts a thread here, so
// they never answer STATUS_ALERTED or STATUS_USER_APC.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON waitReason, KPROCESSOR_MODE waitMode,
                               BOOLEAN alertable, PLARGE_INTEGER timeout);
// WaitAny: STATUS_WAIT_0 + i for the lowest-indexed signalled object, which
// alone is consumed. WaitAll: STATUS_WAIT_0 once all are signalled at one
// moment; all are consumed together. More than THREAD_WAIT_OBJECTS objects
// need a waitBlockArray of count entries (as on Windows); more than
// MAXIMUM_WAIT_OBJECTS is a bug check.
NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID object[], WAIT_TYPE waitType,
                                  KWAIT_REASON waitReason, KPROCESSOR_MODE waitMode,
                                  BOOLEAN alertable, PLARGE_INTEGER timeout,
                                  PKWAIT_BLOCK waitBlockArray);
// Sleeps for interval (100 ns units, negative relative). Requires
// IRQL <= APC_LEVEL. Answers STATUS_SUCCESS.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE waitMode, BOOLEAN alertable,
                                PLARGE_INTEGER interval);

// Tests: the number of threads now blocked in a wait on the object (so a test
// can make sure a thread waits before it signals, without sleeping).
ULONG KzWaitersOn(PVOID object);

// Relative time-outs in 100 ns units, as callers build them.
constexpr LONGLONG KzRelativeMs(LONGLONG milliseconds) {
    return -milliseconds * 10000;
}
constexpr LONGLONG KzRelativeUs(LONGLONG microseconds) {
    return -microseconds * 10;
}

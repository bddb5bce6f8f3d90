// One-shot kernel timers: waitable dispatcher objects that become signalled
// when their due time on the one clock (clock.h) has passed. A notification
// timer stays signalled until it is set again; a synchronization timer
// releases one waiter. Periodic timers and timer DPCs are not carried.
#pragma once

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/nt_types.h"

typedef enum _TIMER_TYPE { NotificationTimer = 0, SynchronizationTimer = 1 } TIMER_TYPE;

struct _KDPC;
typedef struct _KDPC* PKDPC;

typedef struct _KTIMER {
    DISPATCHER_HEADER Header;
    LONGLONG DueTime;  // on the clock's time line (KzClockNow), 100 ns units
    BOOLEAN Inserted;  // set and not yet expired
    UCHAR Reserved[7];
} KTIMER, *PKTIMER, *PRKTIMER;

VOID KeInitializeTimer(PKTIMER timer);
VOID KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type);
// dueTime in 100 ns units: negative relative to now, positive an absolute
// system time (KeQuerySystemTime). Answers TRUE when the timer was already set
// (it is set again). A DPC is not supported (bug check).
BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc);
// Answers TRUE when the timer was set and had not expired.
BOOLEAN KeCancelTimer(PKTIMER timer);
BOOLEAN KeReadStateTimer(PKTIMER timer);

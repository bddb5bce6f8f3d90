// Dispatcher objects: the waitable kernel objects (events, mutexes, timers,
// threads) all start with a DISPATCHER_HEADER. A wait is satisfied when the
// object is signalled, at that moment and under the one dispatcher lock, as
// the Windows kernel does it: a synchronization event or a mutex is consumed
// by exactly one waiter, and a waiter never touches the object again after
// its wait was satisfied (so the object may be freed right after it is set).
#pragma once

#include "platform/kernel/nt_types.h"

typedef struct _DISPATCHER_HEADER {
    UCHAR Type;  // kind of object; 0 means "never initialised"
    UCHAR Reserved[3];
    LONG SignalState;         // > 0 signalled (for a mutex: 1 free, <= 0 held)
    LIST_ENTRY WaitListHead;  // wait blocks of the threads that wait on the object
} DISPATCHER_HEADER, *PDISPATCHER_HEADER;

// One entry of a thread's wait: links the waiting thread into an object's list.
typedef struct _KWAIT_BLOCK {
    LIST_ENTRY WaitListEntry;
    struct KzWaiter* Waiter;
    PVOID Object;
    USHORT WaitKey;  // index of the object in the wait's array
    UCHAR WaitType;
    UCHAR Reserved;
} KWAIT_BLOCK, *PKWAIT_BLOCK;

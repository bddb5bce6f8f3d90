// The driver's work items. Every system work item the driver queues carries a
// record {routine, context}; the system calls one common trampoline, which calls
// routine(record, context). The routine owns the record and frees it
// (KzWorkItemFree for a record from KzWorkItemAllocate).
//
// A caller that needs more per-item data puts KzWorkItem first in a larger
// record of its own, initialises it with KzWorkItemInit and frees the larger
// record itself.
#pragma once

#include "platform/kernel/nt_types.h"
#include "platform/kernel/work_item.h"

struct KzWorkItem;
typedef void (*KzWorkRoutine)(KzWorkItem* record, PVOID context);

struct KzWorkItem {
    WORK_QUEUE_ITEM queueItem;  // the system's part; its parameter is the record
    KzWorkRoutine routine;
    PVOID context;
};

// The one routine the system calls for every driver work item.
void KzWorkItemTrampoline(PVOID parameter);

void KzWorkItemInit(KzWorkItem* record, KzWorkRoutine routine, PVOID context);

// A plain record from non-paged pool, initialised; null without memory.
KzWorkItem* KzWorkItemAllocate(KzWorkRoutine routine, PVOID context);
void KzWorkItemFree(KzWorkItem* record);

// Queues the record (DelayedWorkQueue unless told otherwise). Callable at
// IRQL <= DISPATCH_LEVEL.
void KzWorkItemQueue(KzWorkItem* record, WORK_QUEUE_TYPE queue = DelayedWorkQueue);

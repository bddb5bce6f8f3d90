// Executive work items: ExQueueWorkItem hands a routine to the system worker
// threads of a queue; they call it at PASSIVE_LEVEL, one item at a time per
// worker, in queue order. A routine that returns at a raised IRQL or with a
// lock held is a bug check.
//
// Tests and the simulated machine: KzWorkQueuesDrain() waits until every item
// queued so far has run.
#pragma once

#include "platform/kernel/nt_types.h"

typedef enum _WORK_QUEUE_TYPE {
    CriticalWorkQueue = 0,
    DelayedWorkQueue = 1,
    HyperCriticalWorkQueue = 2,
} WORK_QUEUE_TYPE;

typedef VOID (*PWORKER_THREAD_ROUTINE)(PVOID parameter);

typedef struct _WORK_QUEUE_ITEM {
    LIST_ENTRY List;
    PWORKER_THREAD_ROUTINE WorkerRoutine;
    PVOID Parameter;
} WORK_QUEUE_ITEM, *PWORK_QUEUE_ITEM;

inline VOID ExInitializeWorkItem(PWORK_QUEUE_ITEM item, PWORKER_THREAD_ROUTINE routine,
                                 PVOID parameter) {
    item->List.Flink = nullptr;
    item->List.Blink = nullptr;
    item->WorkerRoutine = routine;
    item->Parameter = parameter;
}

// Callable at IRQL <= DISPATCH_LEVEL. The item must stay valid until its
// routine runs (the routine usually frees it).
VOID ExQueueWorkItem(PWORK_QUEUE_ITEM item, WORK_QUEUE_TYPE queueType);

void KzWorkQueuesDrain();

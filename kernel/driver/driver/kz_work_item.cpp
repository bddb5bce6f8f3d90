/*
 * Wraps executive work items so that each carries a routine and a context. Init points the system
 * item at the common trampoline with the record as its parameter, and Allocate adds a non-paged
 * record. The trampoline hands the record back to its routine.
 */
#include "kernel/driver/driver/kz_work_item.h"

#include "platform/kernel/pool.h"

namespace {
constexpr ULONG kWorkItemTag = KzPoolTag("KzWi");
}

void KzWorkItemTrampoline(PVOID parameter) {
    auto* record = static_cast<KzWorkItem*>(parameter);
    // The routine may free the record: read nothing from it afterwards.
    record->routine(record, record->context);
}

void KzWorkItemInit(KzWorkItem* record, KzWorkRoutine routine, PVOID context) {
    record->routine = routine;
    record->context = context;
    ExInitializeWorkItem(&record->queueItem, &KzWorkItemTrampoline, record);
}

KzWorkItem* KzWorkItemAllocate(KzWorkRoutine routine, PVOID context) {
    auto* record = static_cast<KzWorkItem*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(KzWorkItem), kWorkItemTag));
    if (record != nullptr) {
        KzWorkItemInit(record, routine, context);
    }
    return record;
}

void KzWorkItemFree(KzWorkItem* record) {
    // Only for records from KzWorkItemAllocate, because it frees with the same pool tag.
    ExFreePoolWithTag(record, kWorkItemTag);
}

void KzWorkItemQueue(KzWorkItem* record, WORK_QUEUE_TYPE queue) {
    ExQueueWorkItem(&record->queueItem, queue);
}

// The driver's small shared routines: the statistics counters, the work-item
// trampoline and the default IRP handler.
#include <gtest/gtest.h>

#include "kernel/driver/driver/kz_default_irp_handler.h"
#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/driver/kz_work_item.h"
#include "platform/kernel/event.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/wait.h"
#include "sim/machine.h"

namespace {

// `KzStatisticsCount` raises its counter and the event total `counters[0]`: two `SelectFailed`
// plus one `AsioLateClient` give 3. `Add` and `Store` leave the total alone. The indices 5, 71, 49
// and 11 are where this block holds these counters.
TEST(DriverStatistics, CountingRaisesTheEventTotalToo) {
    KzStatisticsZero();
    KzStatisticsCount(KzStatSelectFailed);
    KzStatisticsCount(KzStatSelectFailed);
    KzStatisticsCount(KzStatAsioLateClient);
    KzStatisticsAdd(KzStatMidiInBytes, 64);  // byte totals are no events
    KzStatisticsStore(KzStatLastVendorUrbStatus, 0xC0000001u);
    KzStatisticsBlock copy;
    KzStatisticsCopy(&copy);
    EXPECT_EQ(3u, copy.counters[0]);
    EXPECT_EQ(2u, copy.counters[5]);
    EXPECT_EQ(1u, copy.counters[71]);
    EXPECT_EQ(64u, copy.counters[49]);
    EXPECT_EQ(0xC0000001u, copy.counters[11]);
    // Counting the event total itself adds one, not two: 3 + 1 = 4.
    KzStatisticsCount(KzStatEvents);  // the event total alone counts once
    EXPECT_EQ(4u, KzStatisticsRead(KzStatEvents));
    KzStatisticsZero();
    KzStatisticsCopy(&copy);
    for (std::uint32_t counter : copy.counters) {
        EXPECT_EQ(0u, counter);
    }
}

struct WorkContext {
    KzWorkItem* seenRecord = nullptr;
    PVOID seenContext = nullptr;
    KEVENT done;
};

// The routine frees its own record before setting the event, so once the test wakes it reads only
// fields of `work`.
void RecordAndFree(KzWorkItem* record, PVOID context) {
    auto* work = static_cast<WorkContext*>(context);
    work->seenRecord = record;
    work->seenContext = context;
    KzWorkItemFree(record);  // the routine owns the record
    KeSetEvent(&work->done, IO_NO_INCREMENT, FALSE);
}

TEST(DriverWorkItem, TrampolineCallsTheRoutineWithItsRecordAndContext) {
    KzMachine machine;
    const ULONGLONG mark = KzPoolMark();
    WorkContext work;
    KeInitializeEvent(&work.done, NotificationEvent, FALSE);
    KzWorkItem* record = KzWorkItemAllocate(&RecordAndFree, &work);
    ASSERT_NE(nullptr, record);
    KzWorkItemQueue(record, DelayedWorkQueue);
    LARGE_INTEGER timeout;
    // A negative time is relative, in 100 ns units: 10 × 1000 × 1000 × 10 = 10^8 units, which is
    // 10 s.
    timeout.QuadPart = -10LL * 1000 * 1000 * 10;  // 10 s
    ASSERT_EQ(STATUS_SUCCESS,
              KeWaitForSingleObject(&work.done, Executive, KernelMode, FALSE, &timeout));
    EXPECT_EQ(record, work.seenRecord);
    EXPECT_EQ(&work, work.seenContext);
    // The work queues are drained before the pool is compared with `mark`, so nothing still in
    // flight counts as a leak.
    KzWorkQueuesDrain();
    EXPECT_EQ("", KzPoolLeakReport(mark));
}

NTSTATUS g_completedStatus = STATUS_PENDING;

// Returning `STATUS_MORE_PROCESSING_REQUIRED` stops completion here, so the IRP stays with the
// test and is freed below.
NTSTATUS NoteCompletion(PDEVICE_OBJECT, PIRP irp, PVOID) {
    g_completedStatus = irp->IoStatus.Status;
    return STATUS_MORE_PROCESSING_REQUIRED;
}

TEST(DriverDefaultIrpHandler, CompletesWithNotImplemented) {
    KzMachine machine;
    PIRP irp = IoAllocateIrp(2, FALSE);
    ASSERT_NE(nullptr, irp);
    IoSetCompletionRoutine(irp, &NoteCompletion, nullptr, TRUE, TRUE, TRUE);
    // Advances to the stack location that holds the completion routine, as a call down would, so
    // completing the IRP in the handler runs `NoteCompletion`.
    IoSetNextIrpStackLocation(irp);
    EXPECT_EQ(STATUS_NOT_IMPLEMENTED, KzDefaultIrpHandler(nullptr, irp));
    EXPECT_EQ(STATUS_NOT_IMPLEMENTED, g_completedStatus);
    IoFreeIrp(irp);
}

}  // namespace

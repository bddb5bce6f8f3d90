// System threads, the kit's SystemThread record and the work queues.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/kit/kernel_event.h"
#include "platform/kit/system_thread.h"
#include "platform/ob/object.h"

namespace {

// Shared by the test and TerminatingRoutine: release holds the routine until the test has checked
// the timed-out wait and the priority calls. irql starts at HIGH_LEVEL, so a routine that never
// records its IRQL fails the PASSIVE_LEVEL check.
struct Probe {
    KernelEvent release{NotificationEvent, FALSE};
    std::atomic<bool> localDestroyed{false};
    std::atomic<bool> afterTerminate{false};
    std::atomic<KIRQL> irql{HIGH_LEVEL};
};

// Its destructor sets localDestroyed. A true value after the thread ends shows that
// PsTerminateSystemThread unwound the routine's stack and ran destructors of its locals.
struct Sentinel {
    Probe* probe;
    ~Sentinel() { probe->localDestroyed = true; }
};

VOID TerminatingRoutine(PVOID context) {
    auto* probe = static_cast<Probe*>(context);
    Sentinel local{probe};
    probe->irql = KeGetCurrentIrql();
    probe->release.Wait();
    // Ends the thread here, so the line after it must not run; afterTerminate staying false proves
    // that.
    PsTerminateSystemThread(STATUS_SUCCESS);
    probe->afterTerminate = true;  // never reached
}

TEST(KernelSystemThread, RunsAtPassiveEndsByUnwindingAndSignalsItsObject) {
    // Live system threads before the test; the count must come back to this only after the object
    // reference and the handle are both dropped.
    std::size_t alive = KzSystemThreadsAlive();
    Probe probe;
    HANDLE handle = nullptr;
    ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                   TerminatingRoutine, &probe),
              STATUS_SUCCESS);
    PVOID thread = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                        &thread, nullptr),
              STATUS_SUCCESS);
    LARGE_INTEGER timeout;
    // A 5 ms relative timeout. The routine is still blocked on release, so the thread object is
    // unsignalled and the wait must time out.
    timeout.QuadPart = KzRelativeMs(5);
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &timeout),
              STATUS_TIMEOUT);
    // KeSetPriorityThread answers the previous priority, which for a fresh thread is
    // KZ_DEFAULT_THREAD_PRIORITY.
    EXPECT_EQ(KeSetPriorityThread(static_cast<PKTHREAD>(thread), 16), KZ_DEFAULT_THREAD_PRIORITY);
    EXPECT_EQ(KeQueryPriorityThread(static_cast<PKTHREAD>(thread)), 16);
    probe.release.Set();
    // After release the routine terminates and the thread object becomes signalled; a null timeout
    // waits without limit.
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_TRUE(probe.localDestroyed.load());
    EXPECT_FALSE(probe.afterTerminate.load());
    EXPECT_EQ(probe.irql.load(), PASSIVE_LEVEL);
    ObDereferenceObject(thread);
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    EXPECT_EQ(KzSystemThreadsAlive(), alive);
}

// record lets the routine end its own SystemThread through Terminate.
struct KitProbe {
    SystemThread* record;
    KernelEvent release{NotificationEvent, FALSE};
};

VOID KitRoutine(PVOID context) {
    auto* probe = static_cast<KitProbe*>(context);
    probe->release.Wait();
    probe->record->Terminate(STATUS_SUCCESS);
}

TEST(KernelSystemThread, KitRecordStartsWaitsAndMarksTheEnd) {
    SystemThread thread;
    KitProbe probe{&thread};
    ASSERT_EQ(thread.Start(KitRoutine, &probe), STATUS_SUCCESS);
    EXPECT_TRUE(thread.IsStarted());
    // A second Start on a record that is already started is refused and leaves the running thread
    // alone.
    EXPECT_EQ(thread.Start(KitRoutine, &probe), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(thread.WaitMs(5), STATUS_TIMEOUT);
    probe.release.Set();
    EXPECT_EQ(thread.Wait(), STATUS_SUCCESS);
    EXPECT_TRUE(thread.HasEnded());
    // Release empties the record, after which IsStarted reports false.
    thread.Release();
    EXPECT_FALSE(thread.IsStarted());
}

// Returns with the IRQL still raised to DISPATCH_LEVEL (2), which the death test expects to end in
// a bug check naming IRQL 2.
VOID EndsAtDispatch(PVOID) {
    KIRQL old = KeRaiseIrqlToDpcLevel();
    (void)old;
}

TEST(KernelSystemThreadDeathTest, EndingAtRaisedIrqlOrFromAForeignThreadIsABugCheck) {
    // Threadsafe style re-runs the test binary for each death statement, which is needed once
    // threads exist in the process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            SystemThread thread;
            thread.Start(EndsAtDispatch, nullptr);
            thread.Wait();
        },
        "system thread .* ended at IRQL 2");
    // Called on the test's own thread, which is not a system thread.
    EXPECT_DEATH(PsTerminateSystemThread(STATUS_SUCCESS), "not a system thread");
}

struct WorkProbe {
    WORK_QUEUE_ITEM item;
    std::atomic<int> runs{0};
    std::atomic<KIRQL> irql{HIGH_LEVEL};
    PKTHREAD ranOn = nullptr;  // the simulated thread (workers may share a host thread)
};

VOID CountWork(PVOID context) {
    auto* probe = static_cast<WorkProbe*>(context);
    probe->irql = KeGetCurrentIrql();
    probe->ranOn = KeGetCurrentThread();
    ++probe->runs;
}

TEST(KernelWorkItem, DelayedAndHyperCriticalItemsRunAtPassiveOnWorkerThreads) {
    // CriticalWorkQueue is run through the same checks as the two queues the test is named for.
    for (WORK_QUEUE_TYPE queue : {DelayedWorkQueue, HyperCriticalWorkQueue, CriticalWorkQueue}) {
        WorkProbe probe;
        ExInitializeWorkItem(&probe.item, CountWork, &probe);
        KIRQL old = KeRaiseIrqlToDpcLevel();  // completions queue from DISPATCH_LEVEL
        ExQueueWorkItem(&probe.item, queue);
        KeLowerIrql(old);
        // Returns once the queued item has run, so the checks below see its result.
        KzWorkQueuesDrain();
        EXPECT_EQ(probe.runs.load(), 1);
        EXPECT_EQ(probe.irql.load(), PASSIVE_LEVEL);
        // The worker's simulated thread must differ from the queuing one, even if they share a
        // host thread.
        EXPECT_NE(probe.ranOn, KeGetCurrentThread());
    }
}

VOID ReturnsAtDispatch(PVOID) {
    KIRQL old = KeRaiseIrqlToDpcLevel();
    (void)old;
}

TEST(KernelWorkItemDeathTest, RoutineReturningAtRaisedIrqlIsABugCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            static WORK_QUEUE_ITEM item;
            ExInitializeWorkItem(&item, ReturnsAtDispatch, nullptr);
            ExQueueWorkItem(&item, DelayedWorkQueue);
            KzWorkQueuesDrain();
        },
        "WORKER_THREAD_RETURNED_AT_BAD_IRQL");
}

}  // namespace

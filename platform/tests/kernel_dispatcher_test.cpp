// Events, waits, kernel mutexes and timers: the promises the driver relies on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/machine_thread.h"
#include "platform/kernel/machine_wait.h"
#include "platform/kit/kernel_event.h"
#include "platform/kit/kernel_mutex.h"
#include "platform/kit/kernel_timer.h"

namespace {

// Exercises the simulated kernel's dispatcher objects (events, single and multi-object waits,
// recursive mutexes, timers) and its clock in virtual and real-time mode. Waiters run on
// KzMachineThread threads. The test lets the machine run until they are parked on the object
// (WaitUntilBlocked, KzRunUntil), then signals and joins. Under the virtual clock, time stands
// still while any machine thread runs and jumps to the earliest deadline once all of them wait, so
// the timing checks compare exact 100-ns tick counts: 30 ms is 30 * 10000. Relative turns
// milliseconds into the relative timeout the wait calls take. The death tests check the bug checks
// raised for misuse.
LARGE_INTEGER Relative(LONGLONG milliseconds) {
    LARGE_INTEGER t;
    t.QuadPart = KzRelativeMs(milliseconds);
    return t;
}

// KeSetEvent answers the state before the call: the first set answers the initial state and the
// second answers 1. With no waiter present, both event types behave alike here.
TEST(KernelEvent, SetAnswersThePreviousState) {
    struct Case {
        EVENT_TYPE type;
        BOOLEAN initial;
        LONG expected;
    };
    // The four cases cover each event type with each initial state.
    for (Case c : {Case{NotificationEvent, FALSE, 0}, Case{NotificationEvent, TRUE, 1},
                   Case{SynchronizationEvent, FALSE, 0}, Case{SynchronizationEvent, TRUE, 1}}) {
        KEVENT event;
        KeInitializeEvent(&event, c.type, c.initial);
        EXPECT_EQ(KeSetEvent(&event, IO_NO_INCREMENT, FALSE), c.expected);
        EXPECT_EQ(KeSetEvent(&event, IO_NO_INCREMENT, FALSE), 1);
        EXPECT_EQ(KeResetEvent(&event), 1);
        EXPECT_EQ(KeReadStateEvent(&event), 0);
    }
}

// A timeout of zero polls without blocking. The satisfied wait consumes the synchronization event,
// so the second poll times out, while the notification event stays signalled through both waits.
TEST(KernelEvent, SynchronizationEventResetsOnASatisfiedWaitNotificationDoesNot) {
    LARGE_INTEGER poll;
    poll.QuadPart = 0;
    KernelEvent sync(SynchronizationEvent, TRUE);
    EXPECT_EQ(sync.Wait(&poll), STATUS_SUCCESS);
    EXPECT_FALSE(sync.IsSignaled());
    EXPECT_EQ(sync.Wait(&poll), STATUS_TIMEOUT);

    KernelEvent notification(NotificationEvent, TRUE);
    EXPECT_EQ(notification.Wait(&poll), STATUS_SUCCESS);
    EXPECT_EQ(notification.Wait(&poll), STATUS_SUCCESS);
    EXPECT_TRUE(notification.IsSignaled());
}

// Lets the machine run until `waiters` threads wait on the object.
void WaitUntilBlocked(PVOID object, ULONG waiters) {
    // The 60000 is a limit in simulated milliseconds; failing it fails the calling test through
    // ASSERT_TRUE.
    ASSERT_TRUE(KzRunUntil([&] { return KzWaitersOn(object) >= waiters; }, 60000));
}

TEST(KernelEvent, SetGivesASynchronizationEventToOneWaiterAndANotificationToAll) {
    for (EVENT_TYPE type : {SynchronizationEvent, NotificationEvent}) {
        KernelEvent event(type, FALSE);
        std::atomic<int> woken{0};
        auto waiter = [&] {
            if (event.WaitMs(60000) == STATUS_SUCCESS) {
                ++woken;
            }
        };
        KzMachineThread a(waiter);
        KzMachineThread b(waiter);
        // Both threads must be parked before Set; a thread arriving later could find the event
        // already set or consumed, and the wake counts would no longer show the difference between
        // the types.
        WaitUntilBlocked(event.Object(), 2);
        EXPECT_EQ(event.Set(), 0);
        if (type == SynchronizationEvent) {
            // Exactly one waiter was released and the event consumed.
            ASSERT_TRUE(KzRunUntil([&] { return woken.load() != 0; }, 60000));
            EXPECT_EQ(KzWaitersOn(event.Object()), 1u);
            EXPECT_FALSE(event.IsSignaled());
            event.Set();
        }
        a.Join();
        b.Join();
        EXPECT_EQ(woken.load(), 2);
        // The second synchronization waiter consumed the event, so only the notification event
        // ends signalled.
        EXPECT_EQ(event.IsSignaled(), type == NotificationEvent);
    }
}

TEST(KernelEvent, AWaiterDoesNotTouchTheEventOnceItWasSet) {
    // The setter frees the event right after setting it: the released waiter
    // must not read it again (the sanitizers would see it).
    for (int round = 0; round < 20; ++round) {
        // The event comes from the simulated non-paged pool and is deleted right after Set; twenty
        // rounds vary how the waiter's wake-up interleaves with the delete.
        auto* event = new (NonPagedPool) KernelEvent(SynchronizationEvent, FALSE);
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        KzMachineThread waiter([&] { status = event->WaitMs(60000); });
        WaitUntilBlocked(event->Object(), 1);
        event->Set();
        delete event;
        waiter.Join();
        EXPECT_EQ(status, STATUS_SUCCESS);
    }
}

// a is clear and b and c are set. WaitAny answers STATUS_WAIT_0 plus the lowest satisfied index,
// here 1, and consumes only b, so the next wait answers index 2.
TEST(KernelWait, WaitAnyAnswersTheLowestSignalledIndexAndConsumesOnlyIt) {
    KEVENT a, b, c;
    KeInitializeEvent(&a, SynchronizationEvent, FALSE);
    KeInitializeEvent(&b, SynchronizationEvent, TRUE);
    KeInitializeEvent(&c, SynchronizationEvent, TRUE);
    PVOID objects[3] = {&a, &b, &c};
    LARGE_INTEGER timeout = Relative(10);
    EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, &timeout,
                                       nullptr),
              STATUS_WAIT_1);
    EXPECT_EQ(KeReadStateEvent(&b), 0);
    EXPECT_EQ(KeReadStateEvent(&c), 1);
    EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, &timeout,
                                       nullptr),
              STATUS_WAIT_2);
}

TEST(KernelWait, WaitAnyTimesOutAfterTheTimeOutOnTheClock) {
    KEVENT a, b;
    KeInitializeEvent(&a, NotificationEvent, FALSE);
    KeInitializeEvent(&b, SynchronizationEvent, FALSE);
    PVOID objects[2] = {&a, &b};
    LARGE_INTEGER timeout = Relative(30);
    LONGLONG before = KzClockNow();
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &timeout,
                                       nullptr),
              STATUS_TIMEOUT);
    // Neither event is ever set, so the wait lasts the full 30 ms, at least 300000 ticks on the
    // clock.
    EXPECT_GE(KzClockNow() - before, 30 * 10000);
}

TEST(KernelWait, WaitAnyIsReleasedBySetFromAnotherThread) {
    KEVENT a, b;
    KeInitializeEvent(&a, SynchronizationEvent, FALSE);
    KeInitializeEvent(&b, SynchronizationEvent, FALSE);
    KzMachineThread setter([&] { KeSetEvent(&b, 0, FALSE); });
    PVOID objects[2] = {&a, &b};
    LARGE_INTEGER timeout = Relative(60000);
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &timeout,
                                       nullptr),
              STATUS_WAIT_1);
    setter.Join();
    // The wait that b satisfied also consumed it, as b is a synchronization event.
    EXPECT_EQ(KeReadStateEvent(&b), 0);
}

TEST(KernelWait, WaitAllNeedsEveryObjectAndConsumesThemTogether) {
    KEVENT a, b;
    KeInitializeEvent(&a, SynchronizationEvent, TRUE);
    KeInitializeEvent(&b, SynchronizationEvent, FALSE);
    PVOID objects[2] = {&a, &b};
    LARGE_INTEGER poll;
    poll.QuadPart = 0;
    // With b still clear the zero-timeout WaitAll fails and must leave a's signal in place.
    EXPECT_EQ(
        KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, &poll, nullptr),
        STATUS_TIMEOUT);
    EXPECT_EQ(KeReadStateEvent(&a), 1);  // not consumed by a wait that did not finish
    KzMachineThread setter([&] { KeSetEvent(&b, 0, FALSE); });
    LARGE_INTEGER timeout = Relative(60000);
    // Once the setter signals b, both objects are consumed in the one wait, which answers index 0.
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, &timeout,
                                       nullptr),
              STATUS_WAIT_0);
    setter.Join();
    EXPECT_EQ(KeReadStateEvent(&a), 0);
    EXPECT_EQ(KeReadStateEvent(&b), 0);
}

TEST(KernelWaitDeathTest, TooManyObjectsWithoutWaitBlocks) {
    // gtest's threadsafe style runs the death test in a freshly started process, which suits a
    // machine that runs its own threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KEVENT events[4];
    PVOID objects[4];
    for (int i = 0; i < 4; ++i) {
        KeInitializeEvent(&events[i], NotificationEvent, FALSE);
        objects[i] = &events[i];
    }
    // Four objects are passed with no wait-block array, which the simulation refuses with a bug
    // check.
    EXPECT_DEATH(KeWaitForMultipleObjects(4, objects, WaitAny, Executive, KernelMode, FALSE,
                                          nullptr, nullptr),
                 "no wait-block array");
    KEVENT never;
    // A zero-filled KEVENT was never passed to KeInitializeEvent, and waiting on it is a bug
    // check.
    std::memset(&never, 0, sizeof never);
    EXPECT_DEATH(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, nullptr),
                 "not an initialised event");
}

TEST(KernelMutex, IsRecursiveForItsOwnerAndExcludesOthers) {
    KernelMutex mutex;
    EXPECT_EQ(mutex.Wait(), STATUS_SUCCESS);
    EXPECT_EQ(mutex.Wait(), STATUS_SUCCESS);
    EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
    KzMachineThread other([&] { EXPECT_EQ(mutex.WaitMs(20), STATUS_TIMEOUT); });
    other.Join();
    // Release answers the state before the call: two acquisitions leave -1, the first release
    // answers -1 and the second answers 0, freeing the mutex.
    EXPECT_EQ(mutex.Release(), -1);
    EXPECT_EQ(mutex.Release(), 0);
    EXPECT_FALSE(mutex.IsOwnedByCurrentThread());
    // Having released everything, the thread must be back at passive level with no mutex held.
    EXPECT_TRUE(KzVerifierIsPassiveAndUnlocked());
    KzMachineThread taker([&] {
        EXPECT_EQ(mutex.WaitMs(60000), STATUS_SUCCESS);
        mutex.Release();
    });
    taker.Join();
}

TEST(KernelMutex, AWaitingThreadGetsItWhenTheOwnerReleases) {
    KernelMutex mutex;
    mutex.Wait();
    std::atomic<bool> owned{false};
    KzMachineThread other([&] {
        EXPECT_EQ(mutex.WaitMs(60000), STATUS_SUCCESS);
        owned = mutex.IsOwnedByCurrentThread();
        mutex.Release();
    });
    // Release only after the other thread is parked, so that the test shows ownership passing to a
    // waiter rather than a free acquire.
    WaitUntilBlocked(mutex.Object(), 1);
    mutex.Release();
    other.Join();
    EXPECT_TRUE(owned.load());
}

TEST(KernelMutexDeathTest, ReleaseByANonOwnerIsABugCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KernelMutex mutex;
    // The main thread never acquired the mutex.
    EXPECT_DEATH(mutex.Release(), "THREAD_NOT_MUTEX_OWNER.*not held");
}

TEST(KernelTimer, ExpiresAtItsDueTimeAndCanBeCancelled) {
    KernelTimer timer;
    EXPECT_FALSE(timer.HasExpired());
    // SetMs answers whether the timer was already set: false the first time, and true the second
    // time, which replaces the due time.
    EXPECT_FALSE(timer.SetMs(50));
    const LONGLONG armed = KzClockNow();  // read before the timer is set again
    EXPECT_TRUE(timer.SetMs(20));         // already set: set again, to the new due time
    EXPECT_EQ(timer.Wait(), STATUS_SUCCESS);
    // The due time counts from the second SetMs, so exactly 20 ms (200000 ticks) pass after armed.
    EXPECT_EQ(KzClockNow() - armed, 20 * 10000);
    EXPECT_TRUE(timer.HasExpired());
    EXPECT_FALSE(timer.Cancel());  // expired: nothing to cancel

    timer.SetMs(60000);
    EXPECT_TRUE(timer.Cancel());
    EXPECT_FALSE(timer.HasExpired());
    LARGE_INTEGER timeout = Relative(5);
    // A cancelled timer never signals, so a 5 ms wait on it times out.
    EXPECT_EQ(timer.Wait(&timeout), STATUS_TIMEOUT);
}

TEST(KernelTimer, SynchronizationTimerReleasesOneWait) {
    KernelTimer timer(SynchronizationTimer);
    // A due time of -1 is relative, one 100-ns tick from now. The satisfied wait resets a
    // synchronization timer, so it no longer reads as expired.
    timer.Set(-1);
    EXPECT_EQ(timer.Wait(), STATUS_SUCCESS);
    EXPECT_FALSE(timer.HasExpired());
}

// The clock in real time (the mode for watching the machine live): the speed
// factor scales every wait, also one already in progress.
class RealTimeClockTest : public ::testing::Test {
  protected:
    void SetUp() override { KzClockSetMode(KzClockMode::RealTime); }
    // Resetting the clock returns later tests to virtual mode, which the VirtualClock tests assert
    // first.
    void TearDown() override { KzClockReset(); }
};

TEST_F(RealTimeClockTest, SpeedFactorShortensRealWaits) {
    KzClockSetSpeed(200.0);
    KernelEvent never(NotificationEvent, FALSE);
    LARGE_INTEGER systemBefore;
    KeQuerySystemTime(&systemBefore);
    EXPECT_EQ(never.WaitMs(2000), STATUS_TIMEOUT);  // 2 s simulated, 10 ms real
    LARGE_INTEGER systemAfter;
    KeQuerySystemTime(&systemAfter);
    // Simulated system time still advances by the full 2 s, however little real time passed.
    EXPECT_GE(systemAfter.QuadPart - systemBefore.QuadPart, 2000LL * 10000);
}

TEST_F(RealTimeClockTest, ASpeedChangeReachesAWaitInProgress) {
    KernelEvent never(NotificationEvent, FALSE);
    NTSTATUS status = STATUS_SUCCESS;
    KzMachineThread waiter([&] { status = never.WaitMs(20000); });  // 20 s at real speed
    WaitUntilBlocked(never.Object(), 1);
    // Raising the speed to 1000 while the wait is parked shortens what remains of its 20 simulated
    // seconds to about 20 ms of real time.
    KzClockSetSpeed(1000.0);
    waiter.Join();  // would take 20 s if the wait kept its first deadline
    EXPECT_EQ(status, STATUS_TIMEOUT);
}

// Virtual time: it stands still while a thread of the machine runs and jumps
// to the earliest deadline once all of them wait.
TEST(VirtualClock, StandsStillWhileAThreadRunsAndJumpsToEachDeadlineExactly) {
    // Virtual mode is the default for tests that do not change it.
    ASSERT_EQ(KzClockGetMode(), KzClockMode::Virtual);
    const LONGLONG start = KzClockNow();
    volatile double sink = 0;
    // A busy loop on the only running thread: the virtual clock must not move while it runs.
    for (int i = 0; i < 1000000; ++i) {
        sink = sink + i;
    }
    EXPECT_EQ(KzClockNow(), start);

    // Three sleepers and a timer: each wakes exactly at its due time, in order.
    LONGLONG wokeAt[3] = {};
    std::vector<KzMachineThread> sleepers;
    for (int i = 0; i < 3; ++i) {
        // The sleepers wake at 10 and 20 ms, then the main thread at its 25 ms timer, then the
        // last sleeper at 30 ms, where the clock ends after the joins.
        const LONGLONG ms = 30 - 10 * i;  // 30, 20, 10 ms
        sleepers.emplace_back([&wokeAt, i, ms] {
            LARGE_INTEGER delay;
            delay.QuadPart = KzRelativeMs(ms);
            KeDelayExecutionThread(KernelMode, FALSE, &delay);
            wokeAt[i] = KzClockNow();
        });
    }
    KernelTimer timer;
    timer.SetMs(25);
    EXPECT_EQ(timer.Wait(), STATUS_SUCCESS);
    EXPECT_EQ(KzClockNow() - start, 25 * 10000);
    for (KzMachineThread& sleeper : sleepers) {
        sleeper.Join();
    }
    EXPECT_EQ(wokeAt[0] - start, 30 * 10000);
    EXPECT_EQ(wokeAt[1] - start, 20 * 10000);
    EXPECT_EQ(wokeAt[2] - start, 10 * 10000);
    EXPECT_EQ(KzClockNow() - start, 30 * 10000);
}

TEST(VirtualClock, CounterInterruptTimeAndSystemTimeReadTheOneClock) {
    LARGE_INTEGER frequency;
    const LARGE_INTEGER counterBefore = KeQueryPerformanceCounter(&frequency);
    EXPECT_EQ(frequency.QuadPart, 10000000);
    const ULONGLONG interruptBefore = KeQueryInterruptTime();
    LARGE_INTEGER systemBefore;
    KeQuerySystemTime(&systemBefore);
    LARGE_INTEGER delay;
    delay.QuadPart = KzRelativeMs(500);
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &delay), STATUS_SUCCESS);
    LARGE_INTEGER systemAfter;
    KeQuerySystemTime(&systemAfter);
    // At 10,000,000 counts per second, 500 ms is 5,000,000 counts, the same number of 100-ns ticks
    // that interrupt time and system time advance.
    EXPECT_EQ(KeQueryPerformanceCounter(nullptr).QuadPart - counterBefore.QuadPart,
              frequency.QuadPart / 2);
    EXPECT_EQ(KeQueryInterruptTime() - interruptBefore, 500ULL * 10000);
    EXPECT_EQ(systemAfter.QuadPart - systemBefore.QuadPart, 500LL * 10000);
}

TEST(VirtualClock, LongSimulatedWaitsCostNoRealTime) {
    KernelEvent never(NotificationEvent, FALSE);
    const LONGLONG start = KzClockNow();
    const auto realStart = std::chrono::steady_clock::now();
    EXPECT_EQ(never.WaitMs(10000), STATUS_TIMEOUT);
    LARGE_INTEGER delay;
    delay.QuadPart = KzRelativeMs(2000);
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &delay), STATUS_SUCCESS);
    // A 10000 ms wait plus a 2000 ms delay give 12000 ms, which is 120,000,000 ticks.
    EXPECT_EQ(KzClockNow() - start, 12000LL * 10000);
    // Twelve seconds of simulated time in far less than that: a sanity bound, not a speed target.
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(6));
}

TEST(VirtualClock, RunUntilSeesTheMachineSettleAndTimesOutOnTheClock) {
    std::atomic<int> stage{0};
    KzMachineThread worker([&] {
        LARGE_INTEGER delay;
        delay.QuadPart = KzRelativeMs(40);
        KeDelayExecutionThread(KernelMode, FALSE, &delay);
        stage = 1;
    });
    const LONGLONG start = KzClockNow();
    EXPECT_TRUE(KzRunUntil([&] { return stage.load() == 1; }, 1000));
    // The worker's delay ends at 40 ms, and KzRunUntil stops at that deadline.
    EXPECT_EQ(KzClockNow() - start, 40 * 10000);  // seen at the instant it happened
    EXPECT_FALSE(KzRunUntil([] { return false; }, 5000));
    // A predicate that never holds lets the full 5000 ms pass: 40 + 5000 = 5040 ms. KzRunForMs
    // then adds 7 ms, giving 5047.
    EXPECT_EQ(KzClockNow() - start, 5040LL * 10000);
    KzRunForMs(7);
    EXPECT_EQ(KzClockNow() - start, 5047LL * 10000);
    worker.Join();
}

TEST(VirtualClock, SwitchingModesKeepsTheTimeLine) {
    const LONGLONG before = KzClockNow();
    KzClockSetMode(KzClockMode::RealTime);
    const LONGLONG inRealTime = KzClockNow();
    KzClockSetMode(KzClockMode::Virtual);
    EXPECT_GE(inRealTime, before);
    // Each switch must keep the clock from going back.
    EXPECT_GE(KzClockNow(), inRealTime);
}

TEST(VirtualClockDeathTest, ADeadlockIsABugCheckNamingTheWaitingThreads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both threads wait without a timeout on an event nobody sets, so the clock has no deadline to
    // jump to. The bug check names each waiting thread and what it waits on.
    EXPECT_DEATH(
        {
            KernelEvent never(NotificationEvent, FALSE);
            KzMachineThread helper("helper thread", [&] { never.Wait(); });
            never.Wait();
        },
        "deadlocked(.|\n)*main thread: a kernel wait on a notification event(.|\n)*"
        "helper thread: a kernel wait on a notification event");
}

TEST(VirtualClockDeathTest, AWaitFromAThreadOutsideTheMachineIsABugCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            KernelEvent never(NotificationEvent, FALSE);
            std::thread([&] { never.WaitMs(10); }).join();
        },
        "does not take part in the simulated machine's time: start it with KzMachineThread");
}

}  // namespace

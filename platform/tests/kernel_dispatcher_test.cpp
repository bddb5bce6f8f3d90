// Events, waits, kernel mutexes and timers: the promises the driver relies on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/kit/kernel_event.h"
#include "platform/kit/kernel_mutex.h"
#include "platform/kit/kernel_timer.h"

namespace {

LARGE_INTEGER Relative(LONGLONG milliseconds) {
    LARGE_INTEGER t;
    t.QuadPart = KzRelativeMs(milliseconds);
    return t;
}

TEST(KernelEvent, SetAnswersThePreviousState) {
    struct Case {
        EVENT_TYPE type;
        BOOLEAN initial;
        LONG expected;
    };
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

void WaitUntilBlocked(PVOID object, ULONG waiters) {
    while (KzWaitersOn(object) < waiters) {
        std::this_thread::yield();
    }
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
        std::thread a(waiter);
        std::thread b(waiter);
        WaitUntilBlocked(event.Object(), 2);
        EXPECT_EQ(event.Set(), 0);
        if (type == SynchronizationEvent) {
            // Exactly one waiter was released and the event consumed.
            while (woken.load() == 0) {
                std::this_thread::yield();
            }
            EXPECT_EQ(KzWaitersOn(event.Object()), 1u);
            EXPECT_FALSE(event.IsSignaled());
            event.Set();
        }
        a.join();
        b.join();
        EXPECT_EQ(woken.load(), 2);
        EXPECT_EQ(event.IsSignaled(), type == NotificationEvent);
    }
}

TEST(KernelEvent, AWaiterDoesNotTouchTheEventOnceItWasSet) {
    // The setter frees the event right after setting it: the released waiter
    // must not read it again (the sanitizers would see it).
    for (int round = 0; round < 20; ++round) {
        auto* event = new (NonPagedPool) KernelEvent(SynchronizationEvent, FALSE);
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        std::thread waiter([&] { status = event->WaitMs(60000); });
        WaitUntilBlocked(event->Object(), 1);
        event->Set();
        delete event;
        waiter.join();
        EXPECT_EQ(status, STATUS_SUCCESS);
    }
}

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
    EXPECT_GE(KzClockNow() - before, 30 * 10000);
}

TEST(KernelWait, WaitAnyIsReleasedBySetFromAnotherThread) {
    KEVENT a, b;
    KeInitializeEvent(&a, SynchronizationEvent, FALSE);
    KeInitializeEvent(&b, SynchronizationEvent, FALSE);
    std::thread setter([&] { KeSetEvent(&b, 0, FALSE); });
    PVOID objects[2] = {&a, &b};
    LARGE_INTEGER timeout = Relative(60000);
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &timeout,
                                       nullptr),
              STATUS_WAIT_1);
    setter.join();
    EXPECT_EQ(KeReadStateEvent(&b), 0);
}

TEST(KernelWait, WaitAllNeedsEveryObjectAndConsumesThemTogether) {
    KEVENT a, b;
    KeInitializeEvent(&a, SynchronizationEvent, TRUE);
    KeInitializeEvent(&b, SynchronizationEvent, FALSE);
    PVOID objects[2] = {&a, &b};
    LARGE_INTEGER poll;
    poll.QuadPart = 0;
    EXPECT_EQ(
        KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, &poll, nullptr),
        STATUS_TIMEOUT);
    EXPECT_EQ(KeReadStateEvent(&a), 1);  // not consumed by a wait that did not finish
    std::thread setter([&] { KeSetEvent(&b, 0, FALSE); });
    LARGE_INTEGER timeout = Relative(60000);
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, &timeout,
                                       nullptr),
              STATUS_WAIT_0);
    setter.join();
    EXPECT_EQ(KeReadStateEvent(&a), 0);
    EXPECT_EQ(KeReadStateEvent(&b), 0);
}

TEST(KernelWaitDeathTest, TooManyObjectsWithoutWaitBlocks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KEVENT events[4];
    PVOID objects[4];
    for (int i = 0; i < 4; ++i) {
        KeInitializeEvent(&events[i], NotificationEvent, FALSE);
        objects[i] = &events[i];
    }
    EXPECT_DEATH(KeWaitForMultipleObjects(4, objects, WaitAny, Executive, KernelMode, FALSE,
                                          nullptr, nullptr),
                 "no wait-block array");
    KEVENT never;
    std::memset(&never, 0, sizeof never);
    EXPECT_DEATH(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, nullptr),
                 "not an initialised event");
}

TEST(KernelMutex, IsRecursiveForItsOwnerAndExcludesOthers) {
    KernelMutex mutex;
    EXPECT_EQ(mutex.Wait(), STATUS_SUCCESS);
    EXPECT_EQ(mutex.Wait(), STATUS_SUCCESS);
    EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
    std::thread other([&] { EXPECT_EQ(mutex.WaitMs(20), STATUS_TIMEOUT); });
    other.join();
    EXPECT_EQ(mutex.Release(), -1);
    EXPECT_EQ(mutex.Release(), 0);
    EXPECT_FALSE(mutex.IsOwnedByCurrentThread());
    EXPECT_TRUE(KzVerifierIsPassiveAndUnlocked());
    std::thread taker([&] {
        EXPECT_EQ(mutex.WaitMs(60000), STATUS_SUCCESS);
        mutex.Release();
    });
    taker.join();
}

TEST(KernelMutex, AWaitingThreadGetsItWhenTheOwnerReleases) {
    KernelMutex mutex;
    mutex.Wait();
    std::atomic<bool> owned{false};
    std::thread other([&] {
        EXPECT_EQ(mutex.WaitMs(60000), STATUS_SUCCESS);
        owned = mutex.IsOwnedByCurrentThread();
        mutex.Release();
    });
    WaitUntilBlocked(mutex.Object(), 1);
    mutex.Release();
    other.join();
    EXPECT_TRUE(owned.load());
}

TEST(KernelMutexDeathTest, ReleaseByANonOwnerIsABugCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KernelMutex mutex;
    EXPECT_DEATH(mutex.Release(), "THREAD_NOT_MUTEX_OWNER.*not held");
}

TEST(KernelTimer, ExpiresAtItsDueTimeAndCanBeCancelled) {
    KernelTimer timer;
    EXPECT_FALSE(timer.HasExpired());
    EXPECT_FALSE(timer.SetMs(20));
    EXPECT_TRUE(timer.SetMs(20));  // already set: set again
    LONGLONG before = KzClockNow();
    EXPECT_EQ(timer.Wait(), STATUS_SUCCESS);
    EXPECT_GE(KzClockNow() - before, 20 * 10000);
    EXPECT_TRUE(timer.HasExpired());
    EXPECT_FALSE(timer.Cancel());  // expired: nothing to cancel

    timer.SetMs(60000);
    EXPECT_TRUE(timer.Cancel());
    EXPECT_FALSE(timer.HasExpired());
    LARGE_INTEGER timeout = Relative(5);
    EXPECT_EQ(timer.Wait(&timeout), STATUS_TIMEOUT);
}

TEST(KernelTimer, SynchronizationTimerReleasesOneWait) {
    KernelTimer timer(SynchronizationTimer);
    timer.Set(-1);
    EXPECT_EQ(timer.Wait(), STATUS_SUCCESS);
    EXPECT_FALSE(timer.HasExpired());
}

class KernelClockTest : public ::testing::Test {
  protected:
    void TearDown() override { KzClockReset(); }
};

TEST_F(KernelClockTest, SpeedFactorShortensRealWaits) {
    KzClockSetSpeed(200.0);
    KernelEvent never(NotificationEvent, FALSE);
    LARGE_INTEGER systemBefore;
    KeQuerySystemTime(&systemBefore);
    auto realBefore = std::chrono::steady_clock::now();
    EXPECT_EQ(never.WaitMs(10000), STATUS_TIMEOUT);  // 10 s simulated
    auto realElapsed = std::chrono::steady_clock::now() - realBefore;
    LARGE_INTEGER systemAfter;
    KeQuerySystemTime(&systemAfter);
    EXPECT_GE(systemAfter.QuadPart - systemBefore.QuadPart, 10000LL * 10000);
    EXPECT_LT(realElapsed, std::chrono::seconds(5));
}

TEST_F(KernelClockTest, ASpeedChangeReachesAWaitInProgress) {
    KernelEvent never(NotificationEvent, FALSE);
    NTSTATUS status = STATUS_SUCCESS;
    std::thread waiter([&] { status = never.WaitMs(20000); });  // 20 s at real speed
    WaitUntilBlocked(never.Object(), 1);
    auto realBefore = std::chrono::steady_clock::now();
    KzClockSetSpeed(1000.0);
    waiter.join();
    EXPECT_EQ(status, STATUS_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - realBefore, std::chrono::seconds(10));
}

TEST_F(KernelClockTest, DelayAndPerformanceCounterRunOnTheClock) {
    KzClockSetSpeed(50.0);
    LARGE_INTEGER frequency;
    LARGE_INTEGER before = KeQueryPerformanceCounter(&frequency);
    EXPECT_EQ(frequency.QuadPart, 10000000);
    LARGE_INTEGER delay;
    delay.QuadPart = KzRelativeMs(500);
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &delay), STATUS_SUCCESS);
    LARGE_INTEGER after = KeQueryPerformanceCounter(nullptr);
    EXPECT_GE(after.QuadPart - before.QuadPart, frequency.QuadPart / 2);
}

}  // namespace

// IRQL, spin locks, fast mutexes and the verifier's checks on them.
#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/machine_thread.h"

namespace {

// Raising fills the out parameter with the level in force before the raise, here PASSIVE_LEVEL,
// and lowering back to that saved level leaves the thread at PASSIVE_LEVEL with no lock held.
TEST(KernelIrql, RaiseAndLowerRestoreTheLevel) {
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeLowerIrql(old);
    EXPECT_TRUE(KzVerifierIsPassiveAndUnlocked());
}

// With the threadsafe style each death block runs in a child process that re-executes the test
// from its start, so a level raised in one block never carries into the next block or into the
// parent.
TEST(KernelIrqlDeathTest, VerifierStopsTheMachine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Lowering from APC_LEVEL to DISPATCH_LEVEL is a move upward, so the verifier stops the
    // machine and its message names KeLowerIrql.
    EXPECT_DEATH(
        {
            KIRQL old;
            KeRaiseIrql(APC_LEVEL, &old);
            KeLowerIrql(DISPATCH_LEVEL);
        },
        "IRQL_NOT_LESS_OR_EQUAL.*KeLowerIrql");
    // The reverse mistake: a raise to a level below the current one.
    EXPECT_DEATH(
        {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            KeRaiseIrql(APC_LEVEL, &old);
        },
        "IRQL_NOT_GREATER_OR_EQUAL");
    // Waiting with a time-out at DISPATCH_LEVEL.
    EXPECT_DEATH(
        {
            KEVENT event;
            KeInitializeEvent(&event, NotificationEvent, FALSE);
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            LARGE_INTEGER timeout;
            timeout.QuadPart = KzRelativeMs(1);
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
        },
        "IRQL_NOT_LESS_OR_EQUAL.*wait.*IRQL 2");
    // The verifier check takes a description of the caller, and its message gives that description
    // followed by the current IRQL.
    EXPECT_DEATH(
        {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            KzVerifierCheckCanWait("a synchronous IoCallDriver");
        },
        "a synchronous IoCallDriver at IRQL 2");
    // A delay is treated as a wait too, so it is refused at DISPATCH_LEVEL just like a wait with a
    // time-out.
    EXPECT_DEATH(
        {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            LARGE_INTEGER delay;
            delay.QuadPart = KzRelativeMs(1);
            KeDelayExecutionThread(KernelMode, FALSE, &delay);
        },
        "KeDelayExecutionThread at IRQL 2");
}

// A zero time-out only polls the event and never blocks, so it is allowed at DISPATCH_LEVEL: the
// signalled event returns STATUS_SUCCESS and the cleared one returns STATUS_TIMEOUT at once.
TEST(KernelIrql, PollAtDispatchLevelIsAllowed) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, TRUE);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    KeClearEvent(&event);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    KeLowerIrql(old);
}

// The counter is read and written in two separate steps, so any overlap between threads would lose
// updates; 3 threads of 20000 increments must total exactly 60000.
TEST(KernelSpinLock, RaisesToDispatchAndExcludesOtherThreads) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    long counter = 0;
    auto worker = [&] {
        for (int i = 0; i < 20000; ++i) {
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
            long seen = counter;
            counter = seen + 1;
            KeReleaseSpinLock(&lock, old);
        }
        EXPECT_TRUE(KzVerifierIsPassiveAndUnlocked());
    };
    std::vector<KzMachineThread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back(worker);
    }
    for (auto& t : threads) {
        t.Join();
    }
    EXPECT_EQ(counter, 60000);
}

// The AtDpcLevel forms leave the IRQL untouched, so the caller has to raise it first and lower it
// after the release; while held, the lock counts once.
TEST(KernelSpinLock, AtDpcLevelFormsKeepTheLevel) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old = KeRaiseIrqlToDpcLevel();
    KeAcquireSpinLockAtDpcLevel(&lock);
    EXPECT_EQ(KzVerifierLocksHeld(), 1u);
    EXPECT_TRUE(KzSpinLockIsHeld(&lock));
    KeReleaseSpinLockFromDpcLevel(&lock);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeLowerIrql(old);
    EXPECT_TRUE(KzVerifierIsPassiveAndUnlocked());
}

// Every block starts in a fresh child process, so the lock is unheld at the start of each.
TEST(KernelSpinLockDeathTest, MisuseIsABugCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    EXPECT_DEATH(
        {
            KeRaiseIrqlToDpcLevel();
            KeReleaseSpinLockFromDpcLevel(&lock);
        },
        "SPIN_LOCK_NOT_OWNED.*not held");
    // Called at PASSIVE_LEVEL without a raise, the message reports IRQL 0.
    EXPECT_DEATH(KeAcquireSpinLockAtDpcLevel(&lock), "KeAcquireSpinLockAtDpcLevel at IRQL 0");
    EXPECT_DEATH(
        {
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            KeAcquireSpinLock(&lock, &old);
        },
        "SPIN_LOCK_ALREADY_OWNED");
    EXPECT_DEATH(
        {
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            KeLowerIrql(PASSIVE_LEVEL);
        },
        "spin lock\\(s\\) are held");
    // The assertion's message states what it found: the IRQL and the number of spin locks held.
    EXPECT_DEATH(
        {
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            KzVerifierAssertPassiveAndUnlocked("end of test");
        },
        "end of test: expected PASSIVE_LEVEL and no lock, found IRQL 2, 1 spin lock");
}

// Acquiring raises to APC_LEVEL, and releasing restores the level saved at the acquire.
TEST(KernelFastMutex, RaisesToApcAndRestoresTheSavedLevel) {
    FAST_MUTEX mutex;
    ExInitializeFastMutex(&mutex);
    ExAcquireFastMutex(&mutex);
    EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
    EXPECT_FALSE(KzVerifierIsPassiveAndUnlocked());
    // Another thread cannot take it while held.
    KzMachineThread other([&] { EXPECT_FALSE(ExTryToAcquireFastMutex(&mutex)); });
    // The join comes before the release, so the other thread's attempt is certain to meet a held
    // mutex; its try returns FALSE rather than blocking.
    other.Join();
    ExReleaseFastMutex(&mutex);
    EXPECT_TRUE(KzVerifierIsPassiveAndUnlocked());
}

// 2 threads of 2000 split increments must total 4000, which holds only if a contended acquire
// waits for the owner's release.
TEST(KernelFastMutex, ContendedAcquireWaitsForTheRelease) {
    FAST_MUTEX mutex;
    ExInitializeFastMutex(&mutex);
    long counter = 0;
    auto worker = [&] {
        for (int i = 0; i < 2000; ++i) {
            ExAcquireFastMutex(&mutex);
            long seen = counter;
            counter = seen + 1;
            ExReleaseFastMutex(&mutex);
        }
    };
    KzMachineThread a(worker);
    KzMachineThread b(worker);
    a.Join();
    b.Join();
    EXPECT_EQ(counter, 4000);
}

TEST(KernelFastMutexDeathTest, MisuseIsABugCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FAST_MUTEX mutex;
    ExInitializeFastMutex(&mutex);
    // Releasing a mutex the thread never acquired is a bug check, and the mutex is not recursive:
    // a second acquire by its owner is a bug check as well.
    EXPECT_DEATH(ExReleaseFastMutex(&mutex), "ExReleaseFastMutex.*does not hold it");
    EXPECT_DEATH(
        {
            ExAcquireFastMutex(&mutex);
            ExAcquireFastMutex(&mutex);
        },
        "MUTEX_ALREADY_OWNED");
    EXPECT_DEATH(
        {
            KIRQL old = KeRaiseIrqlToDpcLevel();
            (void)old;
            ExAcquireFastMutex(&mutex);
        },
        "ExAcquireFastMutex at IRQL 2");
}

}  // namespace

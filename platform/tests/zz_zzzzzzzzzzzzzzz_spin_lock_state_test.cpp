// A spin lock's acquire and release and a wait read the thread's state once for their checks, the
// IRQL's change and the lock's owner: the same levels, counts and bug checks as each step's own
// look-up gave.
#include <gtest/gtest.h>

#include "platform/kernel/kernel.h"

namespace spin_lock_state_test {

// For each start level the first acquire must report that level as the old IRQL and leave the
// thread at DISPATCH_LEVEL. The second acquire, made at DISPATCH_LEVEL already, reports
// DISPATCH_LEVEL. Releasing in reverse order counts the held locks down 2, 1, 0 and restores the
// start level.
TEST(SpinLockState, AcquireAndReleaseFromEachLevelRestoreItAndCountTheLock) {
    for (const KIRQL start : {PASSIVE_LEVEL, APC_LEVEL, DISPATCH_LEVEL}) {
        SCOPED_TRACE(static_cast<int>(start));
        KIRQL entry = PASSIVE_LEVEL;
        KeRaiseIrql(start, &entry);
        KSPIN_LOCK first;
        KSPIN_LOCK second;
        KeInitializeSpinLock(&first);
        KeInitializeSpinLock(&second);
        // HIGH_LEVEL is never a start level here, so the check below proves that KeAcquireSpinLock
        // wrote the old level.
        KIRQL oldFirst = HIGH_LEVEL;
        KeAcquireSpinLock(&first, &oldFirst);
        EXPECT_EQ(oldFirst, start);
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
        // The thread is already at DISPATCH_LEVEL, so releasing this lock with its old level
        // leaves the IRQL at DISPATCH_LEVEL while the first lock is still held.
        const KIRQL oldSecond = KeAcquireSpinLockRaiseToDpc(&second);
        EXPECT_EQ(oldSecond, DISPATCH_LEVEL);
        EXPECT_EQ(KzVerifierLocksHeld(), 2u);
        KeReleaseSpinLock(&second, oldSecond);
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
        EXPECT_EQ(KzVerifierLocksHeld(), 1u);
        EXPECT_FALSE(KzSpinLockIsHeld(&second));
        KeReleaseSpinLock(&first, oldFirst);
        EXPECT_EQ(KeGetCurrentIrql(), start);
        EXPECT_EQ(KzVerifierLocksHeld(), 0u);
        EXPECT_FALSE(KzSpinLockIsHeld(&first));
        // Undoes the raise to the start level, so the next round begins from the level the test
        // entered with.
        KeLowerIrql(entry);
    }
    // After every round each lock is released and the IRQL is back at the level the test entered
    // with, so the verifier sees passive level and no locks.
    EXPECT_TRUE(KzVerifierIsPassiveAndUnlocked());
}

// A wait on a fresh notification event at `level`: polled (a zero time-out) or without a time-out.
NTSTATUS WaitAt(KIRQL level, bool signalled, bool poll) {
    // The event lives on the stack and is never signalled by anyone else, so the result depends
    // only on `signalled` and `poll`.
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, signalled ? TRUE : FALSE);
    // A zero relative time-out makes the wait a poll that returns at once.
    LARGE_INTEGER none;
    none.QuadPart = 0;
    KIRQL old;
    // The raise and the matching lower around the wait leave the caller at the level it had,
    // whatever `level` is.
    KeRaiseIrql(level, &old);
    const NTSTATUS status =
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, poll ? &none : nullptr);
    KeLowerIrql(old);
    return status;
}

// A zero time-out wait is accepted at DISPATCH_LEVEL: unsignalled it gives STATUS_TIMEOUT,
// signalled STATUS_SUCCESS.
TEST(SpinLockState, APollingWaitRunsUpToDispatchLevel) {
    EXPECT_EQ(WaitAt(DISPATCH_LEVEL, false, true), STATUS_TIMEOUT);
    EXPECT_EQ(WaitAt(DISPATCH_LEVEL, true, true), STATUS_SUCCESS);
}

TEST(SpinLockStateDeathTest, EachStepKeepsItsBugCheck) {
    // The threadsafe style runs each death statement in a freshly started child process, so
    // threads running in the parent do not take part in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    // An acquire at HIGH_LEVEL (15) is above the highest allowed level, DISPATCH_LEVEL (2).
    EXPECT_DEATH(
        {
            KIRQL old;
            KeRaiseIrql(HIGH_LEVEL, &old);
            KeAcquireSpinLock(&lock, &old);
        },
        "IRQL_NOT_LESS_OR_EQUAL.*KeAcquireSpinLock at IRQL 15: allowed up to IRQL 2");
    // Releasing with HIGH_LEVEL as the old level asks to lower from 2 to 15, which is a raise.
    EXPECT_DEATH(
        {
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            KeReleaseSpinLock(&lock, HIGH_LEVEL);
        },
        "IRQL_NOT_LESS_OR_EQUAL.*KeLowerIrql to 15 from the lower IRQL 2");
    // Releasing the first lock while the second is still held lowers to passive level with one
    // lock counted.
    EXPECT_DEATH(
        {
            KSPIN_LOCK other;
            KeInitializeSpinLock(&other);
            KIRQL old;
            KIRQL unused;
            KeAcquireSpinLock(&lock, &old);
            KeAcquireSpinLock(&other, &unused);
            KeReleaseSpinLock(&lock, old);
        },
        "KeLowerIrql to 0 while 1 spin lock\\(s\\) are held");
    // A release at passive level fails the level check before anything about the lock itself
    // matters.
    EXPECT_DEATH(KeReleaseSpinLock(&lock, PASSIVE_LEVEL),
                 "KeReleaseSpinLock at IRQL 0 \\(needs DISPATCH_LEVEL\\)");
    // A poll at HIGH_LEVEL is refused, though the same poll at DISPATCH_LEVEL passed above.
    EXPECT_DEATH(WaitAt(HIGH_LEVEL, false, true),
                 "a wait on a dispatcher object at IRQL 15: allowed up to IRQL 2");
    // Without a time-out a wait must block, which is refused at DISPATCH_LEVEL.
    EXPECT_DEATH(
        WaitAt(DISPATCH_LEVEL, false, false),
        "a wait on a dispatcher object at IRQL 2: waiting needs IRQL below DISPATCH_LEVEL");
}

}  // namespace spin_lock_state_test

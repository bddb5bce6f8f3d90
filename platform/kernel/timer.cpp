// One-shot timers. A timer is signalled lazily: whoever looks at it (a wait,
// KeReadStateTimer, KeCancelTimer) after its due time finds it expired, and
// threads waiting on it sleep no longer than its due time.
#include "platform/kernel/timer.h"

#include "platform/kernel/clock.h"
#include "platform/kernel/dispatcher_internal.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/verifier.h"

VOID KeInitializeTimer(PKTIMER timer) {
    KeInitializeTimerEx(timer, NotificationTimer);
}

VOID KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type) {
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    KzInitializeHeader(
        &timer->Header,
        type == SynchronizationTimer ? kKzSynchronizationTimer : kKzNotificationTimer, 0);
    timer->DueTime = 0;
    timer->Inserted = FALSE;
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc) {
    KzVerifierCheckIrqlAtMost(DISPATCH_LEVEL, "KeSetTimer");
    if (dpc != nullptr) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "KeSetTimer with a DPC: not carried here");
    }
    // The due time is converted before the lock is taken. In 100 ns units, -10,000,000 means one
    // second after now.
    LONGLONG due = KzClockDeadlineFromTimeout(dueTime.QuadPart);
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    DISPATCHER_HEADER* header = KzHeaderOf(timer, "KeSetTimer");
    // Expiry is settled first, so wasSet is FALSE for a timer whose earlier due time has already
    // passed.
    KzCheckTimerExpiry(header);
    BOOLEAN wasSet = timer->Inserted;
    timer->DueTime = due;
    timer->Inserted = TRUE;
    // Setting the timer again clears its signal, so a notification timer that fired stays
    // unsignalled until the new due time.
    header->SignalState = 0;
    // A due time that has already been reached signals the timer at once.
    KzCheckTimerExpiry(header);
    // Waiters sleep no longer than the old due time, so they are woken here to re-read the new
    // one.
    KzWakeWaitersOf(header);
    return wasSet;
}

BOOLEAN KeCancelTimer(PKTIMER timer) {
    KzVerifierCheckIrqlAtMost(DISPATCH_LEVEL, "KeCancelTimer");
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    DISPATCHER_HEADER* header = KzHeaderOf(timer, "KeCancelTimer");
    // A timer that has already expired answers FALSE. Cancelling leaves the signal state as it is.
    KzCheckTimerExpiry(header);
    BOOLEAN wasSet = timer->Inserted;
    timer->Inserted = FALSE;
    return wasSet;
}

BOOLEAN KeReadStateTimer(PKTIMER timer) {
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    DISPATCHER_HEADER* header = KzHeaderOf(timer, "KeReadStateTimer");
    KzCheckTimerExpiry(header);
    return header->SignalState > 0 ? TRUE : FALSE;
}

// Kernel events.
#include "platform/kernel/event.h"

#include "platform/kernel/dispatcher_internal.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/verifier.h"
#include "platform/ob/object.h"

namespace {
OBJECT_TYPE g_eventType{"Event"};
POBJECT_TYPE g_eventTypePointer = &g_eventType;
}  // namespace

// ExEventObjectType points at a pointer to the single static event type, so callers dereference it
// once to get the type they pass when referencing an event object.
POBJECT_TYPE* ExEventObjectType = &g_eventTypePointer;

VOID KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state) {
    // The header is written under the same dispatcher lock that every other event operation holds,
    // so they never see it half-initialized.
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    // Any nonzero state starts the event signalled (SignalState 1); FALSE starts it at 0.
    KzInitializeHeader(
        &event->Header,
        type == SynchronizationEvent ? kKzSynchronizationEvent : kKzNotificationEvent,
        state ? 1 : 0);
}

LONG KeSetEvent(PRKEVENT event, KPRIORITY, BOOLEAN) {
    KzVerifierCheckIrqlAtMost(DISPATCH_LEVEL, "KeSetEvent");
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    DISPATCHER_HEADER* header = KzHeaderOf(event, "KeSetEvent");
    // The previous state is returned, so setting an already signalled event returns 1.
    LONG previous = header->SignalState;
    header->SignalState = 1;
    // Waiters are satisfied while the lock is still held, so no other locked operation runs
    // between the state change and the release.
    KzSatisfyWaiters(header);
    return previous;
}

VOID KeClearEvent(PRKEVENT event) {
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    // Unlike KeResetEvent, this makes no IRQL check and returns nothing.
    KzHeaderOf(event, "KeClearEvent")->SignalState = 0;
}

LONG KeResetEvent(PRKEVENT event) {
    KzVerifierCheckIrqlAtMost(DISPATCH_LEVEL, "KeResetEvent");
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    DISPATCHER_HEADER* header = KzHeaderOf(event, "KeResetEvent");
    LONG previous = header->SignalState;
    // Clearing releases nobody, so there is no KzSatisfyWaiters call here.
    header->SignalState = 0;
    return previous;
}

LONG KeReadStateEvent(PRKEVENT event) {
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    return KzHeaderOf(event, "KeReadStateEvent")->SignalState;
}

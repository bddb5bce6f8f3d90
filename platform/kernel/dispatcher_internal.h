// Internal to the kernel stand-in: the one dispatcher lock and the operations
// that the event, mutex, timer and thread code share with the waits.
#pragma once

#include <mutex>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/thread_state.h"

enum KzDispatcherType : UCHAR {
    kKzNotificationEvent = 0x41,
    kKzSynchronizationEvent = 0x42,
    kKzMutex = 0x43,
    kKzNotificationTimer = 0x44,
    kKzSynchronizationTimer = 0x45,
    kKzThread = 0x46,
    kKzSemaphore = 0x47,
    kKzMutant = 0x48,
};

std::mutex& KzDispatcherLock();

// With the lock held: prepares a header of the given type and state.
void KzInitializeHeader(DISPATCHER_HEADER* header, KzDispatcherType type, LONG signalState);
// With the lock held: the header of a waitable object (bug check for anything else).
DISPATCHER_HEADER* KzHeaderOf(PVOID object, const char* caller);
// With the lock held: after an object became signalled, satisfies the waits it
// can satisfy, in the order they began.
void KzSatisfyWaiters(DISPATCHER_HEADER* header);
// With the lock held: a timer whose due time has passed becomes signalled.
void KzCheckTimerExpiry(DISPATCHER_HEADER* header);
// With the lock held: wakes every thread waiting on the object so that it
// re-reads its deadline (a timer was set again).
void KzWakeWaitersOf(DISPATCHER_HEADER* header);

// Every mutant the thread still owns becomes free and abandoned (takes the
// dispatcher lock).
void KzRundownMutantsOf(KzThreadState* thread);

// Thread objects are registered so that a wait can recognise them.
void KzRegisterThreadObject(PKTHREAD thread);
void KzUnregisterThreadObject(PKTHREAD thread);
DISPATCHER_HEADER* KzThreadHeader(PKTHREAD thread);

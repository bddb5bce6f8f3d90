// Kernel mutexes (acquired by the waits in dispatcher.cpp).
#include "platform/kernel/mutex.h"

#include "platform/kernel/dispatcher_internal.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/verifier.h"

VOID KeInitializeMutex(PRKMUTEX mutex, ULONG level) {
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    KzInitializeHeader(&mutex->Header, kKzMutex, 1);
    mutex->OwnerThread = nullptr;
    mutex->Level = level;
}

LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN) {
    KzVerifierCheckIrqlAtMost(DISPATCH_LEVEL, "KeReleaseMutex");
    KzThreadState* self = KzCurrentThreadState();
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    DISPATCHER_HEADER* header = KzHeaderOf(mutex, "KeReleaseMutex");
    if (header->Type != kKzMutex) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "KeReleaseMutex on %p, which is not a mutex",
                   static_cast<void*>(mutex));
    }
    if (mutex->OwnerThread != self) {
        KzBugCheck(
            THREAD_NOT_MUTEX_OWNER, "KeReleaseMutex on %p by a thread that does not own it%s",
            static_cast<void*>(mutex), mutex->OwnerThread == nullptr ? " (it is not held)" : "");
    }
    LONG previous = header->SignalState;
    ++header->SignalState;
    --self->mutexesHeld;
    if (header->SignalState == 1) {
        mutex->OwnerThread = nullptr;
        KzSatisfyWaiters(header);
    }
    return previous;
}

LONG KeReadStateMutex(PRKMUTEX mutex) {
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    return KzHeaderOf(mutex, "KeReadStateMutex")->SignalState;
}

BOOLEAN KzMutexIsOwnedByCurrentThread(PRKMUTEX mutex) {
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    return mutex->OwnerThread == KzCurrentThreadState();
}

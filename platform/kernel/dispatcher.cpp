// The dispatcher: one lock over every waitable object, and waits that are
// satisfied by whoever signals (so a consumed synchronization event is given
// to exactly one waiter, and the waiter never reads the object again).
#include <climits>
#include <mutex>

#include "platform/kernel/clock.h"
#include "platform/kernel/dispatcher_internal.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/list.h"
#include "platform/kernel/mutex.h"
#include "platform/kernel/pointer_table.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/timer.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/wait.h"

namespace {

// Carries no data: the table serves as a set, and only whether a pointer is present matters.
struct ThreadObjectEntry {};

struct DispatcherState {
    std::mutex lock;
    // Lets KzHeaderOf tell a thread pointer from an object whose header sits at its start.
    KzPointerTable<ThreadObjectEntry> threads;  // the live thread objects
};

DispatcherState& Dispatcher() {
    // Never destroyed: threads may still wait while static objects go away.
    static DispatcherState* state = new DispatcherState;
    return *state;
}

bool IsTimer(const DISPATCHER_HEADER* h) {
    return h->Type == kKzNotificationTimer || h->Type == kKzSynchronizationTimer;
}

// Whether the object would satisfy a wait of `thread` now.
bool SignalledFor(const DISPATCHER_HEADER* h, const KzThreadState* thread) {
    // A mutex or mutant already owned by the asking thread counts as signalled even at SignalState
    // 0 or below, so the owner can take it again recursively.
    if (h->Type == kKzMutex) {
        const auto* mutex = reinterpret_cast<const KMUTEX*>(h);
        return h->SignalState > 0 || mutex->OwnerThread == thread;
    }
    if (h->Type == kKzMutant) {
        const auto* mutant = reinterpret_cast<const KMUTANT*>(h);
        return h->SignalState > 0 || mutant->OwnerThread == thread;
    }
    return h->SignalState > 0;
}

// A satisfied wait takes what it was waiting for. True when it took an
// abandoned mutant.
bool Consume(DISPATCHER_HEADER* h, KzThreadState* thread) {
    // Notification events and timers are left signalled so every waiter passes. A synchronization
    // event or timer drops to 0, so only one waiter gets it. A mutex goes 1 to 0 on first take and
    // to -1 on a second take by the same owner.
    switch (h->Type) {
        case kKzSynchronizationEvent:
        case kKzSynchronizationTimer:
            h->SignalState = 0;
            break;
        case kKzSemaphore:
            --h->SignalState;
            break;
        case kKzMutex: {
            auto* mutex = reinterpret_cast<KMUTEX*>(h);
            mutex->OwnerThread = thread;
            --h->SignalState;
            ++thread->mutexesHeld;
            break;
        }
        case kKzMutant: {
            auto* mutant = reinterpret_cast<KMUTANT*>(h);
            // The mutant is linked into the owner's list only on first acquisition, so a recursive
            // take does not link the same entry twice.
            if (mutant->OwnerThread == nullptr) {
                mutant->OwnerThread = thread;
                InsertTailList(&thread->mutants, &mutant->MutantListEntry);
            }
            --h->SignalState;
            // The flag is cleared once reported, so only the first thread to take an abandoned
            // mutant sees the abandoned status.
            const bool abandoned = mutant->Abandoned != FALSE;
            mutant->Abandoned = FALSE;
            return abandoned;
        }
        default:
            break;
    }
    return false;
}

// Whether the wait can be satisfied now; WaitAny answers the index in *index.
bool Satisfiable(const KzWaiter& w, ULONG* index) {
    // WaitAny picks the lowest index that is signalled, even when several are.
    if (w.type == WaitAny) {
        for (ULONG i = 0; i < w.count; ++i) {
            if (SignalledFor(w.headers[i], w.thread)) {
                *index = i;
                return true;
            }
        }
        return false;
    }
    // WaitAll needs every object at once; nothing is consumed here, so a partly signalled set is
    // left untouched.
    for (ULONG i = 0; i < w.count; ++i) {
        if (!SignalledFor(w.headers[i], w.thread)) {
            return false;
        }
    }
    *index = 0;
    return true;
}

// Takes what the satisfied wait was waiting for and answers its status: the
// index of a wait-any's object (0 for a wait-all), marked abandoned when it
// took an abandoned mutant.
NTSTATUS ConsumeFor(KzWaiter& w, ULONG index) {
    bool abandoned = false;
    if (w.type == WaitAny) {
        abandoned = Consume(w.headers[index], w.thread);
    } else {
        for (ULONG i = 0; i < w.count; ++i) {
            // Consume comes first in the expression so it runs for every object even after one
            // reported abandoned; the other order would short-circuit.
            abandoned = Consume(w.headers[i], w.thread) || abandoned;
        }
    }
    // For example, a WaitAny satisfied by an abandoned mutant at index 2 answers
    // STATUS_ABANDONED_WAIT_0 + 2.
    return (abandoned ? STATUS_ABANDONED_WAIT_0 : STATUS_WAIT_0) + static_cast<NTSTATUS>(index);
}

void UnlinkBlocks(KzWaiter& w) {
    for (ULONG i = 0; i < w.count; ++i) {
        RemoveEntryList(&w.blocks[i].WaitListEntry);
    }
}

// The blocks are unlinked before the wake, because the woken thread returns and its stack frame,
// which holds the blocks, goes away.
void Finish(KzWaiter& w, NTSTATUS status) {
    UnlinkBlocks(w);
    w.satisfied = true;
    w.status = status;
    KzSchedulerWake(w.participant);
}

// The earliest instant at which something of this wait may change by itself:
// its deadline or the due time of a timer it waits on.
LONGLONG NextWakeTime(const KzWaiter& w, LONGLONG deadline) {
    // Only inserted timers count: with no deadline (LLONG_MAX) and a timer due at 500, the thread
    // is woken at 500 to check the timer.
    LONGLONG next = deadline;
    for (ULONG i = 0; i < w.count; ++i) {
        const DISPATCHER_HEADER* h = w.headers[i];
        if (IsTimer(h)) {
            const auto* timer = reinterpret_cast<const KTIMER*>(h);
            if (timer->Inserted && timer->DueTime < next) {
                next = timer->DueTime;
            }
        }
    }
    return next;
}

// What a thread blocked in the wait waits on, for a deadlock report.
const char* DescribeWait(const KzWaiter& w) {
    // Only KeDelayExecutionThread waits on no objects.
    if (w.count == 0) {
        return "KeDelayExecutionThread";
    }
    // Only the first object's type is described, even for a multi-object wait.
    switch (w.headers[0]->Type) {
        case kKzNotificationEvent:
            return "a kernel wait on a notification event";
        case kKzSynchronizationEvent:
            return "a kernel wait on a synchronization event";
        case kKzMutex:
            return "a kernel wait on a mutex";
        case kKzSemaphore:
            return "a wait on a semaphore";
        case kKzMutant:
            return "a wait on a mutant (a program's mutex)";
        case kKzNotificationTimer:
        case kKzSynchronizationTimer:
            return "a kernel wait on a timer";
        default:
            return "a kernel wait on a thread";
    }
}

// Blocks the calling thread on the waiter until it is satisfied or the
// deadline passes. The caller holds `lock`; the waiter's blocks are linked.
NTSTATUS Sleep(std::unique_lock<std::mutex>& lock, KzWaiter& w, LONGLONG deadline) {
    for (;;) {
        // Checked first because a signaller may have satisfied the wait while the thread was
        // blocked; that signaller has already unlinked the blocks.
        if (w.satisfied) {
            return w.status;
        }
        // LLONG_MAX means no time-out. On time-out no Finish ran, so the blocks are unlinked here.
        if (deadline != LLONG_MAX && KzClockNow() >= deadline) {
            UnlinkBlocks(w);
            return STATUS_TIMEOUT;
        }
        KzSchedulerBlock(lock, NextWakeTime(w, deadline), DescribeWait(w),
                         w.count != 0 ? w.blocks[0].Object : nullptr);
        // A wake caused by a timer's due time signals nothing by itself; the timers are checked
        // here, which may satisfy this wait and others.
        if (!w.satisfied) {
            for (ULONG i = 0; i < w.count; ++i) {
                KzCheckTimerExpiry(w.headers[i]);
            }
        }
    }
}

}  // namespace

std::mutex& KzDispatcherLock() {
    return Dispatcher().lock;
}

void KzInitializeHeader(DISPATCHER_HEADER* header, KzDispatcherType type, LONG signalState) {
    header->Type = type;
    // Reserved is zeroed, and the list head is set up so KzHeaderOf can tell this header from
    // uninitialised memory.
    header->Reserved[0] = header->Reserved[1] = header->Reserved[2] = 0;
    header->SignalState = signalState;
    InitializeListHead(&header->WaitListHead);
}

DISPATCHER_HEADER* KzHeaderOf(PVOID object, const char* caller) {
    // Null is caught before anything is read through the pointer.
    if (object == nullptr) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "%s on a null object", caller);
    }
    auto* thread = static_cast<PKTHREAD>(object);
    // Threads are looked up first, since a thread's header is reached through KzThreadHeader
    // rather than at the pointer itself.
    if (Dispatcher().threads.Find(thread) != nullptr) {
        return KzThreadHeader(thread);
    }
    auto* header = static_cast<DISPATCHER_HEADER*>(object);
    // Only types 0x41 to 0x48, excluding thread, with an initialised wait list, pass.
    if (header->Type < kKzNotificationEvent || header->Type > kKzMutant ||
        header->Type == kKzThread || header->WaitListHead.Flink == nullptr) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                   "%s on %p, which is not an initialised event, mutex, semaphore, timer or "
                   "thread",
                   caller, object);
    }
    return header;
}

void KzSatisfyWaiters(DISPATCHER_HEADER* header) {
    PLIST_ENTRY head = &header->WaitListHead;
    PLIST_ENTRY entry = head->Flink;
    // The loop ends once the object is consumed (SignalState 0) or the list empties. A
    // notification event stays at 1, so every waiter on it finishes.
    while (entry != head && header->SignalState > 0) {
        KWAIT_BLOCK* block = CONTAINING_RECORD(entry, KWAIT_BLOCK, WaitListEntry);
        KzWaiter& w = *block->Waiter;
        ULONG index = 0;
        // A WaitAny block is ready at once because this object is signalled; a WaitAll must still
        // find all its other objects signalled.
        bool ready = w.type == WaitAny ? true : Satisfiable(w, &index);
        if (!ready) {
            entry = entry->Flink;
            continue;
        }
        if (w.type == WaitAny) {
            // WaitKey makes the status name this object rather than the lowest signalled index.
            index = block->WaitKey;
        }
        Finish(w, ConsumeFor(w, index));
        entry = head->Flink;  // the list changed: start again
    }
}

void KzCheckTimerExpiry(DISPATCHER_HEADER* header) {
    if (!IsTimer(header)) {
        return;
    }
    auto* timer = reinterpret_cast<KTIMER*>(header);
    // Inserted is cleared so the timer fires once per setting; a synchronization timer is then
    // taken by the first waiter.
    if (timer->Inserted && KzClockNow() >= timer->DueTime) {
        timer->Inserted = FALSE;
        header->SignalState = 1;
        KzSatisfyWaiters(header);
    }
}

void KzWakeWaitersOf(DISPATCHER_HEADER* header) {
    // The waiters are woken without being satisfied, so Sleep recomputes NextWakeTime from the
    // timer's new due time.
    for (PLIST_ENTRY e = header->WaitListHead.Flink; e != &header->WaitListHead; e = e->Flink) {
        KzSchedulerWake(CONTAINING_RECORD(e, KWAIT_BLOCK, WaitListEntry)->Waiter->participant);
    }
}

void KzRegisterThreadObject(PKTHREAD thread) {
    std::lock_guard<std::mutex> guard(Dispatcher().lock);
    Dispatcher().threads.Put(thread, ThreadObjectEntry{});
}

void KzUnregisterThreadObject(PKTHREAD thread) {
    std::lock_guard<std::mutex> guard(Dispatcher().lock);
    Dispatcher().threads.Erase(thread);
}

NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID object[], WAIT_TYPE waitType, KWAIT_REASON,
                                  KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout,
                                  PKWAIT_BLOCK waitBlockArray) {
    // Up to THREAD_WAIT_OBJECTS objects are allowed without a caller array; more need
    // waitBlockArray.
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                   "KeWaitForMultipleObjects with %u objects (1 to %u allowed)", count,
                   MAXIMUM_WAIT_OBJECTS);
    }
    if (count > THREAD_WAIT_OBJECTS && waitBlockArray == nullptr) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                   "KeWaitForMultipleObjects with %u objects and no wait-block array", count);
    }
    if (waitType != WaitAny && waitType != WaitAll) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "KeWaitForMultipleObjects wait type %d",
                   static_cast<int>(waitType));
    }
    KzThreadState* self = KzCurrentThreadState();
    // A zero time-out only polls, so it is allowed up to DISPATCH_LEVEL; a real wait must pass the
    // wait-IRQL check.
    bool poll = timeout != nullptr && timeout->QuadPart == 0;
    if (!poll) {
        KzVerifierCheckCanWaitAt(self->irql, "a wait on a dispatcher object");
    } else {
        KzVerifierCheckIrqlOfAtMost(self->irql, DISPATCH_LEVEL, "a wait on a dispatcher object");
    }
    // No time-out means LLONG_MAX, which Sleep treats as never timing out.
    LONGLONG deadline =
        timeout == nullptr ? LLONG_MAX : KzClockDeadlineFromTimeout(timeout->QuadPart);

    KzWaiter& w = self->waiter;
    // These arrays live in this frame and are reached through the waiter; Finish or Sleep unlinks
    // the blocks before this call returns.
    DISPATCHER_HEADER* headers[MAXIMUM_WAIT_OBJECTS];
    KWAIT_BLOCK blocks[MAXIMUM_WAIT_OBJECTS];

    // The lock is held from the lookup through Sleep, which releases it only while blocked.
    std::unique_lock<std::mutex> lock(KzDispatcherLock());
    for (ULONG i = 0; i < count; ++i) {
        headers[i] = KzHeaderOf(object[i], "KeWaitForMultipleObjects");
        // An overdue timer is made signalled before deciding whether the wait can be met at once.
        KzCheckTimerExpiry(headers[i]);
    }
    w.participant = KzSchedulerSelf();
    w.type = waitType;
    w.count = count;
    w.headers = headers;
    w.blocks = blocks;
    w.satisfied = false;
    ULONG index = 0;
    // When the wait can be met now, it consumes the objects without ever linking a block.
    if (Satisfiable(w, &index)) {
        return ConsumeFor(w, index);
    }
    if (poll) {
        return STATUS_TIMEOUT;
    }
    for (ULONG i = 0; i < count; ++i) {
        blocks[i].Waiter = &w;
        blocks[i].Object = object[i];
        // WaitKey records the object's index for KzSatisfyWaiters.
        blocks[i].WaitKey = static_cast<USHORT>(i);
        blocks[i].WaitType = static_cast<UCHAR>(waitType);
        InsertTailList(&headers[i]->WaitListHead, &blocks[i].WaitListEntry);
    }
    return Sleep(lock, w, deadline);
}

ULONG KzWaitersOn(PVOID object) {
    std::lock_guard<std::mutex> guard(KzDispatcherLock());
    DISPATCHER_HEADER* header = KzHeaderOf(object, "KzWaitersOn");
    ULONG count = 0;
    // Each linked block is one pending wait on the object.
    for (PLIST_ENTRY e = header->WaitListHead.Flink; e != &header->WaitListHead; e = e->Flink) {
        ++count;
    }
    return count;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON waitReason, KPROCESSOR_MODE waitMode,
                               BOOLEAN alertable, PLARGE_INTEGER timeout) {
    PVOID objects[1] = {object};
    return KeWaitForMultipleObjects(1, objects, WaitAny, waitReason, waitMode, alertable, timeout,
                                    nullptr);
}

// A wait on no objects is never satisfied, so Sleep returns only at the deadline, and the call
// always answers STATUS_SUCCESS. For example, an interval of -10000 is 1 ms from now; a positive
// interval is an absolute system time.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
    KzVerifierCheckIrqlAtMost(APC_LEVEL, "KeDelayExecutionThread");
    if (interval == nullptr) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                   "KeDelayExecutionThread without an interval");
    }
    LONGLONG deadline = KzClockDeadlineFromTimeout(interval->QuadPart);
    KzWaiter& w = KzCurrentThreadState()->waiter;
    KzParticipant* participant = KzSchedulerSelf();
    std::unique_lock<std::mutex> lock(KzDispatcherLock());
    w.participant = participant;
    w.type = WaitAny;
    w.count = 0;
    w.headers = nullptr;
    w.blocks = nullptr;
    w.satisfied = false;
    // A deadline already past, such as an interval of 0, returns at once without blocking.
    if (KzClockNow() < deadline) {
        Sleep(lock, w, deadline);
    }
    return STATUS_SUCCESS;
}

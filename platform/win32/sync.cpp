// Handles, events, semaphores, mutexes, waits, Sleep, the tick count and
// critical sections, over the kernel stand-in's dispatcher objects and waits.
#include "platform/win32/sync.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/mutex.h"
#include "platform/kernel/semaphore.h"
#include "platform/win32/named_objects.h"
#include "platform/win32/threads.h"
#include "platform/win32/user_process.h"
#include "platform/win32/user_waitable.h"

namespace {

// Used both when objects are made and when handles or names are opened or referenced, so a
// semaphore is not accepted where a mutex is asked for, or the other way round.
OBJECT_TYPE g_semaphoreType{"Semaphore"};
OBJECT_TYPE g_mutantType{"Mutant"};

class EventObject : public KzWinWaitable {
  public:
    // The kernel's event type, with the KEVENT as the body a driver references.
    EventObject(bool manualReset, bool initialState) : KzWinWaitable(*ExEventObjectType) {
        KeInitializeEvent(&event_, manualReset ? NotificationEvent : SynchronizationEvent,
                          initialState ? TRUE : FALSE);
        SetBody(&event_);
    }
    // The waits block on this kernel object, not on the wrapper.
    PVOID DispatcherObject() override { return &event_; }
    PKEVENT Event() { return &event_; }

  private:
    KEVENT event_;
};

class SemaphoreObject : public KzWinWaitable {
  public:
    SemaphoreObject(LONG initial, LONG maximum) : KzWinWaitable(&g_semaphoreType) {
        KeInitializeSemaphore(&semaphore_, initial, maximum);
    }
    PVOID DispatcherObject() override { return &semaphore_; }
    PKSEMAPHORE Semaphore() { return &semaphore_; }

  private:
    KSEMAPHORE semaphore_;
};

class MutexObject : public KzWinWaitable {
  public:
    explicit MutexObject(bool initialOwner) : KzWinWaitable(&g_mutantType) {
        KeInitializeMutant(&mutant_, initialOwner ? TRUE : FALSE);
    }
    // The kernel mutant is torn down with its wrapper.
    ~MutexObject() override { KzDeleteMutant(&mutant_); }
    PVOID DispatcherObject() override { return &mutant_; }
    PKMUTANT Mutant() { return &mutant_; }

  private:
    KMUTANT mutant_;
};

// STATUS_TIMEOUT is tested first since its value lies above STATUS_ABANDONED_WAIT_0; other
// statuses map by offset: STATUS_WAIT_0 + 2 becomes WAIT_OBJECT_0 + 2, STATUS_ABANDONED_WAIT_0 + 1
// becomes WAIT_ABANDONED_0 + 1.
DWORD WaitResult(NTSTATUS status) {
    if (status == STATUS_TIMEOUT) {
        return WAIT_TIMEOUT;
    }
    if (status >= STATUS_ABANDONED_WAIT_0) {
        return WAIT_ABANDONED_0 + static_cast<DWORD>(status - STATUS_ABANDONED_WAIT_0);
    }
    return WAIT_OBJECT_0 + static_cast<DWORD>(status - STATUS_WAIT_0);
}

DWORD FailWait(DWORD error) {
    SetLastError(error);
    return WAIT_FAILED;
}

// Blocks without a timeout and not alertable; used for the critical-section hand-off.
void WaitOn(PKEVENT event) {
    KeWaitForSingleObject(event, UserRequest, UserMode, FALSE, nullptr);
}

}  // namespace

BOOL CloseHandle(HANDLE object) {
    // The handle is closed in the calling process's own table; an unknown handle gives
    // ERROR_INVALID_HANDLE.
    if (!KzWinCurrentProcess()->CloseHandle(object)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    // Security attributes are ignored; the new object goes to KzWinCreateObject with full event
    // access.
    return KzWinCreateObject(name, new EventObject(manualReset != FALSE, initialState != FALSE),
                             EVENT_ALL_ACCESS);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCSTR name) {
    // The temporary wide name lives until CreateEventW returns, so its pointer stays valid
    // throughout.
    return CreateEventW(attributes, manualReset, initialState, KzWinWideName(name).get());
}

HANDLE OpenEventW(DWORD desiredAccess, BOOL, LPCWSTR name) {
    // The inherit flag is ignored; passing the event type means a name held by another kind of
    // object is not opened as an event.
    return KzWinOpenObject(name, *ExEventObjectType, desiredAccess);
}

HANDLE OpenEventA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name) {
    return OpenEventW(desiredAccess, inheritHandle, KzWinWideName(name).get());
}

BOOL SetEvent(HANDLE event) {
    // A handle that is not an event fails; the reference keeps the event alive while it is set.
    auto object = KzWinReferenceHandle<EventObject>(event, *ExEventObjectType);
    if (!object) {
        return FALSE;
    }
    KeSetEvent(object->Event(), IO_NO_INCREMENT, FALSE);
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    auto object = KzWinReferenceHandle<EventObject>(event, *ExEventObjectType);
    if (!object) {
        return FALSE;
    }
    KeClearEvent(object->Event());
    return TRUE;
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name) {
    // Zero or negative maximums and out-of-range starting counts are refused: initial 3 with
    // maximum 2 fails, as does maximum 0.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return KzWinCreateObject(name, new SemaphoreObject(initialCount, maximumCount),
                             SEMAPHORE_ALL_ACCESS);
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                        LPCSTR name) {
    return CreateSemaphoreW(attributes, initialCount, maximumCount, KzWinWideName(name).get());
}

HANDLE OpenSemaphoreW(DWORD desiredAccess, BOOL, LPCWSTR name) {
    return KzWinOpenObject(name, &g_semaphoreType, desiredAccess);
}

HANDLE OpenSemaphoreA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name) {
    return OpenSemaphoreW(desiredAccess, inheritHandle, KzWinWideName(name).get());
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
    auto object = KzWinReferenceHandle<SemaphoreObject>(semaphore, &g_semaphoreType);
    if (!object) {
        return FALSE;
    }
    // The handle is checked first, so a bad handle reports its own error even with a bad count.
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Any failing status from the kernel release answers ERROR_TOO_MANY_POSTS.
    if (KzReleaseSemaphore(object->Semaphore(), releaseCount, previousCount) != STATUS_SUCCESS) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
    // A mutex that already exists is not taken: the fresh one, owned for the
    // moment, is dropped (and leaves the caller's list of owned mutexes).
    return KzWinCreateObject(name, new MutexObject(initialOwner != FALSE), MUTEX_ALL_ACCESS);
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name) {
    return CreateMutexW(attributes, initialOwner, KzWinWideName(name).get());
}

HANDLE OpenMutexW(DWORD desiredAccess, BOOL, LPCWSTR name) {
    return KzWinOpenObject(name, &g_mutantType, desiredAccess);
}

HANDLE OpenMutexA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name) {
    return OpenMutexW(desiredAccess, inheritHandle, KzWinWideName(name).get());
}

BOOL ReleaseMutex(HANDLE mutex) {
    auto object = KzWinReferenceHandle<MutexObject>(mutex, &g_mutantType);
    if (!object) {
        return FALSE;
    }
    // Any failing status from the kernel release answers ERROR_NOT_OWNER.
    if (KzReleaseMutant(object->Mutant(), nullptr) != STATUS_SUCCESS) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

// `extra` is an optional dispatcher object placed after the handles, so a wait it satisfies
// returns WAIT_OBJECT_0 + count.
DWORD KzWinWaitForObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds,
                          PVOID extra) {
    const DWORD total = count + (extra != nullptr ? 1 : 0);
    // `extra` counts toward the limit: 64 handles plus extra make 65, over MAXIMUM_WAIT_OBJECTS;
    // zero handles pass only with extra.
    if (total == 0 || total > MAXIMUM_WAIT_OBJECTS || (count != 0 && handles == nullptr)) {
        return FailWait(ERROR_INVALID_PARAMETER);
    }
    // The references keep every object alive for the whole wait, even when
    // another thread closes its handle meanwhile.
    std::vector<KzObRef<KzKernelObject>> held;
    held.reserve(count);
    PVOID objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        // A null type accepts any object kind; a handle that fails to resolve or names no waitable
        // object ends the wait with ERROR_INVALID_HANDLE, and the references already taken are
        // released as `held` goes away.
        held.push_back(KzWinReferenceHandle<KzKernelObject>(handles[i], nullptr));
        auto* waitable = dynamic_cast<KzWinWaitable*>(held.back().get());
        if (waitable == nullptr) {
            return FailWait(ERROR_INVALID_HANDLE);
        }
        objects[i] = waitable->DispatcherObject();
        // Taking all of them together has no meaning for one object twice.
        if (waitAll && std::find(objects, objects + i, objects[i]) != objects + i) {
            return FailWait(ERROR_INVALID_PARAMETER);
        }
    }
    if (extra != nullptr) {
        objects[count] = extra;
    }
    // One wait block per object, enough for MAXIMUM_WAIT_OBJECTS, so the kernel wait needs no
    // other storage.
    KWAIT_BLOCK blocks[MAXIMUM_WAIT_OBJECTS];
    LARGE_INTEGER timeout;
    // Computed for every wait but passed only for finite ones; INFINITE passes no timeout at all.
    timeout.QuadPart = KzRelativeMs(milliseconds);
    return WaitResult(
        KeWaitForMultipleObjects(total, objects, waitAll ? WaitAll : WaitAny, UserRequest, UserMode,
                                 FALSE, milliseconds == INFINITE ? nullptr : &timeout, blocks));
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return KzWinWaitForObjects(1, &handle, false, milliseconds, nullptr);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0) {
        return FailWait(ERROR_INVALID_PARAMETER);
    }
    return KzWinWaitForObjects(count, handles, waitAll != FALSE, milliseconds, nullptr);
}

void Sleep(DWORD milliseconds) {
    LARGE_INTEGER interval;
    interval.QuadPart = KzRelativeMs(milliseconds);
    // A non-alertable delay for the interval KzRelativeMs gives.
    KeDelayExecutionThread(UserMode, FALSE, &interval);
}

DWORD GetTickCount() {
    // The cast keeps the low 32 bits, so the count wraps to 0 after 2^32 ms, about 49.7 days.
    return static_cast<DWORD>(KzClockNowMs());
}
// LockSemaphore is an auto-reset event that hands the section from a leaving owner to one waiter;
// the other fields change only under the section's Guard mutex.
void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    KeInitializeEvent(&section->LockSemaphore, SynchronizationEvent, FALSE);
    section->RecursionCount = 0;
    section->Waiters = 0;
    section->OwningThread = 0;
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    (void)section;  // nothing to free: the event lives in the section
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
    const DWORD self = GetCurrentThreadId();
    std::unique_lock<std::mutex> guard(section->Guard);
    // A thread that already owns the section only deepens its count, so it never waits on itself.
    if (section->OwningThread == self) {
        ++section->RecursionCount;
        return;
    }
    // Waiters tells LeaveCriticalSection whether anyone needs waking.
    ++section->Waiters;
    // Guard is dropped while blocked so the owner can leave; ownership is rechecked after each
    // wake, since another thread, e.g. through TryEnterCriticalSection, can take the section
    // between the signal and this thread relocking.
    while (section->OwningThread != 0) {
        guard.unlock();
        WaitOn(&section->LockSemaphore);
        guard.lock();
    }
    --section->Waiters;
    section->OwningThread = self;
    section->RecursionCount = 1;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(section->Guard);
        // A leave by a thread that does not own the section ends the process rather than corrupt
        // the counts.
        if (section->OwningThread != GetCurrentThreadId()) {
            std::fprintf(stderr,
                         "Win32 stand-in: LeaveCriticalSection by thread %u, which does "
                         "not own the section\n",
                         static_cast<unsigned>(GetCurrentThreadId()));
            std::abort();
        }
        // Only the leave matching the first enter frees the section: entered twice, the first
        // leave leaves the count at 1.
        if (--section->RecursionCount == 0) {
            section->OwningThread = 0;
            wake = section->Waiters > 0;
        }
    }
    // Set after Guard is released, so the woken thread need not block again on Guard.
    if (wake) {
        KeSetEvent(&section->LockSemaphore, IO_NO_INCREMENT, FALSE);
    }
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    const DWORD self = GetCurrentThreadId();
    std::lock_guard<std::mutex> guard(section->Guard);
    // Never blocks: it fails only when another thread owns the section; from free the count goes
    // from 0 to 1, and an owner nests as in EnterCriticalSection.
    if (section->OwningThread != 0 && section->OwningThread != self) {
        return FALSE;
    }
    section->OwningThread = self;
    ++section->RecursionCount;
    return TRUE;
}

// Handles, events, semaphores, waits, Sleep, the tick count and critical
// sections, over the kernel stand-in's events and waits.
#include "platform/win32/sync.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/kernel/clock.h"
#include "platform/kernel/wait.h"
#include "platform/win32/threads.h"
#include "platform/win32/user_process.h"
#include "platform/win32/user_waitable.h"

namespace {

OBJECT_TYPE g_semaphoreType{"Semaphore"};

constexpr ACCESS_MASK kAllAccess = 0x001F0003;

class EventObject : public KzWinWaitable {
  public:
    // The kernel's event type, with the KEVENT as the body a driver references.
    EventObject(bool manualReset, bool initialState) : KzWinWaitable(*ExEventObjectType) {
        KeInitializeEvent(&event_, manualReset ? NotificationEvent : SynchronizationEvent,
                          initialState ? TRUE : FALSE);
        SetBody(&event_);
    }
    PVOID DispatcherObject() override { return &event_; }
    PKEVENT Event() { return &event_; }

  private:
    KEVENT event_;
};

// The count lives beside a notification event that stays signalled while the
// count is above zero; a waiter woken by it takes one count or waits again.
class SemaphoreObject : public KzWinWaitable {
  public:
    SemaphoreObject(LONG initial, LONG maximum)
        : KzWinWaitable(&g_semaphoreType), maximum_(maximum) {
        count_ = initial;
        KeInitializeEvent(&available_, NotificationEvent, initial > 0 ? TRUE : FALSE);
    }
    PVOID DispatcherObject() override { return &available_; }
    bool TakeSignal() override {
        std::lock_guard<std::mutex> hold(lock_);
        if (count_ == 0) {
            return false;
        }
        if (--count_ == 0) {
            KeClearEvent(&available_);
        }
        return true;
    }
    bool Release(LONG count, LONG* previous) {
        std::lock_guard<std::mutex> hold(lock_);
        if (count <= 0 || count > maximum_ - count_) {
            return false;
        }
        if (previous != nullptr) {
            *previous = count_;
        }
        count_ += count;
        KeSetEvent(&available_, IO_NO_INCREMENT, FALSE);
        return true;
    }

  private:
    std::mutex lock_;
    KEVENT available_;
    LONG count_ = 0;
    const LONG maximum_;
};

bool RefuseName(LPCSTR name) {
    if (name != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return true;
    }
    return false;
}

void WaitOn(PKEVENT event) {
    KeWaitForSingleObject(event, UserRequest, UserMode, FALSE, nullptr);
}

}  // namespace

BOOL CloseHandle(HANDLE object) {
    if (!KzWinCurrentProcess()->CloseHandle(object)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    if (RefuseName(name)) {
        return nullptr;
    }
    return KzWinOpenNewObject(new EventObject(manualReset != FALSE, initialState != FALSE),
                              kAllAccess);
}

BOOL SetEvent(HANDLE event) {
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

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
    if (RefuseName(name)) {
        return nullptr;
    }
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return KzWinOpenNewObject(new SemaphoreObject(initialCount, maximumCount), kAllAccess);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
    auto object = KzWinReferenceHandle<SemaphoreObject>(semaphore, &g_semaphoreType);
    if (!object) {
        return FALSE;
    }
    if (!object->Release(releaseCount, previousCount)) {
        SetLastError(releaseCount <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto object = KzWinReferenceHandle<KzKernelObject>(handle, nullptr);
    auto* waitable = dynamic_cast<KzWinWaitable*>(object.get());
    if (waitable == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    const bool forever = milliseconds == INFINITE;
    const LONGLONG deadline = KzClockNow() - KzRelativeMs(milliseconds);
    for (;;) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -std::max<LONGLONG>(0, deadline - KzClockNow());
        const NTSTATUS status =
            KeWaitForSingleObject(waitable->DispatcherObject(), UserRequest, UserMode, FALSE,
                                  forever ? nullptr : &timeout);
        if (status == STATUS_TIMEOUT) {
            return WAIT_TIMEOUT;
        }
        if (waitable->TakeSignal()) {
            return WAIT_OBJECT_0;
        }
    }
}

void Sleep(DWORD milliseconds) {
    LARGE_INTEGER interval;
    interval.QuadPart = KzRelativeMs(milliseconds);
    KeDelayExecutionThread(UserMode, FALSE, &interval);
}

DWORD GetTickCount() {
    return static_cast<DWORD>(KzClockNowMs());
}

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
    if (section->OwningThread == self) {
        ++section->RecursionCount;
        return;
    }
    ++section->Waiters;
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
        if (section->OwningThread != GetCurrentThreadId()) {
            std::fprintf(stderr,
                         "Win32 stand-in: LeaveCriticalSection by thread %u, which does "
                         "not own the section\n",
                         static_cast<unsigned>(GetCurrentThreadId()));
            std::abort();
        }
        if (--section->RecursionCount == 0) {
            section->OwningThread = 0;
            wake = section->Waiters > 0;
        }
    }
    if (wake) {
        KeSetEvent(&section->LockSemaphore, IO_NO_INCREMENT, FALSE);
    }
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    const DWORD self = GetCurrentThreadId();
    std::lock_guard<std::mutex> guard(section->Guard);
    if (section->OwningThread != 0 && section->OwningThread != self) {
        return FALSE;
    }
    section->OwningThread = self;
    ++section->RecursionCount;
    return TRUE;
}

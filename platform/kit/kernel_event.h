// KernelEvent: the class kit's wrapper of a kernel event. It may be embedded or
// allocated from pool (`new (NonPagedPool) KernelEvent(...)`).
#pragma once

#include "platform/kernel/event.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/wait.h"

class KernelEvent : public KzPoolObject {
  public:
    // Not initialised: Initialize before use.
    KernelEvent() = default;
    KernelEvent(EVENT_TYPE type, BOOLEAN initialState) { Initialize(type, initialState); }
    KernelEvent(const KernelEvent&) = delete;
    KernelEvent& operator=(const KernelEvent&) = delete;

    VOID Initialize(EVENT_TYPE type, BOOLEAN initialState) {
        KeInitializeEvent(&event_, type, initialState);
    }
    // Answers the previous state.
    LONG Set(KPRIORITY increment = IO_NO_INCREMENT, BOOLEAN wait = FALSE) {
        return KeSetEvent(&event_, increment, wait);
    }
    VOID Clear() { KeClearEvent(&event_); }
    LONG Reset() { return KeResetEvent(&event_); }
    BOOLEAN IsSignaled() { return KeReadStateEvent(&event_) != 0; }
    // timeout in 100 ns units (negative relative), null for none.
    NTSTATUS Wait(PLARGE_INTEGER timeout = nullptr, BOOLEAN alertable = FALSE,
                  KPROCESSOR_MODE mode = KernelMode) {
        return KeWaitForSingleObject(&event_, Executive, mode, alertable, timeout);
    }
    // Waits up to `milliseconds`; STATUS_SUCCESS or STATUS_TIMEOUT.
    NTSTATUS WaitMs(ULONG milliseconds, BOOLEAN alertable = FALSE) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = KzRelativeMs(milliseconds);
        return Wait(&timeout, alertable);
    }
    PKEVENT Object() { return &event_; }
    operator PKEVENT() { return &event_; }

  private:
    KEVENT event_{};
};

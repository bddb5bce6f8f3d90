// KernelTimer: the class kit's wrapper of a one-shot kernel timer on the one
// clock. Set it, then poll HasExpired or Wait for it; Cancel stops it.
#pragma once

#include "platform/kernel/pool.h"
#include "platform/kernel/timer.h"
#include "platform/kernel/wait.h"

class KernelTimer : public KzPoolObject {
  public:
    explicit KernelTimer(TIMER_TYPE type = NotificationTimer) {
        KeInitializeTimerEx(&timer_, type);
    }
    KernelTimer(const KernelTimer&) = delete;
    KernelTimer& operator=(const KernelTimer&) = delete;
    ~KernelTimer() { KeCancelTimer(&timer_); }

    // dueTime in 100 ns units, negative relative; answers TRUE when it was already set.
    BOOLEAN Set(LONGLONG dueTime) {
        LARGE_INTEGER due;
        due.QuadPart = dueTime;
        return KeSetTimer(&timer_, due, nullptr);
    }
    BOOLEAN SetMs(ULONG milliseconds) { return Set(KzRelativeMs(milliseconds)); }
    // Answers TRUE when it was set and had not expired.
    BOOLEAN Cancel() { return KeCancelTimer(&timer_); }
    BOOLEAN HasExpired() { return KeReadStateTimer(&timer_); }
    NTSTATUS Wait(PLARGE_INTEGER timeout = nullptr, BOOLEAN alertable = FALSE) {
        return KeWaitForSingleObject(&timer_, Executive, KernelMode, alertable, timeout);
    }
    PKTIMER Object() { return &timer_; }
    operator PKTIMER() { return &timer_; }

  private:
    KTIMER timer_{};
};

// The one clock. Virtual mode: simulated time is a value that only the
// scheduler moves (scheduler.cpp). Real time: simulated time = time at the last
// speed or mode change + real time since then x speed.
#include "platform/kernel/clock.h"

#include <atomic>
#include <climits>
#include <mutex>

#include "platform/kernel/scheduler.h"
#include "platform/kernel/verifier.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr LONGLONG kEpochDifference = 116444736000000000LL;

// What virtual time reads when the clock runs in real time: no simulated time is negative.
constexpr LONGLONG kNotVirtual = LLONG_MIN;

struct ClockState {
    std::mutex lock;
    KzClockMode mode = KzClockMode::Virtual;
    double speed = 1.0;
    LONGLONG simBase = 0;  // simulated time at realBase; in virtual mode the time itself
    SteadyClock::time_point realBase = SteadyClock::now();
    LONGLONG systemTimeAtZero = 0;  // system time when simulated time was 0, set once
    // In virtual mode the time itself (simBase), else kNotVirtual; written under the lock with
    // simBase and the mode. Read without the lock: the scheduler asks for the time and the mode
    // several times for every wait, and a driver that polls its device waits every microframe,
    // where each of those reads was a lock and an unlock.
    std::atomic<LONGLONG> virtualNow{0};

    ClockState() {
        auto sinceUnix = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        systemTimeAtZero = kEpochDifference + sinceUnix / 100;
    }

    LONGLONG NowLocked() const {
        if (mode == KzClockMode::Virtual) {
            return simBase;
        }
        auto realNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - realBase)
                .count();
        return simBase + static_cast<LONGLONG>(static_cast<double>(realNs) * speed / 100.0);
    }

    // Starts a new stretch of the time line from now (mode or speed change).
    void RebaseLocked() {
        simBase = NowLocked();
        realBase = SteadyClock::now();
        PublishLocked();
    }

    void PublishLocked() { virtualNow.store(mode == KzClockMode::Virtual ? simBase : kNotVirtual); }
};

ClockState& Clock() {
    // Never destroyed: threads may still read the clock while static objects go away.
    static ClockState* clock = new ClockState;
    return *clock;
}

}  // namespace

LONGLONG KzClockNow() {
    ClockState& clock = Clock();
    if (const LONGLONG now = clock.virtualNow.load(); now != kNotVirtual) {
        return now;
    }
    std::lock_guard<std::mutex> guard(clock.lock);
    return clock.NowLocked();
}

ULONGLONG KzClockNowMs() {
    return static_cast<ULONGLONG>(KzClockNow() / 10000);
}

void KzClockSetMode(KzClockMode mode) {
    if (mode == KzClockMode::RealTime && KzClockGetMode() == KzClockMode::Virtual) {
        KzSchedulerLeavingVirtualTime();  // no fibers may be left to run at once with the others
    } else if (mode == KzClockMode::Virtual && KzClockGetMode() == KzClockMode::RealTime) {
        KzSchedulerLeavingRealTime();
    }
    {
        ClockState& clock = Clock();
        std::lock_guard<std::mutex> guard(clock.lock);
        if (clock.mode == mode) {
            return;
        }
        clock.RebaseLocked();
        clock.mode = mode;
        clock.PublishLocked();
    }
    // Every blocked wait re-reads its deadline in the new mode.
    KzSchedulerWakeAll();
}

KzClockMode KzClockGetMode() {
    ClockState& clock = Clock();
    if (clock.virtualNow.load() != kNotVirtual) {
        return KzClockMode::Virtual;
    }
    std::lock_guard<std::mutex> guard(clock.lock);
    return clock.mode;
}

void KzClockSetSpeed(double factor) {
    if (!(factor > 0.0)) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "clock speed %f is not above 0", factor);
    }
    {
        ClockState& clock = Clock();
        std::lock_guard<std::mutex> guard(clock.lock);
        clock.RebaseLocked();
        clock.speed = factor;
        if (clock.mode == KzClockMode::Virtual) {
            return;  // kept for real time; virtual time does not depend on it
        }
    }
    KzSchedulerWakeAll();
}

double KzClockSpeed() {
    ClockState& clock = Clock();
    std::lock_guard<std::mutex> guard(clock.lock);
    return clock.speed;
}

void KzClockReset() {
    KzClockSetMode(KzClockMode::Virtual);
    KzClockSetSpeed(1.0);
}

void KzClockAdvanceVirtual(LONGLONG simTime) {
    ClockState& clock = Clock();
    std::lock_guard<std::mutex> guard(clock.lock);
    if (clock.mode == KzClockMode::Virtual && simTime > clock.simBase) {
        clock.simBase = simTime;
        clock.PublishLocked();
    }
}

void KzClockAdvanceToMultipleOf(LONGLONG period) {
    if (period <= 0) {
        return;
    }
    ClockState& clock = Clock();
    std::lock_guard<std::mutex> guard(clock.lock);
    if (clock.mode != KzClockMode::Virtual) {
        return;
    }
    const LONGLONG behind = clock.simBase % period;
    if (behind != 0) {
        clock.simBase += period - behind;
        clock.PublishLocked();
    }
}

std::chrono::steady_clock::time_point KzClockRealDeadline(LONGLONG simTime) {
    ClockState& clock = Clock();
    std::lock_guard<std::mutex> guard(clock.lock);
    LONGLONG now = clock.NowLocked();
    SteadyClock::time_point realNow = SteadyClock::now();
    if (simTime <= now) {
        return realNow;
    }
    // Beyond a day of real time the waiter re-reads its deadline anyway.
    double realNs = static_cast<double>(simTime - now) * 100.0 / clock.speed;
    constexpr double kDayNs = 86400.0 * 1e9;
    if (realNs > kDayNs) {
        realNs = kDayNs;
    }
    return realNow + std::chrono::nanoseconds(static_cast<LONGLONG>(realNs));
}

LONGLONG KzClockDeadlineFromTimeout(LONGLONG timeout) {
    ClockState& clock = Clock();
    const LONGLONG now = KzClockNow();
    if (timeout < 0) {
        LONGLONG interval = timeout == LLONG_MIN ? LLONG_MAX : -timeout;
        return interval > LLONG_MAX - now ? LLONG_MAX : now + interval;
    }
    if (timeout == 0) {
        return now;
    }
    return timeout - clock.systemTimeAtZero;
}

LONGLONG KzClockDeadlineAfterMs(ULONGLONG milliseconds) {
    constexpr ULONGLONG kMaxMs = static_cast<ULONGLONG>(LLONG_MAX) / 10000;
    return KzClockDeadlineFromTimeout(
        milliseconds >= kMaxMs ? LLONG_MIN : -static_cast<LONGLONG>(milliseconds) * 10000);
}

VOID KeQuerySystemTime(PLARGE_INTEGER currentTime) {
    ClockState& clock = Clock();
    std::lock_guard<std::mutex> guard(clock.lock);
    currentTime->QuadPart = clock.systemTimeAtZero + clock.NowLocked();
}

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER performanceFrequency) {
    if (performanceFrequency != nullptr) {
        performanceFrequency->QuadPart = KZ_PERFORMANCE_FREQUENCY;
    }
    LARGE_INTEGER counter;
    // The clock counts 100 ns units: exactly the counter's frequency.
    counter.QuadPart = KzClockNow();
    return counter;
}

ULONGLONG KeQueryInterruptTime() {
    return static_cast<ULONGLONG>(KzClockNow());
}

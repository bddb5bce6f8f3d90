// The one clock of the stand-in. Every wait, delay, timer and time-out, the
// system time and the performance counter read it. Simulated time runs
// `speed` times faster than real time, so a test that sets speed 100 lets a
// 10 s time-out pass in 0.1 s of real time. The time line starts at 0 when the
// process starts and never goes back.
//
// Machine set-up and tests: KzClockSetSpeed(factor) (factor > 0; 1 is real
// time) and KzClockReset() (speed back to 1; time keeps running).
#pragma once

#include <chrono>

#include "platform/kernel/nt_types.h"

// Simulated time since the clock started, in 100 ns units.
LONGLONG KzClockNow();
// Simulated milliseconds since the clock started (the USB frame counter reads it).
ULONGLONG KzClockNowMs();
void KzClockSetSpeed(double factor);
double KzClockSpeed();
void KzClockReset();
// The real (steady-clock) instant at which simulated time reaches `simTime`
// at the present speed; used by the waits, which re-read it when the speed changes.
std::chrono::steady_clock::time_point KzClockRealDeadline(LONGLONG simTime);
// Converts a kernel time-out (100 ns units; negative relative, positive an
// absolute system time) into a point on the clock's time line.
LONGLONG KzClockDeadlineFromTimeout(LONGLONG timeout);

// System time: 100 ns units since 1601-01-01, running on the clock.
VOID KeQuerySystemTime(PLARGE_INTEGER currentTime);
// The performance counter: KZ_PERFORMANCE_FREQUENCY ticks per simulated second.
inline constexpr LONGLONG KZ_PERFORMANCE_FREQUENCY = 10000000;
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER performanceFrequency);
// Simulated time since start in 100 ns units (the kernel's interrupt time).
ULONGLONG KeQueryInterruptTime();

// The one clock of the stand-in. Every wait, delay, timer and time-out, the
// system time, the performance counter and the USB frame counter read it. The
// time line starts at 0 when the process starts and never goes back.
//
// Two modes:
// - Virtual (the default): simulated time stands still while any thread of the
//   machine runs, and jumps to the earliest pending deadline once every one of
//   them is blocked in a wait of the stand-in (scheduler.h says who takes part
//   and how). Runs are the same whatever the host's load, and a 10 s time-out
//   costs no real time.
// - Real time: simulated time runs `speed` times faster than the host's steady
//   clock (1 is real time), for anyone who wants to watch the machine live.
//
// Machine set-up and tests: KzClockSetMode(mode), KzClockSetSpeed(factor)
// (factor > 0; it only matters in real time) and KzClockReset() (virtual mode,
// speed 1; the time line keeps its value).
#pragma once

#include <chrono>

#include "platform/kernel/nt_types.h"

enum class KzClockMode { Virtual, RealTime };

// Simulated time since the clock started, in 100 ns units.
LONGLONG KzClockNow();
// Simulated milliseconds since the clock started (the USB frame counter reads it).
ULONGLONG KzClockNowMs();
void KzClockSetMode(KzClockMode mode);
KzClockMode KzClockGetMode();
void KzClockSetSpeed(double factor);
double KzClockSpeed();
void KzClockReset();
// Virtual time: moves it forward to the next multiple of `period` (100 ns units), none when it is
// on one already; real time: nothing. For machines made one after another whose runs must not
// depend on where the one before stopped: each then starts at the same phase of every period
// that divides `period`. Only while no thread waits on the clock (between machines).
void KzClockAdvanceToMultipleOf(LONGLONG period);
// Real time: the steady-clock instant at which simulated time reaches `simTime`
// at the present speed (waits re-read it when the speed or the mode changes).
std::chrono::steady_clock::time_point KzClockRealDeadline(LONGLONG simTime);
// Converts a kernel time-out (100 ns units; negative relative, positive an
// absolute system time) into a point on the clock's time line.
LONGLONG KzClockDeadlineFromTimeout(LONGLONG timeout);
// A point `milliseconds` ahead of now on the time line.
LONGLONG KzClockDeadlineAfterMs(ULONGLONG milliseconds);

// System time: 100 ns units since 1601-01-01, running on the clock.
VOID KeQuerySystemTime(PLARGE_INTEGER currentTime);
// The performance counter: KZ_PERFORMANCE_FREQUENCY ticks per simulated second.
inline constexpr LONGLONG KZ_PERFORMANCE_FREQUENCY = 10000000;
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER performanceFrequency);
// Simulated time since start in 100 ns units (the kernel's interrupt time).
ULONGLONG KeQueryInterruptTime();

// Internal to the stand-in (the scheduler): moves virtual time forward to
// `simTime` (never back). Ignored in real time.
void KzClockAdvanceVirtual(LONGLONG simTime);

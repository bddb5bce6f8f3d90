// Waits for the thread that drives the machine (a test body, the runner): they
// let the machine run while the caller waits in the stand-in, so tests never
// sleep to synchronise. Under virtual time they cost only the work the machine
// does; a long simulated wait costs no real time. Call them at PASSIVE_LEVEL
// from a thread that takes part in the machine's time (scheduler.h).
#pragma once

#include <functional>

#include "platform/kernel/nt_types.h"

// Lets the machine run until `condition` holds or `timeoutMs` of simulated
// time have passed; false on time-out. Under virtual time the condition is
// checked each time the machine has settled at an instant (every other thread
// waits), so it sees every state the machine rests in, and at least every
// simulated millisecond (so a condition may drive the machine, feeding it a
// block of audio per call); in real time every simulated millisecond.
bool KzRunUntil(const std::function<bool()>& condition, ULONG timeoutMs);
// Lets every other thread of the machine run until all of them wait, without
// moving virtual time (in real time: one simulated millisecond).
void KzRunUntilIdle();
// Lets the machine run for `milliseconds` of simulated time.
void KzRunForMs(ULONG milliseconds);

// The driver-wide vendor mutex: one kernel mutex, held by the timed memory
// sequences of the vendor channel and by the level ramp while they talk to
// the device, so that their multi-request exchanges never interleave. The
// first USB device object of a load initialises it; it lives until unload.
//
// Lock order: the vendor mutex before the vendor channel's spin lock.
#pragma once

#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"

// Initialises the mutex once per load (later calls do nothing).
void KzVendorMutexInitializeOnce();

// Takes the mutex with an alertable wait and no time-out. Answers
// STATUS_SUCCESS only when the caller now owns it: any other answer
// (STATUS_ALERTED, STATUS_USER_APC, or no mutex this load) means the mutex
// is NOT owned and must not be released.
NTSTATUS KzVendorMutexAcquire();
void KzVendorMutexRelease();

// Set while a timed memory sequence holds the mutex.
bool KzVendorTimedSequenceActive();
void KzVendorSetTimedSequenceActive(bool active);

// Tests: the next acquisition answers `status` without taking the mutex
// (an alertable wait that an APC or alert ended).
void KzVendorMutexFailNextWaitForTesting(NTSTATUS status);

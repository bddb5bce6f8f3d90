// Events that user programs hand the driver by handle: referenced with the rights a wait needs,
// as event objects and with the user-mode access check, and held until released.
#pragma once

#include <cstdint>

#include "platform/kernel/event.h"
#include "platform/ntstatus.h"

// The event behind a program's handle (in the calling process), or null: *status says why
// (STATUS_UNSUCCESSFUL for a zero handle, else the referencing failure).
PKEVENT KzReferenceUserEvent(std::uint64_t handle, NTSTATUS* status);
// Drops the reference (when held) and clears the pointer.
void KzReleaseUserEvent(PKEVENT* event);

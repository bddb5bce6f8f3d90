// Failure injection by a test's own rule (beside pool.h's countdown and switch): the hook is
// asked first for every pool allocation, from any thread, with the request's tag and size, and
// answering true fails that allocation. The allocation-failure sweeps use it to fail exactly
// the n-th allocation of a scenario and to count them. KzPoolReset clears it.
#pragma once

#include "platform/kernel/nt_types.h"

using KzPoolFailureHook = bool (*)(ULONG tag, SIZE_T numberOfBytes);
// Null removes the hook.
void KzPoolSetFailureHook(KzPoolFailureHook hook);

// Whether the next pool allocation fails by the injection above (the hook, the countdown, the
// switch), counting it as one: asked by every allocation of pool, the large-page pool's too.
bool KzPoolInjectsFailure(ULONG tag, SIZE_T numberOfBytes);

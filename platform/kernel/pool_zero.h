// A zeroed pool block, for callers that would clear what they allocate at once (a stream's
// transfer buffers): it gets no fill pattern, as none of its bytes is uninitialised, and a block
// of whole non-paged pages fresh from the system (zero already) is not written at all. Freed as
// any pool block (ExFreePoolWithTag).
#pragma once

#include "platform/kernel/nt_types.h"

PVOID ExAllocatePoolZero(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);

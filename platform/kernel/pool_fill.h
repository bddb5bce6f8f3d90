// How much of a fresh pool block gets the fill pattern (platform/kernel/pool.h). Every byte by
// default. KzPoolLimitFill(bytes) fills only the first `bytes` of each block from then on, the
// rest of it zero, never what an earlier block left there: as the sanitizer's own allocator fills
// only the first page of a heap block. For the fuzz fixtures that start a device for every
// input, which spent up to a tenth of their time filling (and faulting in) large sample buffers
// and converter histories the driver writes before it reads; KzPoolLimitFill(SIZE_MAX) fills
// whole blocks again.
#pragma once

#include "platform/kernel/nt_types.h"

void KzPoolLimitFill(SIZE_T bytes);

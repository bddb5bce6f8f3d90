// Non-paged pool on large pages: blocks carved from 2 MB-aligned regions advised for 2 MB pages,
// for state that is read in many small pieces out of the cache (the tone engine's patches: a
// cold call then walks a few page tables instead of one per 4 KB page it touches).
//
// Blocks of up to 2 MB come from slabs of one size class each (4 classes a doubling, so a block
// takes at most a quarter more than asked), a slab being whole 64 KB spans of a region; larger
// blocks get a region of their own. A region is unmapped as soon as its last block is freed.
// Blocks are not zeroed: they are filled with KZ_POOL_FILL_BYTE, as pool's are, so that a read
// of memory nobody wrote shows. Thread-safe (a lock: no real-time path
// allocates). Pool's failure injection (pool_failure_hook.h) fails these allocations too.
// Sanitizer builds hand out the heap instead, so that the sanitizers see every block and leak.
#pragma once

#include <cstddef>

#include "platform/kernel/nt_types.h"
#include "platform/kernel/pool.h"

inline constexpr SIZE_T KZ_LARGE_PAGE_BYTES = SIZE_T{2} << 20;
// The tag pool's failure injection is asked with.
inline constexpr ULONG KZ_LARGE_PAGE_POOL_TAG = KzPoolTag("KzLp");

// `bytes` at a multiple of `alignment` (a power of two up to KZ_LARGE_PAGE_BYTES); null without
// memory or for an alignment it cannot give. IRQL <= DISPATCH_LEVEL.
PVOID KzAllocateLargePagePool(SIZE_T bytes, SIZE_T alignment);
// Frees a block with the bytes and alignment it was allocated with: a pointer that is no such
// block is a bug check. IRQL <= DISPATCH_LEVEL.
VOID KzFreeLargePagePool(PVOID block, SIZE_T bytes, SIZE_T alignment);

struct KzLargePagePoolUsage {
    std::size_t blocks = 0;  // allocated and not freed
    std::size_t regions = 0;
    SIZE_T regionBytes = 0;      // mapped for the regions
    SIZE_T askedBytes = 0;       // the blocks' bytes as asked for
    SIZE_T peakRegionBytes = 0;  // the most regionBytes ever was
    SIZE_T peakAskedBytes = 0;
};
KzLargePagePoolUsage KzLargePagePoolQuery();

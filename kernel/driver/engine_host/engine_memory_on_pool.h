// The tone engine's memory in the driver: the large-page pool (platform/kernel/large_page_pool.h),
// so that a patch's state (hundreds of small blocks and tens of MB of rings) lies on 2 MB pages
// and a cold call walks few page tables.
#pragma once

// Hands the process's engine memory to the large-page pool before an engine is built (the engine
// host's start; the benches, the same way). False when engine blocks of another allocator are
// still out: the engines then keep the memory they have.
bool KzUseLargePagePoolForEngines();

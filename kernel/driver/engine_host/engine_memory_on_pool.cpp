/*
 * Routes the tone engine's allocations to the large-page pool. Two noexcept adapters pass each
 * block's size and alignment straight to the pool, and KzUseLargePagePoolForEngines installs that
 * pair through KzEngineUseAllocator and returns its answer.
 */
#include "kernel/driver/engine_host/engine_memory_on_pool.h"

#include <cstddef>

#include "kernel/engine/memory/engine_memory.h"
#include "platform/kernel/large_page_pool.h"

namespace {

void* AllocateFromLargePages(std::size_t bytes, std::size_t alignment) noexcept {
    return KzAllocateLargePagePool(bytes, alignment);
}

void FreeToLargePages(void* block, std::size_t bytes, std::size_t alignment) noexcept {
    KzFreeLargePagePool(block, bytes, alignment);
}

constexpr KzEngineAllocator kLargePagePool{AllocateFromLargePages, FreeToLargePages};

}  // namespace

bool KzUseLargePagePoolForEngines() {
    return KzEngineUseAllocator(&kLargePagePool);
}

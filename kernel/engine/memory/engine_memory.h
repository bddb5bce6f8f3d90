// Where a patch's state comes from. Every allocation of the engine's and its blocks' state
// (blocks, chains, links, smoothers, rings, tables, the run plan) goes through KzEngineAllocate
// and KzEngineFree, which ask the allocator the engine's host handed over: in the driver, pool on
// large pages, so that a patch's state lies on few pages and a cold call walks few page tables.
// Without one, the default is the global nothrow operator new and its sized delete, which the
// allocation-failure sweep and the fuzz targets count and fail, and the sanitizers track.
//
// One allocator per process, not per engine: a block's delete (its class's operator delete,
// engine_object.h) has no engine to ask, and naming the allocator in every block would put a word
// before objects whose lines the cache work has laid out; a kernel has one non-paged pool, which
// a driver's global new maps to the same way. The host hands its allocator over before it builds
// its first engine; it is refused while blocks of another allocator are still out, since each
// block must go back where it came from.
#pragma once

#include <cstddef>

struct KzEngineAllocator {
    // Memory for `bytes` at a multiple of `alignment` (a power of two); null without memory.
    void* (*allocate)(std::size_t bytes, std::size_t alignment) noexcept;
    // Gives back a block allocate answered, with the same bytes and alignment.
    void (*free)(void* block, std::size_t bytes, std::size_t alignment) noexcept;
};

// The alignment of plain new, what a block without its own alignment is given.
inline constexpr std::size_t KZ_ENGINE_NEW_ALIGNMENT = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

// Hands the process's engine memory to `allocator` (null: the default). Answers false, changing
// nothing, while any block of another allocator is still out; the same allocator again is
// accepted. Not while another thread allocates engine memory.
bool KzEngineUseAllocator(const KzEngineAllocator* allocator);

// Memory for `bytes` (0 is taken as 1) at a multiple of `alignment` (a power of two, at least
// alignof(std::max_align_t) is given anyway); null without memory.
void* KzEngineAllocate(std::size_t bytes, std::size_t alignment) noexcept;
// Gives back a block of KzEngineAllocate with the same bytes and alignment; null is ignored.
void KzEngineFree(void* block, std::size_t bytes, std::size_t alignment) noexcept;

// The blocks allocated and not yet freed, of any allocator.
std::size_t KzEngineOutstandingBlocks();

/*
 * Routes every engine allocation through one process-wide allocator pointer, which is the global
 * nothrow new and delete by default, and counts the blocks handed out and not yet freed. The
 * allocator may be swapped only while that count is zero, because KzEngineFree gives each block to
 * whichever allocator is current when it is freed.
 */
#include "kernel/engine/memory/engine_memory.h"

#include <atomic>
#include <new>

namespace {

std::size_t AtLeastNewAlignment(std::size_t alignment) {
    return alignment < KZ_ENGINE_NEW_ALIGNMENT ? KZ_ENGINE_NEW_ALIGNMENT : alignment;
}

void* AllocateFromHeap(std::size_t bytes, std::size_t alignment) noexcept {
    // Alignments above the default go to the align_val_t form; FreeToHeap tests the same
    // threshold, so each block reaches the matching delete.
    if (alignment <= KZ_ENGINE_NEW_ALIGNMENT) {
        return ::operator new(bytes, std::nothrow);
    }
    return ::operator new (bytes, std::align_val_t{alignment}, std::nothrow);
}

// Unsized: clang declares the sized global deletes only with -fsized-deallocation.
void FreeToHeap(void* block, std::size_t /*bytes*/, std::size_t alignment) noexcept {
    if (alignment <= KZ_ENGINE_NEW_ALIGNMENT) {
        ::operator delete(block);
    } else {
        ::operator delete (block, std::align_val_t{alignment});
    }
}

constexpr KzEngineAllocator kHeap{AllocateFromHeap, FreeToHeap};

std::atomic<const KzEngineAllocator*> g_allocator{&kHeap};
std::atomic<std::size_t> g_outstanding{0};

}  // namespace

bool KzEngineUseAllocator(const KzEngineAllocator* allocator) {
    // Checked before the count, so handing over the current allocator again succeeds even while
    // blocks are out.
    const KzEngineAllocator* wanted = allocator != nullptr ? allocator : &kHeap;
    if (g_allocator.load() == wanted) {
        return true;
    }
    if (g_outstanding.load() != 0) {
        return false;
    }
    g_allocator.store(wanted);
    return true;
}

void* KzEngineAllocate(std::size_t bytes, std::size_t alignment) noexcept {
    void* block = g_allocator.load(std::memory_order_acquire)
                      ->allocate(bytes == 0 ? 1 : bytes, AtLeastNewAlignment(alignment));
    if (block != nullptr) {
        g_outstanding.fetch_add(1, std::memory_order_relaxed);
    }
    return block;
}

void KzEngineFree(void* block, std::size_t bytes, std::size_t alignment) noexcept {
    if (block == nullptr) {
        return;
    }
    g_outstanding.fetch_sub(1, std::memory_order_relaxed);
    g_allocator.load(std::memory_order_acquire)
        ->free(block, bytes == 0 ? 1 : bytes, AtLeastNewAlignment(alignment));
}

std::size_t KzEngineOutstandingBlocks() {
    return g_outstanding.load();
}

// KzEngineObject: the base whose class-level new and delete put an object of the engine's state
// (every block, chain, link, smoother and table owner) in engine memory (engine_memory.h).
// Objects are constructed and destroyed as before: `new (std::nothrow) T(...)` answers null
// without memory, plain `new T(...)` (tests) throws std::bad_alloc, and delete through a base
// with a virtual destructor frees the whole object with its size and alignment (no engine
// constructor throws, so a nothrow new needs no placement delete of its own). It has no
// members and no virtual functions: the classes deriving from it keep their layout.
#pragma once

#include <cstddef>
#include <new>

#include "kernel/engine/memory/engine_memory.h"

class KzEngineObject {
  public:
    static void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
        return KzEngineAllocate(bytes, KZ_ENGINE_NEW_ALIGNMENT);
    }
    static void* operator new(std::size_t bytes, std::align_val_t alignment,
                              const std::nothrow_t&) noexcept {
        return KzEngineAllocate(bytes, static_cast<std::size_t>(alignment));
    }
    static void* operator new(std::size_t bytes) {
        return OrThrow(KzEngineAllocate(bytes, KZ_ENGINE_NEW_ALIGNMENT));
    }
    static void* operator new(std::size_t bytes, std::align_val_t alignment) {
        return OrThrow(KzEngineAllocate(bytes, static_cast<std::size_t>(alignment)));
    }
    // Placement into memory the caller owns.
    static void* operator new(std::size_t, void* place) noexcept { return place; }

    static void operator delete(void* block, std::size_t bytes) noexcept {
        KzEngineFree(block, bytes, KZ_ENGINE_NEW_ALIGNMENT);
    }
    static void operator delete(void* block, std::size_t bytes,
                                std::align_val_t alignment) noexcept {
        KzEngineFree(block, bytes, static_cast<std::size_t>(alignment));
    }
    static void operator delete(void*, void*) noexcept {}

  private:
    static void* OrThrow(void* block) {
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        return block;
    }
};

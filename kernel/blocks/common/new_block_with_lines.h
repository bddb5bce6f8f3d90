// Creator helper for blocks that own delay lines: a block whose lines could not all be
// allocated (HasLines() false) is deleted and the creator answers null, so a chain keeps an
// empty entry instead of a block that would process without memory.
#pragma once

#include <utility>

#include "kernel/engine/factory/block_create_args.h"

template <class T, class... A>
KzBlock* KzNewBlockWithLines(A&&... args) {
    T* const block = static_cast<T*>(KzNewBlock<T>(std::forward<A>(args)...));
    if (block != nullptr && !block->HasLines()) {
        KzDestroyBlock(block, KzBlockArena::Current());
        return nullptr;
    }
    return block;
}

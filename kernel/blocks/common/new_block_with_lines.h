// Creator helper for blocks that own delay lines: a block whose lines could not all be
// allocated (HasLines() false) is deleted and the creator answers null, so a chain keeps an
// empty entry instead of a block that would process without memory.
#pragma once

#include <new>
#include <utility>

#include "kernel/engine/block.h"

template <class T, class... A>
KzBlock* KzNewBlockWithLines(A&&... args) {
    T* block = new (std::nothrow) T(std::forward<A>(args)...);
    if (block != nullptr && !block->HasLines()) {
        delete block;
        return nullptr;
    }
    return block;
}

// What a block type's creator receives from the factory, and the creator signature.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "kernel/engine/block.h"

class KzSharedDelayLine;

struct KzBlockCreateArgs {
    const KzEngineContext* host = nullptr;
    // Resolved bus pointers. The factory has already bound every unbound slot to its silent
    // input or scratch output buffers, except for the types that test their pointers themselves
    // (KZ_BLOCK_TYPE_TESTS_BUSES) and the absolute-value block and the tuner (only slot 0 of
    // each side, KzBlockFactory::UsesFirstBusesOnly).
    float* inputs[KZ_BLOCK_BUSES] = {};
    float* outputs[KZ_BLOCK_BUSES] = {};
    // Descriptor parameters: only type 0x2 receives both and type 0x111 the first; 0 otherwise.
    std::uint32_t parameters[2] = {};
    // Shared delay line: only types 0x111, 0x231 and 0x244 receive one, and never null.
    KzSharedDelayLine* line = nullptr;
};

// Allocates and constructs the block; null without memory.
using KzBlockCreateFn = KzBlock* (*)(const KzBlockCreateArgs& args);
// Runs blocks[0] and as many of the blocks after it (of the same type, count in all) as it can
// run together with the same result as one after another; answers how many it ran (at least 1).
using KzBlockSeriesFn = std::uint32_t (*)(KzBlock* const* blocks, std::uint32_t count,
                                          std::uint32_t frames);

// Allocation helper for creators: new without exceptions.
template <typename T, typename... A>
KzBlock* KzNewBlock(A&&... args) {
    return new (std::nothrow) T(std::forward<A>(args)...);
}

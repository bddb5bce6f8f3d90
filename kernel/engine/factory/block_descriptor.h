// KzBlockDescriptor: one block of a chain as the descriptor templates list it (80 bytes,
// little-endian). Lists are arrays ended by a descriptor of type KZ_BLOCK_LIST_END.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/engine/block.h"

inline constexpr std::uint32_t KZ_BLOCK_LIST_END = 0x7FFFFFFF;

struct KzBlockDescriptor {
    std::uint32_t type;                     // block type id, or KZ_BLOCK_LIST_END
    std::uint32_t inputs[KZ_BLOCK_BUSES];   // input bus ids, in the block's input order
    std::uint32_t outputs[KZ_BLOCK_BUSES];  // output bus ids, in the block's output order
    std::uint32_t parameters[2];            // descriptor parameters (meaning per block type)
    std::uint32_t lineIndex;                // shared delay line the block receives (0 if none)
};
static_assert(sizeof(KzBlockDescriptor) == 80);
static_assert(offsetof(KzBlockDescriptor, type) == 0);
static_assert(offsetof(KzBlockDescriptor, inputs) == 4);
static_assert(offsetof(KzBlockDescriptor, outputs) == 36);
static_assert(offsetof(KzBlockDescriptor, parameters) == 68);
static_assert(offsetof(KzBlockDescriptor, lineIndex) == 76);

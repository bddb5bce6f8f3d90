// The block type table: for each type id, the creator of its block and how the factory binds
// its buses.
#pragma once

#include <cstdint>

#include "kernel/engine/factory/block_create_args.h"

// Row flag: the block tests its bus pointers for null itself (splitter, pass-through, LFO bank,
// the keyed compressors that fall back to their own input), so the factory hands unbound slots
// over as null instead of binding them to its silent and scratch buffers.
inline constexpr std::uint32_t KZ_BLOCK_TYPE_TESTS_BUSES = 1u << 0;
// Row flags, bits 8 to 15: the outputs (bit 8 + k for output k) whose every frame the block
// writes before it reads any of them, leaving the rest of the buffer alone
// (KzBlock::writesOutputsFirst). Only the outputs a type always writes so: an output it may
// leave as it was, or add into, has no bit. The promise is for a block built with a host
// context, the only blocks the factory gives marks to (a null bus or host is an early return).
inline constexpr std::uint32_t KZ_BLOCK_TYPE_WRITES_OUTPUTS_SHIFT = 8;
constexpr std::uint32_t KzWritesOutputsFirst(std::uint32_t outputs) {
    return (outputs & 0xFFu) << KZ_BLOCK_TYPE_WRITES_OUTPUTS_SHIFT;
}

struct KzBlockTypeEntry {
    std::uint32_t type;
    KzBlockCreateFn create;  // null for a type without a class: the type creates nothing
    std::uint32_t flags;     // KZ_BLOCK_TYPE_*
    // Null, or how a chain runs a series of this type's blocks together.
    KzBlockSeriesFn runSeries = nullptr;
    // The outputs (bit k for output k) the block neither reads nor writes on any path, whatever
    // its settings and context (KzBlock::leavesOutputsAlone): a builder may still bind a bus
    // there (builder S binds bus 4 to nearly every block's second output), which then orders
    // nothing for this block.
    std::uint8_t leavesOutputsAlone = 0;
};

struct KzBlockTypeTable {
    const KzBlockTypeEntry* rows;
    std::uint32_t count;

    // The row of a type id, or null for a type not in the table.
    const KzBlockTypeEntry* Find(std::uint32_t type) const {
        for (std::uint32_t i = 0; i < count; ++i) {
            if (rows[i].type == type) {
                return &rows[i];
            }
        }
        return nullptr;
    }
};

// The system's 78 block types.
const KzBlockTypeTable& KzStandardBlockTypes();

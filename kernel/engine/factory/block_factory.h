// KzBlockFactory: creates blocks by type id, bound to buses of the engine's bus set and to the
// engine's host context, and builds block chains from descriptor lists. Each engine variant owns
// one and deletes it after its blocks.
//
// Effect codes reach the factory from user mode, so a block must never be built in a state in
// which its processing would follow a null pointer:
//  - an unbound input slot (bus id 0, 20 to 28, 49 or more) is bound to the factory's silent
//    buffer (always zero) and an unbound output slot k to scratch buffer k, which nothing reads;
//    only the types that test their pointers themselves receive null, and the types that use
//    their first input and output alone (UsesFirstBusesOnly) null for every other slot;
//  - the shared-delay-line types (0x111, 0x231, 0x244) are built only with a line, that is,
//    inside a chain that provides one; anywhere else CreateBlock refuses them.
#pragma once

#include <cstdint>

#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/factory/block_descriptor.h"
#include "kernel/engine/factory/block_type_table.h"
#include "kernel/engine/memory/engine_object.h"

class KzBlockChain;
class KzSharedDelayLine;

// Type ids with special construction.
inline constexpr std::uint32_t KZ_BLOCK_TYPE_RAMP = 0x2;
inline constexpr std::uint32_t KZ_BLOCK_TYPE_DELAY_WRITER = 0x111;
inline constexpr std::uint32_t KZ_BLOCK_TYPE_ABSOLUTE_VALUE = 0x116;
inline constexpr std::uint32_t KZ_BLOCK_TYPE_MODULATED_TAP = 0x231;
inline constexpr std::uint32_t KZ_BLOCK_TYPE_COMB_FILTER = 0x244;

// Most shared delay lines one chain may have.
inline constexpr std::uint32_t KZ_CHAIN_MAX_LINES = 8;

class KzBlockFactory : public KzEngineObject {
  public:
    KzBlockFactory(KzEngineBusSet* buses, const KzEngineContext* host,
                   const KzBlockTypeTable& types = KzStandardBlockTypes());
    KzBlockFactory(const KzBlockFactory&) = delete;
    KzBlockFactory& operator=(const KzBlockFactory&) = delete;

    // 0
    virtual ~KzBlockFactory() = default;
    // 1: a chain of the listed blocks (at most 25; further descriptors are skipped) with `lines`
    // shared delay lines (at most 8); a sectioned chain routes section-0 parameters as its
    // parameter rule says. Null only when the chain itself cannot be allocated.
    virtual KzBlockChain* BuildChain(std::uint32_t lines, const KzBlockDescriptor* list,
                                     std::uint8_t sectioned);
    // 2: the block of a type, or null for a type not in the table, a type without a class, a
    // shared-line type without a line, or no memory. inputIds and outputIds hold 8 bus ids each,
    // parameters 2 values; either may be null (all unbound, all 0).
    virtual KzBlock* CreateBlock(std::uint32_t type, const std::uint32_t* inputIds,
                                 const std::uint32_t* outputIds, const std::uint32_t* parameters,
                                 KzSharedDelayLine* line);

    // Whether a type's blocks use only their first input and output (the absolute-value block,
    // the tuner): they keep only those, the other slots stay null whatever a builder names
    // there, so that a bus they never touch (the second output the single positions' builder
    // binds) orders nothing in a run plan.
    static bool UsesFirstBusesOnly(std::uint32_t type);
    // Whether a type writes (sizes and owns) its shared line, or reads one.
    static bool IsLineWriter(std::uint32_t type);
    static bool UsesLine(std::uint32_t type);

    // The buffers that unbound slots are bound to.
    const float* SilentBus() const { return silent_; }
    float* ScratchBus(std::uint32_t slot) {
        return slot < KZ_BLOCK_BUSES ? scratch_[slot] : nullptr;
    }

  private:
    KzEngineBusSet* buses_;
    const KzEngineContext* host_;
    const KzBlockTypeTable& types_;
    // Read by blocks whose input slot is unbound; no block is ever handed it as an output.
    alignas(16) float silent_[KZ_BLOCK_FRAMES] = {};
    // Written by blocks whose output slot is unbound; one per slot so that a block using two
    // outputs as working buffers keeps them apart.
    alignas(16) float scratch_[KZ_BLOCK_BUSES][KZ_BLOCK_FRAMES] = {};
};

// KzEngineVariantT3: the single-channel variant. One mono source (bus 3) runs through a dynamics
// position, single-block positions, two groups of three effect pairs behind a splitter of the
// mono bus onto the pair 10/11, a range of seventeen freely filled slots and fixed gains; a
// stereo limiter ends the chain on 10/11. Its blocks name the engine's buses directly (3, 4, 8,
// 10 to 13); the few that name channel ids (the preamp's output 43, the wet pair 44/45 of the
// modulation effects, the templates) are built on channel A's routing, where those ids are the
// same buffers.
//
// Slot map:
//   0            no block; its enabled flag switches the full graph on
//   1, 13, 31    fixed gains on bus 3 (0, 2 and 24 dB; disabled)
//   2 + 34       dynamics position and its partner
//   3, 4, 33, 35, 36, 37, 40   single positions (builder S3)
//   5, 39        single positions from builder P3 (first block only)
//   6, 41        splitters of bus 3 onto 10/11 (fixed, enabled)
//   7/8, 9/10, 11/12           effect pairs, mixers with sum routing (builder P3)
//   14-30        block range, one block per slot
//   32           special single position (a gain or the sectioned sparse-FIR chain)
//   38           fixed gain: the range's output level (disabled)
//   42/43, 44/45, 46/47        effect pairs, mixers without sum routing (builder P3)
//   48           peak limiter on 10/11 (fixed, enabled)
//   49           never filled
// With the full graph off only the splitter in slot 6 runs. The variant starts stopped (the
// engine outputs silence) until a run command. It has no meters.
#pragma once

#include <cstdint>

#include "kernel/engine/variants/command_variant.h"

class KzBlockFactory;

class KzEngineVariantT3 : public KzCommandVariant {
  public:
    static constexpr std::uint32_t kSlotCount = 50;

    // Range modes: unused, or each range slot holding its own block.
    static constexpr std::uint32_t kRangeUnused = 0;
    static constexpr std::uint32_t kRangeFilled = 3;

    static constexpr std::uint32_t kSplitterSlot = 6;
    static constexpr std::uint32_t kSecondSplitterSlot = 41;
    static constexpr std::uint32_t kRangeFirst = 14;
    static constexpr std::uint32_t kRangeLast = 30;
    static constexpr std::uint32_t kRangeLevelSlot = 38;
    static constexpr std::uint32_t kLimiterSlot = 48;

    using KzCommandVariant::KzCommandVariant;

    // Stopped, range unused; slot table, link set and factory; gains 1, 13, 31, 38 (disabled),
    // splitters 6, 41 and the limiter 48 (enabled), in that order.
    void Init() override;
    // Every enabled slot 0 to 38 that holds a block, in order.
    void ProcessSlots(std::uint32_t frames) override;
    // Full graph: slots 1 to 49 in order, each if enabled and holding a block; otherwise the
    // block of slot 6 whatever its flag. While slot 6 is empty, 10/11 start each block silent.
    void Process(const float* input, float* left, float* right, std::uint32_t frames) override;
    std::uint32_t SlotCount() override { return kSlotCount; }
    std::uint32_t SectionBase(std::uint32_t section) override;

    // Builder S3: the single block of a code on bus 3 (or the chain of template 0x227); null for
    // a code that builds nothing. `known` tells whether the code is in the builder's table.
    static KzBlock* BuildSingle(KzBlockFactory& factory, std::uint32_t code, bool* known);
    // The special position 32: a gain on bus 3 (0x80) or the sectioned sparse-FIR chain
    // (0x1000d); null for any other code, which `known` then reports.
    static KzBlock* BuildSpecial(KzBlockFactory& factory, std::uint32_t code, bool* known);
    // Builder P3: the effect of a code and the mixer behind it (with sum routing when
    // `sumRouting`); either may come back null. Answers false for a code outside the table.
    static bool BuildPair(KzBlockFactory& factory, std::uint32_t code, bool sumRouting,
                          KzBlock** first, KzBlock** second);

    // Effect-pair positions (the effect slot; the mixer is d + 1).
    static bool IsEffectPairPosition(std::uint32_t d);

    std::uint32_t rangeMode = kRangeUnused;

  protected:
    // As the base, except that a class-3 value to slot 14 with source 5 sets the level
    // (parameter 3) of the gain in slot 38.
    std::uint32_t DispatchClassMessage(std::uint32_t word, std::uint32_t value) override;

    std::uint32_t Build(std::uint32_t d, std::uint32_t code) override;
    std::uint32_t Clear(std::uint32_t d) override;
    std::uint32_t Enable(std::uint32_t d, bool on) override;

  private:
    std::uint32_t BuildSinglePosition(std::uint32_t d, std::uint32_t code);
    std::uint32_t BuildPairPosition(std::uint32_t d, std::uint32_t code);

    // A change of mode empties the range and disables the four fixed gains.
    void SetRangeMode(std::uint32_t mode);
    std::uint32_t EnableRange(bool on);
};

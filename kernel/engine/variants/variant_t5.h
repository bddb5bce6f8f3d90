// KzEngineVariantT5: the driver's default variant, two parallel channels of effect positions.
// Channel A works on the first input (bus 3), channel B on the second (bus 29); each block is
// bound to its channel's buffers because the bus set is switched to that channel's routing
// before the block is built (ids 39 to 48, see effect_builder.h).
//
// Slot map (A / B):
//   0            no block; its enabled flag switches the full graph on
//   1            fan-out of inputs 3, 29 to the outputs 1, 2 and the stage pair 35/36 (fixed)
//   2 / 38       channel gain (fixed, disabled)
//   3+74 / 39+81 dynamics position: expander and its controlled one-pole partner
//   4, 5 / 40, 41, 36, 37 / 72, 73, 75-77 / 82-84, 80 / 87   single positions (builder S)
//   6, 79 / 42, 86                        single positions from builder P (first block only)
//   7 / 43       splitter of the mono bus 39 onto the pair 40/41 (fixed)
//   8, 11, 14, 91, 94, 97 / 44, 47, 50, 100, 103, 106   pre-filters of the effect pairs (fixed)
//   9/10, 12/13, 15/16, 92/93, 95/96, 98/99 / 45/46, 48/49, 51/52, 101/102, 104/105, 107/108
//                effect pairs: effect and mixer (builder P)
//   17, 35, 78 / 53, 71, 85   fixed gains (disabled; 78 / 85 the range's output level)
//   18-34 / 54-70             block range, one block per slot (builder S)
//   88           copy of the inputs to the stage pairs 10/11 and 30/31 (fixed)
//   89 / 90      wet/dry fold of the pair 40/41 back into the mono bus 39 (fixed)
//   109-111 / 112-114   short delay, crossfade and peak limiter sections (fixed, disabled)
//   115          fader: sums 10, 11, 30, 31 into 37/38 and meters them (fixed)
// With the full graph off only slots 1 and 88 run. "Fixed" slots are filled by Init; a clear
// removes any of them but 7 and 43, and processing then skips the slot (the fan-out's, the stage
// copy's and the fader's buses carry silence while their slot is empty). The variant starts
// stopped (the engine outputs silence) until a run command. The frame both two-channel variants
// share (fan-out, stage copy, fader, dynamics, splitters, wet/dry folds, delay sections,
// routing option) is KzTwoChannelVariant's.
#pragma once

#include <cstdint>

#include "kernel/engine/variants/two_channel_variant.h"

class KzBlockFactory;

class KzEngineVariantT5 : public KzTwoChannelVariant {
  public:
    static constexpr std::uint32_t kSlotCount = 116;

    // Class-1 command sub-ids beyond the shared ones.
    static constexpr std::uint32_t kCommandPreFilterSwitch = 5;
    static constexpr std::uint32_t kCommandPreFilterFrequency = 6;

    // Range modes: unused, or each range slot holding its own block.
    static constexpr std::uint32_t kRangeUnused = 0;
    static constexpr std::uint32_t kRangeFilled = 3;

    // Fixed slots with a role outside the two channels.
    static constexpr std::uint32_t kFanOutSlot = 1;
    static constexpr std::uint32_t kStageCopySlot = 88;
    static constexpr std::uint32_t kFaderSlot = 115;

    KzEngineVariantT5(KzEngineBusSet* buses, const KzEngineContext* host);

    // Stopped; slot table, link set and factory; the fixed slots built in their channel's
    // routing (see the .cpp for the order). The blocks are not reset.
    void Init() override;
    std::uint32_t SlotCount() override { return kSlotCount; }
    std::uint32_t SectionBase(std::uint32_t section) override;

    // Builder S: the single block of an effect code on the current routing (input 39, output
    // 43, and 4 for most types), or a template chain; null for a code that builds nothing.
    static KzBlock* BuildSingle(KzBlockFactory& factory, std::uint32_t code);
    // Builder P: the effect of a code for position d and the mixer behind it; either may come
    // back null.
    static void BuildPair(KzBlockFactory& factory, std::uint32_t code, std::uint32_t d,
                          KzBlock** first, KzBlock** second);

    // Which channel a position belongs to (every position that is not channel A's is B's).
    static Channel ChannelOf(std::uint32_t d);
    // Effect-pair positions (the effect slot; the mixer is d + 1, the pre-filter d - 1).
    static bool IsEffectPairPosition(std::uint32_t d);
    // Range slots of a channel.
    static bool IsRangeSlot(std::uint32_t d, Channel channel);

    std::uint32_t rangeMode[2] = {kRangeUnused, kRangeUnused};  // A, B
    std::uint8_t preFilterSwitch[2] = {0, 0};                   // A, B

  protected:
    // As the base, except: class 2 to slot 5 or 41 feeds source 0 of that slot's links; class
    // 3 to slot 18 (54) with source 5 sets the level (parameter 3) of the gain in slot 78 (85).
    std::uint32_t DispatchClassMessage(std::uint32_t word, std::uint32_t value) override;

    // The same position on channel B for a slot of channel A.
    std::uint32_t PairPartner(std::uint32_t d) const override;

    std::uint32_t Build(std::uint32_t d, std::uint32_t code) override;
    std::uint32_t Clear(std::uint32_t d) override;
    std::uint32_t Enable(std::uint32_t d, bool on) override;
    // The pre-filter switch and frequency (sub-ids 5 and 6, channel A for d = 0, else B); the
    // others as the base.
    std::uint32_t SpecialCommand(std::uint32_t id, std::uint32_t d, std::uint32_t value) override;

  private:
    // The channel's block range and the gain that sets its output level (A, B).
    static constexpr Range kRanges[2] = {{18, 34, 78}, {54, 70, 85}};

    // Range mode of a channel: a change empties the range and disables the channel's fixed
    // gains.
    void SetRangeMode(std::uint32_t mode, Channel channel);
    std::uint32_t EnableRange(bool on, Channel channel);
    void SetPreFilterSwitch(bool on, Channel channel);
    void SetPreFilterFrequency(std::uint32_t valueBits, Channel channel);

    // The channel's six pre-filters, in front of its effect pairs (disabled).
    void AddPreFilters(Channel channel);
};

// KzEngineVariantT9: the largest variant, two channels of effect positions like the type-5
// variant with more positions and without pre-filters and limiters. Channel A works on the first
// input (bus 3), channel B on the second (bus 29); each block is bound to its channel's buffers
// because the bus set is switched to that channel's routing before the block is built.
//
// Slot map (A / B):
//   0              no block; its enabled flag switches the full graph on
//   1              tuner on channel A's mono bus (fixed, disabled)
//   2              fan-out of inputs 3, 29 to the outputs 1, 2, the stage pairs 35/36, 10/11 and
//                  30/31 (fixed)
//   3 / 68         linear gain (fixed)
//   4+66 / 69+131  dynamics position: expander and its controlled one-pole partner
//   5 / 70         splitter of the mono bus 39 onto the pair 40/41 (fixed)
//   6/7 ... 24/25 / 71/72 ... 89/90   first ten effect pairs (builder P9, sum routing)
//   26 / 91        fixed gain of 2 dB (disabled)
//   27-43 / 92-108     first block range (builder S); its level is the gain in 47 / 112
//   44 / 109       fixed gain of 24 dB (disabled)
//   45, 46 / 110, 111  single positions (builder S)
//   47, 67 / 112, 132  the ranges' level gains (fixed, disabled)
//   48-64 / 113-129    second block range (builder S); its level is the gain in 67 / 132
//   133            copy of the inputs to the stage pairs 10/11 and 30/31 (fixed)
//   134 / 135      wet/dry fold of the pair 40/41 back into the mono bus 39 (fixed)
//   136/137 ... 154/155 / 156/157 ... 174/175   second ten effect pairs (builder P9)
//   176, 177 / 178, 179   short delay and crossfade sections (fixed, disabled)
//   180            fader: sums 10, 11, 30, 31 into 37/38 and meters them (fixed)
//   65, 130        never filled
// With the full graph off only slots 2 and 133 run. A clear removes any slot but 2, 133, 134
// and 135; processing skips empty slots (the fan-out's, the stage copy's and the fader's buses
// carry silence while their slot is empty). The variant starts stopped until a run command. The
// frame it shares with the type-5 variant (fan-out, stage copy, fader, dynamics, splitters,
// wet/dry folds, delay sections, routing option) is KzTwoChannelVariant's.
#pragma once

#include <cstdint>

#include "kernel/engine/variants/two_channel_variant.h"

class KzBlockFactory;

class KzEngineVariantT9 : public KzTwoChannelVariant {
  public:
    static constexpr std::uint32_t kSlotCount = 181;

    // Slots with a role outside the two channels.
    static constexpr std::uint32_t kFanOutSlot = 2;
    static constexpr std::uint32_t kStageCopySlot = 133;
    static constexpr std::uint32_t kFaderSlot = 180;

    // Seventeen slots per block range.
    static constexpr std::uint32_t kRangeLength = 17;

    KzEngineVariantT9(KzEngineBusSet* buses, const KzEngineContext* host);

    // Stopped; slot table, link set and factory; the fixed slots built in their channel's
    // routing. The blocks are not reset.
    void Init() override;
    std::uint32_t SlotCount() override { return kSlotCount; }
    std::uint32_t SectionBase(std::uint32_t section) override;

    // Builder P9: the effect of a code for the pair at first slot d and the block behind it (a
    // mixer, with sum routing for the first ten pairs of each channel, or the copy P9); either
    // may come back null.
    static void BuildPair(KzBlockFactory& factory, std::uint32_t code, std::uint32_t d,
                          KzBlock** first, KzBlock** second);

    // Which channel a slot belongs to (the slots of neither are built on channel A's routing).
    static Channel ChannelOf(std::uint32_t d);
    // First slots of the effect pairs (the mixer is d + 1).
    static bool IsPairFirstSlot(std::uint32_t d);
    // The first slot of the block range that holds d, or 0 when d lies in none.
    static std::uint32_t RangeOf(std::uint32_t d);

  protected:
    // As the base, except class 3 with source 5: to slot 48, 92 or 113 it sets the level of the
    // range's gain (67, 112, 132); to slot 27 it sets the level of the gain in 47 and then also
    // reaches the link set.
    std::uint32_t DispatchClassMessage(std::uint32_t word, std::uint32_t value) override;

    // The same position on channel B for a slot of channel A.
    std::uint32_t PairPartner(std::uint32_t d) const override;

    std::uint32_t Build(std::uint32_t d, std::uint32_t code) override;
    std::uint32_t Clear(std::uint32_t d) override;
    std::uint32_t Enable(std::uint32_t d, bool on) override;

  private:
    // The block ranges (A's two, then B's two) and the gains that set their levels.
    static constexpr Range kRanges[4] = {{27, 27 + kRangeLength - 1, 47},
                                         {48, 48 + kRangeLength - 1, 67},
                                         {92, 92 + kRangeLength - 1, 112},
                                         {113, 113 + kRangeLength - 1, 132}};

    // Switches the range's filled slots and its level gain on or off; 3 for a first slot that
    // names no range.
    std::uint32_t EnableRange(bool on, std::uint32_t first);
};

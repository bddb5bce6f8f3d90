// KzEngineVariantT10: the compact two-channel variant. Channel A works on the first input (bus
// 3), channel B on the second (bus 29); each has a dynamics position, a block range, two single
// positions and fixed gains. Channel A also has two effect pairs and a stereo delay section,
// and a final copy puts the pair 10/11 on the last stage's buses. There is no fader and there
// are no meters. A block is bound to its channel's buffers because the bus set is switched to
// that channel's routing before the block is built (ids 39 to 48, see effect_builder.h).
//
// Slot map (A / B):
//   0            no block; its enabled flag switches the full graph on
//   2            fan-out of inputs 3, 29 to the outputs 1, 2 and stage 2's pair 35/36 (fixed)
//   3+25 / 4+47  dynamics position and its partner
//   5-21 / 27-43 block range (builder S), one block per slot; its level is slot 26 / 48
//   22 / 44      fixed gain of 2 dB (disabled)
//   23, 24 / 45, 46   single positions (builder S)
//   26 / 48      fixed gain: the range's output level (disabled)
//   49           copy of inputs 3, 29 to the stage pairs 10/11 and 30/31 (fixed)
//   50           wet/dry fold of channel A's pair 10/11 into bus 3 (fixed)
//   52/53, 55/56 channel A's effect pairs (the routing variant's effect builder)
//   57, 58       short delay on the outputs 1, 2 and its crossfade mixer (fixed, disabled)
//   59           copy of 10/11 to the last stage's buses 37/38 (fixed)
//   1, 51, 54    never filled
// With the full graph off only slots 2 and 49 run. The variant starts stopped (the engine
// outputs silence) until a run command.
#pragma once

#include <cstdint>

#include "kernel/engine/variants/command_variant.h"

class KzEngineVariantT10 : public KzCommandVariant {
  public:
    static constexpr std::uint32_t kSlotCount = 60;

    static constexpr std::uint32_t kFanOutSlot = 2;
    static constexpr std::uint32_t kStageCopySlot = 49;
    static constexpr std::uint32_t kDelaySlot = 57;
    static constexpr std::uint32_t kFinalCopySlot = 59;

    enum Channel : std::uint32_t { kChannelA = 0, kChannelB = 1 };
    static constexpr std::uint32_t kRangeFirst[2] = {5, 27};
    static constexpr std::uint32_t kRangeLast[2] = {21, 43};
    static constexpr std::uint32_t kRangeLevelSlot[2] = {26, 48};

    using KzCommandVariant::KzCommandVariant;

    // Stopped; slot table, link set and factory; the fixed slots built in their channel's
    // routing: A's 22, 26, 50, B's 44, 48, then on A's routing 57, 58, 49, 2 and 59.
    void Init() override;
    // Every enabled slot 0 to 59 that holds a block, in order.
    void ProcessSlots(std::uint32_t frames) override;
    // Full graph: slots 1 to 59 in order, each if enabled and holding a block; otherwise the
    // blocks of slots 2 and 49 whatever their flags. Buses 37/38 carry silence whenever slot 59
    // does not run, and the buses of slots 2 and 49 while the slot is empty.
    void Process(const float* input, float* left, float* right, std::uint32_t frames) override;
    std::uint32_t SlotCount() override { return kSlotCount; }
    std::uint32_t SectionBase(std::uint32_t section) override;

  protected:
    // As the base, except that a class-3 value to slot 5 (27) with source 5 sets the level
    // (parameter 3) of the gain in slot 26 (48).
    std::uint32_t DispatchClassMessage(std::uint32_t word, std::uint32_t value) override;

    std::uint32_t Build(std::uint32_t d, std::uint32_t code) override;
    std::uint32_t Clear(std::uint32_t d) override;
    std::uint32_t Enable(std::uint32_t d, bool on) override;

  private:
    static constexpr Range kRanges[2] = {
        {kRangeFirst[kChannelA], kRangeLast[kChannelA], kRangeLevelSlot[kChannelA]},
        {kRangeFirst[kChannelB], kRangeLast[kChannelB], kRangeLevelSlot[kChannelB]}};

    // Each filled slot of a range switched (reset when on), then its level gain; 3 for a first
    // slot that starts no range.
    std::uint32_t EnableRange(bool on, std::uint32_t first);
};

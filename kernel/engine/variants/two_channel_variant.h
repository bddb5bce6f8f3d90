// KzTwoChannelVariant: the frame the two large two-channel variants (types 5 and 9) share on
// top of the command handling. Channel A works on the first input (bus 3), channel B on the
// second (bus 29); a block is bound to its channel's buffers because the bus set is switched to
// that channel's routing before the block is built (ids 39 to 48, see effect_builder.h). Each
// variant places in its own slot map:
//   - a fan-out of the inputs to the outputs 1, 2 and the stage pairs (which pairs is the
//     variant's), a stage copy of the inputs to the stage pairs 10/11 and 30/31, and a fader
//     that sums 10, 11, 30, 31 into 37/38 and is the meter source;
//   - per channel a dynamics position (expander and its controlled one-pole partner), a
//     splitter of the mono bus 39 onto the pair 40/41 and a wet/dry fold back, fixed gains on
//     the mono bus, and a short delay with its crossfade mixer behind it.
// With the full graph off only the fan-out and the stage copy run. Sub-id 4, the routing
// option, re-binds the stage copy and channel A's delay.
#pragma once

#include <cstdint>

#include "kernel/engine/variants/command_variant.h"

class KzBlockFactory;

class KzTwoChannelVariant : public KzCommandVariant {
  public:
    static constexpr std::uint32_t kCommandRouting = 4;

    enum Channel : std::uint32_t { kChannelA = 0, kChannelB = 1 };

    // Where a variant puts the shared frame.
    struct FixedGraph {
        std::uint32_t fanOutSlot;
        std::uint32_t stageCopySlot;
        std::uint32_t faderSlot;
        std::uint32_t fanOutInputs[KZ_BLOCK_BUSES];
        std::uint32_t fanOutOutputs[KZ_BLOCK_BUSES];  // the buses the fan-out alone writes
        std::uint32_t dynamicsSlot[2];                // A, B
        std::uint32_t dynamicsPartner[2];
        std::uint32_t delaySlot[2];  // the crossfade mixer is the next slot
    };

    // Every enabled slot that holds a block, in order.
    void ProcessSlots(std::uint32_t frames) override;
    // Full graph: slots 1 to the last in order, each if enabled and holding a block; otherwise
    // the blocks of the fan-out and the stage copy whatever their flags. Buses 37/38 carry
    // silence whenever the fader does not run, and the fan-out's and the stage copy's buses
    // while their slot is empty. The buffers are not used.
    void Process(const float* input, float* left, float* right, std::uint32_t frames) override;
    // The fader's meters; KZ_E_NO_METER_SOURCE without a fader.
    std::uint32_t ReadMeters(KzMeterEntry* record, std::uint32_t entries) override;

  protected:
    // `graph` outlives the variant (a constant of the concrete variant).
    KzTwoChannelVariant(KzEngineBusSet* buses, const KzEngineContext* host,
                        const FixedGraph& graph);

    // Sub-id 4, the routing option; 3 for any other.
    std::uint32_t SpecialCommand(std::uint32_t id, std::uint32_t d, std::uint32_t value) override;

    // Switches the bus set to the channel's routing.
    void SelectChannel(Channel channel);

    // For Init, each on the routing in force: a gain on the mono bus with one parameter set
    // (disabled); the splitter and the wet/dry fold (enabled); the channel's delay and crossfade
    // (disabled). The stage copy, fan-out and fader (enabled) go on channel A's routing.
    void AddChannelGain(std::uint32_t slot, KzParamId param, float value);
    void AddSplitter(std::uint32_t slot);
    void AddWetDryFold(std::uint32_t slot);
    void AddDelaySection(Channel channel);
    void AddStageCopyFanOutAndFader();

    // The one-pole partner of a dynamics slot, or 0 for any other slot.
    std::uint32_t DynamicsPartner(std::uint32_t d) const;
    // The partner an enable switches with a frame slot: the dynamics one-pole or the delay's
    // crossfade; 0 for any other slot.
    std::uint32_t FramePartner(std::uint32_t d) const;
    // The dynamics pair at a dynamics slot, on the routing in force.
    std::uint32_t BuildDynamics(std::uint32_t d, std::uint32_t code);

    // An effect pair's builder: the effect of a code for the position d and the block behind
    // it; either may come back null.
    using PairBuilder = void (*)(KzBlockFactory& factory, std::uint32_t code, std::uint32_t d,
                                 KzBlock** first, KzBlock** second);
    // The pair built at d: the effect at d (a code that builds none leaves the slot as it was),
    // the block behind it at d + 1 (or that slot emptied).
    void BuildPairPosition(std::uint32_t d, std::uint32_t code, PairBuilder build);

    const FixedGraph& graph;
};

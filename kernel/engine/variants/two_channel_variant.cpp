/*
 * Implements the shared two-channel frame from the FixedGraph slot map that a concrete variant
 * supplies. The Init helpers add fixed blocks on whichever channel routing is selected. Processing
 * runs the enabled slots, or falls back to the fan-out and stage copy. Commands build dynamics and
 * effect pairs or apply the routing option. A block binds to the buffers in force when it is
 * created, so the channel must be selected before building for it.
 */
#include "kernel/engine/variants/two_channel_variant.h"

#include "kernel/engine/engine_ids.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/variants/dynamics_pair.h"
#include "kernel/engine/variants/effect_builder.h"
#include "kernel/engine/variants/effect_codes.h"
#include "kernel/engine/variants/routing_option.h"

namespace {

// Block types of the frame's fixed slots.
constexpr std::uint32_t kTypeShortDelay = 0x106;
constexpr std::uint32_t kTypeSplitter = 0x10e;
constexpr std::uint32_t kTypeFader = 0x11b;

// The splitter reads the mono bus and writes the dry pair; the wet/dry fold uses the same lists
// the other way round.
constexpr std::uint32_t kMono[KZ_BLOCK_BUSES] = {KZ_BUS_CHANNEL_SOURCE};
constexpr std::uint32_t kPair[KZ_BLOCK_BUSES] = {KZ_BUS_CHANNEL_DRY_LEFT, KZ_BUS_CHANNEL_DRY_RIGHT};

// The stage copy: the first input on 10/11, the second on 30/31. It alone writes them.
constexpr std::uint32_t kStageIn[KZ_BLOCK_BUSES] = {KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_LEFT,
                                                    KZ_BUS_INPUT_RIGHT, KZ_BUS_INPUT_RIGHT};
// These outputs are also the fader's inputs, so the fader sums exactly what the stage copy writes.
constexpr std::uint32_t kStageOut[KZ_BLOCK_BUSES] = {KZ_BUS_STAGE0_LEFT, KZ_BUS_STAGE0_RIGHT,
                                                     KZ_BUS_STAGE1_LEFT, KZ_BUS_STAGE1_RIGHT};

}  // namespace

KzTwoChannelVariant::KzTwoChannelVariant(KzEngineBusSet* buses, const KzEngineContext* host,
                                         const FixedGraph& graph)
    : KzCommandVariant(buses, host), graph(graph) {}

// ---- Processing ----

void KzTwoChannelVariant::ProcessSlots(std::uint32_t frames) {
    RunEnabledSlots(frames);
}

void KzTwoChannelVariant::Process(const float* /*input*/, float* /*left*/, float* /*right*/,
                                  std::uint32_t frames) {
    // Graph off: the fan-out and the stage copy run. The fader alone writes 37/38.
    SilenceWhileEmpty(graph.fanOutSlot, graph.fanOutOutputs, frames);
    // Both silence calls come before the run, so a slot that is empty leaves silence on its buses
    // for this block of frames.
    SilenceWhileEmpty(graph.stageCopySlot, kStageOut, frames);
    RunFullGraphOrCopies(frames, graph.fanOutSlot, graph.stageCopySlot, graph.faderSlot);
}

std::uint32_t KzTwoChannelVariant::ReadMeters(KzMeterEntry* record, std::uint32_t entries) {
    return ReadSlotMeters(graph.faderSlot, record, entries);
}

// ---- Commands ----

std::uint32_t KzTwoChannelVariant::SpecialCommand(std::uint32_t id, std::uint32_t d,
                                                  std::uint32_t value) {
    // Every id other than 4 goes to the base, which answers 3.
    if (id != kCommandRouting) {
        return KzCommandVariant::SpecialCommand(id, d, value);
    }
    // slots is null in a variant whose Init failed. Both pointers are then null, so the option
    // value is still checked but nothing is re-bound.
    KzBlock* const stageCopy = slots != nullptr ? slots[graph.stageCopySlot].block : nullptr;
    KzBlock* const delay = slots != nullptr ? slots[graph.delaySlot[kChannelA]].block : nullptr;
    const std::uint32_t result = KzApplyRoutingOption(*buses, host, stageCopy, delay, value);
    // The re-bound blocks read other buffers now, which may change what can run as a pair.
    KzEngineLockGuard lock(host, 0);
    PlanRunOrder();
    return result;
}

void KzTwoChannelVariant::SelectChannel(Channel channel) {
    if (channel == kChannelA) {
        buses->SelectChannelA();
    } else {
        buses->SelectChannelB();
    }
}

std::uint32_t KzTwoChannelVariant::DynamicsPartner(std::uint32_t d) const {
    // A slot that is neither channel's dynamics slot gets 0, which EnableSlot and ClearPosition
    // take to mean no partner.
    for (Channel c : {kChannelA, kChannelB}) {
        if (d == graph.dynamicsSlot[c]) {
            return graph.dynamicsPartner[c];
        }
    }
    return 0;
}

std::uint32_t KzTwoChannelVariant::FramePartner(std::uint32_t d) const {
    // A delay's partner is always the next slot, because AddDelaySection puts its crossfade mixer
    // there.
    if (d == graph.delaySlot[kChannelA] || d == graph.delaySlot[kChannelB]) {
        return d + 1;
    }
    return DynamicsPartner(d);
}

std::uint32_t KzTwoChannelVariant::BuildDynamics(std::uint32_t d, std::uint32_t code) {
    // The spare bus carries the control signal between the expander and the one-pole on the
    // selected channel's buffers.
    static constexpr KzDynamicsBuses kBuses{KZ_BUS_CHANNEL_SOURCE, KZ_BUS_CHANNEL_RESULT,
                                            KZ_BUS_CHANNEL_SPARE46};
    return KzInstallDynamicsPair(*this, *factory, code, d, DynamicsPartner(d), kBuses);
}

void KzTwoChannelVariant::BuildPairPosition(std::uint32_t d, std::uint32_t code,
                                            PairBuilder build) {
    // Both start null, so a builder that writes neither pointer leaves slot d as it was and
    // empties d + 1.
    KzBlock* first = nullptr;
    KzBlock* second = nullptr;
    build(*factory, code, d, &first, &second);
    InstallBlockOnRequest(first, d, code, d);
    // The block behind the effect records the mixer argument and uses its own slot as link index,
    // while the effect uses d.
    InstallBlockOnRequest(second, d + 1, KZ_EFFECT_MIXER_ARGUMENT, d + 1);
}

// ---- Init ----

void KzTwoChannelVariant::AddChannelGain(std::uint32_t slot, KzParamId param, float value) {
    AddFixedGain(slot, KZ_BUS_CHANNEL_SOURCE, param, value);
}

void KzTwoChannelVariant::AddSplitter(std::uint32_t slot) {
    AddFixed(slot, kTypeSplitter, kMono, kPair, true);
}

void KzTwoChannelVariant::AddWetDryFold(std::uint32_t slot) {
    AddFixed(slot, KZ_BLOCK_TYPE_WET_DRY_MIX, kPair, kMono, true);
    // The two fold parameters are set to -6.0 only when AddFixed actually produced a block.
    if (KzBlock* mix = slots[slot].block) {
        KzSetFloatParam(*mix, 1, -6.0f);
        KzSetFloatParam(*mix, 2, -6.0f);
    }
}

void KzTwoChannelVariant::AddDelaySection(Channel channel) {
    // Channel A's delay reads output 1, channel B's stage 2's right bus (its second input).
    static constexpr std::uint32_t kDelayIn[2][KZ_BLOCK_BUSES] = {
        {KZ_BUS_VARIANT_OUT_LEFT, KZ_BUS_VARIANT_OUT_LEFT},
        {KZ_BUS_STAGE2_RIGHT, KZ_BUS_STAGE2_RIGHT}};
    static constexpr std::uint32_t kDelayOut[KZ_BLOCK_BUSES] = {KZ_BUS_VARIANT_OUT_LEFT,
                                                                KZ_BUS_VARIANT_OUT_RIGHT};
    // The crossfade has the X5 mixer layout, with the delay's output pair as its wet pair; it
    // folds the wet pair back into the dry pair and the result.
    static constexpr std::uint32_t kCrossIn[KZ_BLOCK_BUSES] = {
        KZ_BUS_CHANNEL_DRY_LEFT, KZ_BUS_CHANNEL_DRY_RIGHT, KZ_BUS_VARIANT_OUT_LEFT,
        KZ_BUS_VARIANT_OUT_RIGHT, KZ_BUS_CHANNEL_SOURCE};
    static constexpr std::uint32_t kCrossOut[KZ_BLOCK_BUSES] = {
        KZ_BUS_CHANNEL_DRY_LEFT, KZ_BUS_CHANNEL_DRY_RIGHT, KZ_BUS_CHANNEL_RESULT};
    const std::uint32_t d = graph.delaySlot[channel];
    // The delay and its crossfade are added disabled; an enable of d switches d + 1 with it
    // through FramePartner.
    AddFixed(d, kTypeShortDelay, kDelayIn[channel], kDelayOut, false);
    AddFixed(d + 1, KZ_BLOCK_TYPE_CROSSFADE_MIXER, kCrossIn, kCrossOut, false);
}

void KzTwoChannelVariant::AddStageCopyFanOutAndFader() {
    // Channel A is selected here, so these three blocks bind to channel A's buffers. The routing
    // stays on channel A for whatever is added next.
    buses->SelectChannelA();
    AddFixed(graph.stageCopySlot, KZ_BLOCK_TYPE_PASS_THROUGH, kStageIn, kStageOut, true);
    AddFixed(graph.fanOutSlot, KZ_BLOCK_TYPE_PASS_THROUGH, graph.fanOutInputs, graph.fanOutOutputs,
             true);
    static constexpr std::uint32_t kFaderOut[KZ_BLOCK_BUSES] = {KZ_BUS_STAGE3_LEFT,
                                                                KZ_BUS_STAGE3_RIGHT};
    AddFixed(graph.faderSlot, kTypeFader, kStageOut, kFaderOut, true);
}

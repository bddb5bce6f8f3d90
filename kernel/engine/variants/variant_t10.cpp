/*
 * Builds and runs the two-channel variant of type 10 on the command-variant base. Init places the
 * fixed gains, the wet/dry mix, the delay with its crossfade and three pass-through copies,
 * switching the bus set to a channel's routing before building that channel's blocks. Build, Clear
 * and Enable turn a slot number into a role (dynamics position and partner, block range, single
 * position or effect pair) through ChannelOf and RangeOf. Single and range blocks come from the
 * type-5 builder and effect pairs from the type-11 builder. Process silences the copies' buses
 * while their slots are empty, then runs the full graph or only the copies.
 */
#include "kernel/engine/variants/variant_t10.h"

#include <new>

#include "kernel/engine/engine_ids.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/variants/dynamics_pair.h"
#include "kernel/engine/variants/effect_builder.h"
#include "kernel/engine/variants/effect_codes.h"
#include "kernel/engine/variants/variant_creators.h"
#include "kernel/engine/variants/variant_t11.h"
#include "kernel/engine/variants/variant_t5.h"

namespace {

// Block type of the delay that Init places in slot 57.
constexpr std::uint32_t kT10TypeShortDelay = 0x106;

// Gain block parameters the fixed gains set: 1 gain in dB, 3 level.
constexpr KzParamId kT10GainDbParam = 1;
constexpr KzParamId kT10GainLevelParam = 3;

// Per channel (A, B).
constexpr std::uint32_t kT10DynamicsSlot[2] = {3, 4};
// Indexed by Channel: slot 25 belongs to A's dynamics slot 3 and slot 47 to B's slot 4. Clear and
// Enable treat each one together with its dynamics slot.
constexpr std::uint32_t kT10DynamicsPartner[2] = {25, 47};
// Row 0 holds channel A's single positions and row 1 holds channel B's. Build reads the row chosen
// by ChannelOf.
constexpr std::uint32_t kSingleSlots[2][2] = {{23, 24}, {45, 46}};
// Only channel A has effect pairs. Each effect's mixer is at the next slot, 53 or 56.
constexpr std::uint32_t kT10PairPositions[] = {52, 55};
constexpr std::uint32_t kWetDrySlot = 50;

// Build passes the same triple for both channels. It reaches the right buffers because the bus
// set's routing is switched before the pair is installed.
constexpr KzDynamicsBuses kT10DynamicsBuses{KZ_BUS_CHANNEL_SOURCE, KZ_BUS_CHANNEL_RESULT,
                                            KZ_BUS_CHANNEL_SPARE46};

// What the fan-out and the stage copy alone write.
constexpr std::uint32_t kT10FanOut[KZ_BLOCK_BUSES] = {
    KZ_BUS_VARIANT_OUT_LEFT, KZ_BUS_VARIANT_OUT_RIGHT, KZ_BUS_STAGE2_LEFT, KZ_BUS_STAGE2_RIGHT};
// Written by the stage copy in slot 49, and silenced by Process while that slot is empty.
constexpr std::uint32_t kT10StageOut[KZ_BLOCK_BUSES] = {KZ_BUS_STAGE0_LEFT, KZ_BUS_STAGE0_RIGHT,
                                                        KZ_BUS_STAGE1_LEFT, KZ_BUS_STAGE1_RIGHT};

// True only for the effect slots 52 and 55, never for their mixer slots 53 and 56.
bool IsPairPosition(std::uint32_t d) {
    return d == kT10PairPositions[0] || d == kT10PairPositions[1];
}

// The range a slot lies in (its first slot), or 0.
std::uint32_t RangeOf(std::uint32_t d) {
    // Example: 30 lies in 27..43 and answers 27, while 22 lies between the two ranges and answers
    // 0. Zero can mean no range because neither range starts at slot 0.
    for (std::uint32_t c = 0; c < 2; ++c) {
        if (d >= KzEngineVariantT10::kRangeFirst[c] && d <= KzEngineVariantT10::kRangeLast[c]) {
            return KzEngineVariantT10::kRangeFirst[c];
        }
    }
    return 0;
}

// Channel B's positions: its dynamics, range and single positions; everything else built on
// command is channel A's.
KzEngineVariantT10::Channel ChannelOf(std::uint32_t d) {
    // Slots not listed here count as A, including B's partner 47 and level slot 48. Build builds
    // neither of those, so the only effect is which routing gets selected.
    const bool b = d == kT10DynamicsSlot[1] || RangeOf(d) == KzEngineVariantT10::kRangeFirst[1] ||
                   d == kSingleSlots[1][0] || d == kSingleSlots[1][1];
    return b ? KzEngineVariantT10::kChannelB : KzEngineVariantT10::kChannelA;
}

}  // namespace

// Sections past the end of the table answer 0. Example: section 7 gives 52 and section 16 gives
// 23.
std::uint32_t KzEngineVariantT10::SectionBase(std::uint32_t section) {
    static constexpr std::uint32_t kSections[] = {0,  3, 0,  0,  0,  0, 5,  52, 52, 0,
                                                  26, 0, 55, 55, 52, 0, 23, 23, 24};
    return section < sizeof(kSections) / sizeof(kSections[0]) ? kSections[section] : 0;
}

// ---- Init ----

void KzEngineVariantT10::Init() {
    // If the base setup fails, Init returns before any fixed block is placed.
    if (!InitCommandVariant()) {
        return;
    }
    static constexpr std::uint32_t kMono[KZ_BLOCK_BUSES] = {KZ_BUS_CHANNEL_SOURCE};
    static constexpr std::uint32_t kPair[KZ_BLOCK_BUSES] = {KZ_BUS_CHANNEL_DRY_LEFT,
                                                            KZ_BUS_CHANNEL_DRY_RIGHT};

    // A's routing must be selected before slots 22, 26 and 50 are built, so that their blocks bind
    // to channel A's buses.
    buses->SelectChannelA();
    AddFixedGain(22, KZ_BUS_CHANNEL_SOURCE, kT10GainDbParam, 2.0f);
    AddFixedGain(kRangeLevelSlot[kChannelA], KZ_BUS_CHANNEL_SOURCE, kT10GainLevelParam, 1.0f);
    AddFixed(kWetDrySlot, KZ_BLOCK_TYPE_WET_DRY_MIX, kPair, kMono, true);
    // AddFixed may leave the slot empty, so the two mix parameters (1 and 2, both -6) are set only
    // when a block exists.
    if (KzBlock* mix = slots[kWetDrySlot].block) {
        KzSetFloatParam(*mix, 1, -6.0f);
        KzSetFloatParam(*mix, 2, -6.0f);
    }

    // Slots 44 and 48 are built under B's routing, so the same bus ids resolve to channel B's
    // buffers.
    buses->SelectChannelB();
    AddFixedGain(44, KZ_BUS_CHANNEL_SOURCE, kT10GainDbParam, 2.0f);
    AddFixedGain(kRangeLevelSlot[kChannelB], KZ_BUS_CHANNEL_SOURCE, kT10GainLevelParam, 1.0f);

    // Switching back to A binds the delay, the crossfade and the three copies to A's routing. It
    // also leaves the bus set on channel A when Init ends.
    buses->SelectChannelA();
    static constexpr std::uint32_t kOutputs[KZ_BLOCK_BUSES] = {KZ_BUS_VARIANT_OUT_LEFT,
                                                               KZ_BUS_VARIANT_OUT_RIGHT};
    // The delay's input and output lists are the same, so it works in place on the variant
    // outputs.
    AddFixed(kDelaySlot, kT10TypeShortDelay, kOutputs, kOutputs, false);
    static constexpr std::uint32_t kCrossIn[KZ_BLOCK_BUSES] = {
        KZ_BUS_CHANNEL_DRY_LEFT, KZ_BUS_CHANNEL_DRY_RIGHT, KZ_BUS_VARIANT_OUT_LEFT,
        KZ_BUS_VARIANT_OUT_RIGHT, KZ_BUS_CHANNEL_SOURCE};
    static constexpr std::uint32_t kCrossOut[KZ_BLOCK_BUSES] = {
        KZ_BUS_CHANNEL_DRY_LEFT, KZ_BUS_CHANNEL_DRY_RIGHT, KZ_BUS_CHANNEL_RESULT};
    // The crossfade goes next to the delay because Enable treats slot 58 as the partner of slot
    // 57.
    AddFixed(kDelaySlot + 1, KZ_BLOCK_TYPE_CROSSFADE_MIXER, kCrossIn, kCrossOut, false);
    static constexpr std::uint32_t kInputs[KZ_BLOCK_BUSES] = {
        KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_RIGHT, KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_RIGHT};
    // Each input is listed twice, so each of the four output buses gets one input. Stages 0 and 1
    // both receive the left and right inputs.
    AddFixed(kStageCopySlot, KZ_BLOCK_TYPE_PASS_THROUGH, kInputs, kT10StageOut, true);
    AddFixed(kFanOutSlot, KZ_BLOCK_TYPE_PASS_THROUGH, kInputs, kT10FanOut, true);
    static constexpr std::uint32_t kFinalIn[KZ_BLOCK_BUSES] = {KZ_BUS_STAGE0_LEFT,
                                                               KZ_BUS_STAGE0_RIGHT};
    static constexpr std::uint32_t kFinalOut[KZ_BLOCK_BUSES] = {KZ_BUS_STAGE3_LEFT,
                                                                KZ_BUS_STAGE3_RIGHT};
    // Copies stage 0's pair to the last stage's buses.
    AddFixed(kFinalCopySlot, KZ_BLOCK_TYPE_PASS_THROUGH, kFinalIn, kFinalOut, true);
}

// ---- Processing ----

void KzEngineVariantT10::ProcessSlots(std::uint32_t frames) {
    RunEnabledSlots(frames);
}

void KzEngineVariantT10::Process(const float* /*input*/, float* /*left*/, float* /*right*/,
                                 std::uint32_t frames) {
    // Silencing comes before the graph runs, so buses that only an empty copy slot would write
    // carry zeros rather than stale samples.
    SilenceWhileEmpty(kFanOutSlot, kT10FanOut, frames);
    SilenceWhileEmpty(kStageCopySlot, kT10StageOut, frames);
    // Slot 59 is named so that the last stage's buses are silenced whenever it does not run.
    RunFullGraphOrCopies(frames, kFanOutSlot, kStageCopySlot, kFinalCopySlot);
}

// ---- Messages ----

std::uint32_t KzEngineVariantT10::DispatchClassMessage(std::uint32_t word, std::uint32_t value) {
    // Both ranges are searched, so a level message can reach slot 26 or slot 48.
    return DispatchRangeLevel(word, value, kRanges, 2);
}

// ---- Commands ----

std::uint32_t KzEngineVariantT10::Build(std::uint32_t d, std::uint32_t code) {
    // Without a factory nothing is built, but the command still answers OK.
    if (factory == nullptr) {
        return KZ_ENGINE_OK;
    }
    // The routing must be selected before any builder runs, because blocks bind to the buses the
    // bus set names at build time.
    const Channel c = ChannelOf(d);
    if (c == kChannelA) {
        buses->SelectChannelA();
    } else {
        buses->SelectChannelB();
    }
    // Because ChannelOf(3) is A and ChannelOf(4) is B, this matches only the dynamics slot of the
    // selected channel.
    if (d == kT10DynamicsSlot[c]) {
        return KzInstallDynamicsPair(*this, *factory, code, d, kT10DynamicsPartner[c],
                                     kT10DynamicsBuses);
    }
    // Any slot inside a range is built, but it is filed under the range's first slot. Example: d =
    // 30 is installed with range 27.
    if (const std::uint32_t range = RangeOf(d); range != 0) {
        InstallBlockOnRequest(KzEngineVariantT5::BuildSingle(*factory, code), d, code, range);
        return KZ_ENGINE_OK;
    }
    if (d == kSingleSlots[c][0] || d == kSingleSlots[c][1]) {
        InstallBlockOnRequest(KzEngineVariantT5::BuildSingle(*factory, code), d, code, d);
        return KZ_ENGINE_OK;
    }
    // Positions 52 and 55 map to channel A, so pairs are always built with A's routing.
    if (IsPairPosition(d)) {
        KzBlock* first = nullptr;
        KzBlock* second = nullptr;
        KzEngineVariantT11::BuildEffect(*factory, code, &first, &second);
        // The second block was never installed anywhere, so it is deleted here rather than left
        // with no owner.
        if (first == nullptr) {
            delete second;  // a code that builds no effect leaves the pair as it was
            return KZ_ENGINE_OK;
        }
        InstallBlockOnRequest(first, d, code, d);
        // The mixer is installed under the mixer argument code, not under the effect's code.
        InstallBlockOnRequest(second, d + 1, KZ_EFFECT_MIXER_ARGUMENT, d + 1);
        return KZ_ENGINE_OK;
    }
    // This includes mixer slots 53 and 56, the partners, the fixed gains and slots 60 and above.
    return KZ_ENGINE_OK;  // fixed slots, partners and slots out of range are not built
}

std::uint32_t KzEngineVariantT10::Clear(std::uint32_t d) {
    // Only slots 0, 2 and 49 survive a clear. Other fixed slots, such as 22, 50 and 57 to 59, fall
    // through to ClearSlot.
    if (d == kFullGraphSlot || d == kFanOutSlot || d == kStageCopySlot) {
        return KZ_ENGINE_OK;
    }
    const Channel c = ChannelOf(d);
    if (d == kT10DynamicsSlot[c]) {
        ClearSlot(d);
        ClearSlot(kT10DynamicsPartner[c]);
    } else if (const Range* const range = RangeStartingAt(kRanges, 2, d)) {
        ClearRange(*range);
    } else if (IsPairPosition(d)) {
        ClearSlot(d);
        ClearSlot(d + 1);
    } else {
        ClearSlot(d);  // nothing at 60 or more
    }
    return KZ_ENGINE_OK;
}

std::uint32_t KzEngineVariantT10::Enable(std::uint32_t d, bool on) {
    // Slot 2 cannot be switched. The other copies, 49 and 59, can.
    if (d >= kSlotCount || d == kFanOutSlot) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    // Any slot in a range switches the whole range. Example: Enable(12, on) calls EnableRange(on,
    // 5).
    if (const std::uint32_t range = RangeOf(d); range != 0) {
        return EnableRange(on, range);
    }
    // The position's partner: the dynamics one-pole, the pair's mixer or the delay's crossfade.
    const Channel c = ChannelOf(d);
    // Slot 57's partner is 58. Single positions and fixed slots pass 0.
    const std::uint32_t partner = d == kT10DynamicsSlot[c]               ? kT10DynamicsPartner[c]
                                  : IsPairPosition(d) || d == kDelaySlot ? d + 1
                                                                         : 0;
    return EnableSlot(d, on, partner);
}

// ---- Ranges ----

std::uint32_t KzEngineVariantT10::EnableRange(bool on, std::uint32_t first) {
    // Enable always passes a range start here, so a null answer comes only from other first
    // values.
    const Range* const range = RangeStartingAt(kRanges, 2, first);
    if (range == nullptr) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    SwitchRange(*range, on, true);
    return KZ_ENGINE_OK;
}

KzEngineVariant* KzCreateEngineVariantT10(KzEngineBusSet* buses, const KzEngineContext* host) {
    // Allocation failure answers null without throwing. Init is not called here.
    return new (std::nothrow) KzEngineVariantT10(buses, host);
}

/*
 * Builds the mono variant of type 3 on the command base. Fixed gains, two splitters and a peak
 * limiter work on the first input bus and stage 0's pair. Build selects channel A's routing and
 * dispatches a slot to a dynamics pair, a single or special position, an effect pair or first-only
 * position, or the block range. rangeMode records whether the range is unused or filled; a change
 * of mode empties the range and disables the fixed gains. Process silences stage 0's pair while
 * the splitter slot is empty, then runs every slot or only the splitter.
 */
#include "kernel/engine/variants/variant_t3.h"

#include <new>

#include "kernel/engine/engine_ids.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/variants/dynamics_pair.h"
#include "kernel/engine/variants/effect_builder.h"
#include "kernel/engine/variants/effect_codes.h"
#include "kernel/engine/variants/variant_creators.h"

namespace {

// Block types of the two splitters and of the limiter placed by Init.
constexpr std::uint32_t kT3TypeSplitter = 0x10e;
constexpr std::uint32_t kT3TypePeakLimiter = 0x10015;

// Gain block parameters the fixed gains set: 1 gain in dB, 3 level.
constexpr KzParamId kT3GainDbParam = 1;
constexpr KzParamId kT3GainLevelParam = 3;

constexpr std::uint32_t kDynamicsSlot = 2;
constexpr std::uint32_t kDynamicsPartner = 34;
constexpr std::uint32_t kSpecialSlot = 32;
// Every change of range mode disables all four of these gains.
constexpr std::uint32_t kT3FixedGains[] = {1, 13, 31, KzEngineVariantT3::kRangeLevelSlot};
// Each pair's mixer is at the next slot: 8, 10, 12, 43, 45 or 47.
constexpr std::uint32_t kT3PairPositions[] = {7, 9, 11, 42, 44, 46};
// Mixers of the first group's pairs (and of position 5, whose mixer is never kept) get sum
// routing.
constexpr std::uint32_t kSumRoutingBelow = 12;

// The dynamics pair on the mono bus, with bus 8 between expander and one-pole.
constexpr KzDynamicsBuses kDynamicsBuses{KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_LEFT, KZ_BUS_A_SPARE8};

// What the first splitter alone writes while the full graph is off.
constexpr std::uint32_t kStagePair[KZ_BLOCK_BUSES] = {KZ_BUS_STAGE0_LEFT, KZ_BUS_STAGE0_RIGHT};

bool IsT3SinglePosition(std::uint32_t d) {
    switch (d) {
        case 3:
        case 4:
        case 33:
        case 35:
        case 36:
        case 37:
        case 40:
            return true;
        default:
            return false;
    }
}

// Built through BuildPair without a second out-parameter, so only one block is installed.
bool IsT3FirstOnlyPosition(std::uint32_t d) {
    return d == 5 || d == 39;
}

bool IsRangeSlot(std::uint32_t d) {
    return d >= KzEngineVariantT3::kRangeFirst && d <= KzEngineVariantT3::kRangeLast;
}

}  // namespace

bool KzEngineVariantT3::IsEffectPairPosition(std::uint32_t d) {
    for (std::uint32_t p : kT3PairPositions) {
        if (p == d) {
            return true;
        }
    }
    return false;
}

// Sections past the table answer 0. Example: section 12 gives 46 and section 15 gives 48.
std::uint32_t KzEngineVariantT3::SectionBase(std::uint32_t section) {
    static constexpr std::uint32_t kSections[] = {0,  2, 13, 0,  5,  0,  14, 36, 35, 0,
                                                  31, 0, 46, 44, 42, 48, 32, 0,  33};
    return section < sizeof(kSections) / sizeof(kSections[0]) ? kSections[section] : 0;
}

// ---- Init ----

void KzEngineVariantT3::Init() {
    // Set before setup, so even a failed Init leaves the range unused, and the first range build
    // is a real mode change.
    rangeMode = kRangeUnused;
    if (!InitCommandVariant()) {
        return;
    }
    AddFixedGain(1, KZ_BUS_INPUT_LEFT, kT3GainDbParam, 0.0f);
    AddFixedGain(13, KZ_BUS_INPUT_LEFT, kT3GainDbParam, 2.0f);
    AddFixedGain(31, KZ_BUS_INPUT_LEFT, kT3GainDbParam, 24.0f);
    AddFixedGain(kRangeLevelSlot, KZ_BUS_INPUT_LEFT, kT3GainLevelParam, 1.0f);
    static constexpr std::uint32_t kMono[KZ_BLOCK_BUSES] = {KZ_BUS_INPUT_LEFT};
    // Both splitters write the same stage pair from the mono bus.
    AddFixed(kSplitterSlot, kT3TypeSplitter, kMono, kStagePair, true);
    AddFixed(kSecondSplitterSlot, kT3TypeSplitter, kMono, kStagePair, true);
    // The limiter works in place on stage 0's pair.
    AddFixed(kLimiterSlot, kT3TypePeakLimiter, kStagePair, kStagePair, true);
}

// ---- Processing ----

void KzEngineVariantT3::ProcessSlots(std::uint32_t frames) {
    // Stops at the range's level slot; slots after it are not run here.
    for (std::uint32_t s = 0; s <= kRangeLevelSlot; ++s) {
        RunSlot(s, frames);
    }
}

void KzEngineVariantT3::Process(const float* /*input*/, float* /*left*/, float* /*right*/,
                                std::uint32_t frames) {
    // Without a slot table nothing runs and nothing is silenced.
    if (slotCount == 0) {
        return;
    }
    // Nothing but the splitters writes 10/11 before the effects work on them in place.
    SilenceWhileEmpty(kSplitterSlot, kStagePair, frames);
    if (slots[kFullGraphSlot].LoadEnabled() != 0) {
        // Full graph: every slot from 1 in order, including the second splitter and the limiter.
        for (std::uint32_t s = 1; s < slotCount; ++s) {
            RunSlot(s, frames);
        }
    } else {
        // With the graph off only the first splitter runs, so the gains, the limiter and the
        // effects are skipped.
        RunSlotBlock(kSplitterSlot, frames);
    }
}

// ---- Messages ----

std::uint32_t KzEngineVariantT3::DispatchClassMessage(std::uint32_t word, std::uint32_t value) {
    static constexpr Range kRange{kRangeFirst, kRangeLast, kRangeLevelSlot};
    return DispatchRangeLevel(word, value, &kRange, 1);
}

// ---- Commands ----

std::uint32_t KzEngineVariantT3::BuildSinglePosition(std::uint32_t d, std::uint32_t code) {
    bool known = false;
    // Slot 32 uses the special builder; every other single position uses BuildSingle. Either one
    // reports whether the code was known.
    KzBlock* const block = d == kSpecialSlot ? BuildSpecial(*factory, code, &known)
                                             : BuildSingle(*factory, code, &known);
    InstallBlockOnRequest(block, d, code, d);
    // Any block is installed before answering. An unknown code answers ERR_UNKNOWN.
    return known ? KZ_ENGINE_OK : KZ_ENGINE_ERR_UNKNOWN;
}

std::uint32_t KzEngineVariantT3::BuildPairPosition(std::uint32_t d, std::uint32_t code) {
    KzBlock* first = nullptr;
    KzBlock* second = nullptr;
    const bool pair = IsEffectPairPosition(d);
    // Positions below 12 (5, 7, 9, 11) get sum routing and 42 to 46 do not. First-only positions
    // pass no second out-parameter.
    if (!BuildPair(*factory, code, d < kSumRoutingBelow, &first, pair ? &second : nullptr)) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    if (first == nullptr) {
        delete second;  // nothing was built: both slots stay as they were
        return KZ_ENGINE_OK;
    }
    InstallBlockOnRequest(first, d, code, d);
    if (pair) {
        // An effect without a mixer leaves the mixer position as it was.
        InstallBlockOnRequest(second, d + 1, KZ_EFFECT_MIXER_ARGUMENT, d + 1);
    }
    return KZ_ENGINE_OK;
}

std::uint32_t KzEngineVariantT3::Build(std::uint32_t d, std::uint32_t code) {
    if (factory == nullptr) {
        return KZ_ENGINE_OK;
    }
    // The blocks that name channel ids (43, 44, 45 and the templates' 39 to 48) mean the mono
    // bus and the pairs 10/11 and 12/13: channel A's routing, whichever variant last changed it.
    buses->SelectChannelA();
    if (d == kDynamicsSlot) {
        return KzInstallDynamicsPair(*this, *factory, code, d, kDynamicsPartner, kDynamicsBuses);
    }
    if (IsT3SinglePosition(d) || d == kSpecialSlot) {
        return BuildSinglePosition(d, code);
    }
    if (IsT3FirstOnlyPosition(d) || IsEffectPairPosition(d)) {
        return BuildPairPosition(d, code);
    }
    if (IsRangeSlot(d)) {
        constexpr std::uint32_t kLowestRangeCode = 0x20;
        // Codes below this bound leave the range and its mode untouched.
        if (code < kLowestRangeCode) {
            return KZ_ENGINE_OK;
        }
        // Only the first range build changes mode, so it clears the range and disables the fixed
        // gains once; later builds keep the earlier blocks.
        SetRangeMode(kRangeFilled);
        static constexpr KzBusList kIn{{KZ_BUS_INPUT_LEFT}};
        static constexpr KzBusList kOut{{KZ_BUS_INPUT_LEFT, KZ_BUS_WORK4}};
        // Each block is installed at its own slot but filed under the range's first slot.
        InstallBlockOnRequest(KzCreateEffectBlock(*factory, code, kIn, kOut), d, code, kRangeFirst);
        return KZ_ENGINE_OK;
    }
    return KZ_ENGINE_OK;  // fixed slots, partners and slots out of range are not built
}

std::uint32_t KzEngineVariantT3::Clear(std::uint32_t d) {
    // Only the splitters survive a clear; the limiter can be cleared.
    if (d == kSplitterSlot || d == kSecondSplitterSlot) {
        return KZ_ENGINE_OK;
    }
    if (d == kDynamicsSlot) {
        ClearSlot(d);
        ClearSlot(kDynamicsPartner);
    } else if (IsEffectPairPosition(d)) {
        ClearSlot(d);
        ClearSlot(d + 1);
    } else if (d == kRangeFirst) {
        SetRangeMode(kRangeUnused);
    } else {
        ClearSlot(d);  // nothing at 50 or more
    }
    return KZ_ENGINE_OK;
}

std::uint32_t KzEngineVariantT3::Enable(std::uint32_t d, bool on) {
    // Only the first splitter is refused; the second splitter and the limiter can be switched.
    if (d >= kSlotCount || d == kSplitterSlot) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    // Any range slot switches the whole range.
    if (IsRangeSlot(d)) {
        return EnableRange(on);
    }
    // The position's partner: the dynamics one-pole or the pair's mixer.
    const std::uint32_t partner = d == kDynamicsSlot        ? kDynamicsPartner
                                  : IsEffectPairPosition(d) ? d + 1
                                                            : 0;
    return EnableSlot(d, on, partner);
}

// ---- Range ----

void KzEngineVariantT3::SetRangeMode(std::uint32_t mode) {
    // Repeating the current mode is a no-op, so range blocks and gain flags stay as they are.
    if (mode == rangeMode) {
        return;
    }
    for (std::uint32_t s = kRangeFirst; s <= kRangeLast; ++s) {
        ClearSlot(s);
    }
    if (slots != nullptr) {
        for (std::uint32_t s : kT3FixedGains) {
            slots[s].StoreEnabled(0);
        }
    }
    rangeMode = mode;
}

std::uint32_t KzEngineVariantT3::EnableRange(bool on) {
    // The range can be switched only after a range block has been built and while a slot table
    // exists.
    if (rangeMode != kRangeFilled || slots == nullptr) {
        return KZ_ENGINE_ERR_NO_VARIANT;
    }
    SwitchRange({kRangeFirst, kRangeLast, kRangeLevelSlot}, on, false);
    return KZ_ENGINE_OK;
}

KzEngineVariant* KzCreateEngineVariantT3(KzEngineBusSet* buses, const KzEngineContext* host) {
    // Allocation failure answers null without throwing.
    return new (std::nothrow) KzEngineVariantT3(buses, host);
}

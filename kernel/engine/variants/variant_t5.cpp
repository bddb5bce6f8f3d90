/*
 * Builds a two-channel variant on the KzTwoChannelVariant frame. Init fills each channel's fixed
 * gains, biquad pre-filters, splitter, wet/dry fold, delay section and limiter, then the shared
 * stage copy, fan-out and fader. Build first selects the channel a slot belongs to, then sorts the
 * position into dynamics, single, first-only, effect pair or block range by its number. Each
 * effect pair has a pre-filter in the slot before it, which Enable, Clear and the two pre-filter
 * commands keep in step with the pair and the channel's switch. Range mode and pre-filter switch
 * are held per channel.
 */
#include "kernel/engine/variants/variant_t5.h"

#include <new>

#include "kernel/engine/engine_ids.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/links/link_set.h"
#include "kernel/engine/variants/effect_builder.h"
#include "kernel/engine/variants/variant_creators.h"

namespace {

// Block types of the fixed slots the frame does not make.
constexpr std::uint32_t kTypeBiquad = 0x102;
constexpr std::uint32_t kTypePeakLimiter = 0x10015;

// Gain block parameters the fixed gains set: 1 gain in dB, 3 level.
constexpr KzParamId kGainDbParam = 1;
constexpr KzParamId kGainLevelParam = 3;

// Pre-filters: a biquad of filter type 2 at 200 Hz, switched with its effect pair.
constexpr KzParamId kPreFilterTypeParam = 1;
constexpr KzParamId kPreFilterFrequencyParam = 2;
constexpr std::uint32_t kPreFilterType = 2;
constexpr float kPreFilterFrequency = 200.0f;

// Channel A's entries come first in each pair: dynamics 3 with partner 74, delay 109; channel B's
// are 39, 81 and 112. The fan-out sends both input sides to the variant output and again to stage
// 2.
constexpr KzTwoChannelVariant::FixedGraph kGraph{
    .fanOutSlot = KzEngineVariantT5::kFanOutSlot,
    .stageCopySlot = KzEngineVariantT5::kStageCopySlot,
    .faderSlot = KzEngineVariantT5::kFaderSlot,
    .fanOutInputs = {KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_RIGHT, KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_RIGHT},
    .fanOutOutputs = {KZ_BUS_VARIANT_OUT_LEFT, KZ_BUS_VARIANT_OUT_RIGHT, KZ_BUS_STAGE2_LEFT,
                      KZ_BUS_STAGE2_RIGHT},
    .dynamicsSlot = {3, 39},
    .dynamicsPartner = {74, 81},
    .delaySlot = {109, 112},  // delay; crossfade and limiter follow
};

// Per channel (A, B).
constexpr std::uint32_t kFixedGains[2][4] = {{2, 17, 35, 78}, {38, 53, 71, 85}};
// Each entry p is the effect slot; its mixer sits at p + 1 and its pre-filter at p - 1, so pair 9
// uses slots 8, 9 and 10.
constexpr std::uint32_t kPairPositions[2][6] = {{9, 12, 15, 92, 95, 98},
                                                {45, 48, 51, 101, 104, 107}};

// Class-2 messages to these slots feed source 0 of their links instead of a block.
constexpr std::uint32_t kLinkSourceSlots[2] = {5, 41};

// Positions filled by builder S, channel A's listed first (4 to 80), then B's (40 to 87). Slots 5
// and 41 are also link-source slots, so their blocks are built here but their class-2 values go to
// the links.
bool IsSinglePosition(std::uint32_t d) {
    switch (d) {
        case 4:
        case 5:
        case 36:
        case 37:
        case 75:
        case 76:
        case 77:
        case 80:
        case 40:
        case 41:
        case 72:
        case 73:
        case 82:
        case 83:
        case 84:
        case 87:
            return true;
        default:
            return false;
    }
}

// Positions built by builder P that keep only its first block.
bool IsFirstOnlyPosition(std::uint32_t d) {
    // 6 and 79 belong to channel A; 42 and 86 are their partners in B (6 + 36, 79 + 7).
    return d == 6 || d == 79 || d == 42 || d == 86;
}

}  // namespace

KzEngineVariantT5::KzEngineVariantT5(KzEngineBusSet* buses, const KzEngineContext* host)
    : KzTwoChannelVariant(buses, host, kGraph) {}

// ---- Positions ----

KzEngineVariantT5::Channel KzEngineVariantT5::ChannelOf(std::uint32_t d) {
    // The A ranges match the A sides of PairPartner plus the fold 89; every other slot, 0 and 1
    // included, counts as B. Example: 92 gives A, 101 gives B.
    const bool a = (d >= 2 && d <= 37) || (d >= 74 && d <= 80) || d == 89 || (d >= 91 && d <= 99) ||
                   (d >= 109 && d <= 111);
    return a ? kChannelA : kChannelB;
}

bool KzEngineVariantT5::IsEffectPairPosition(std::uint32_t d) {
    for (const auto& positions : kPairPositions) {
        for (std::uint32_t p : positions) {
            if (p == d) {
                return true;
            }
        }
    }
    return false;
}

bool KzEngineVariantT5::IsRangeSlot(std::uint32_t d, Channel channel) {
    return d >= kRanges[channel].first && d <= kRanges[channel].last;
}

std::uint32_t KzEngineVariantT5::SectionBase(std::uint32_t section) {
    // Nineteen entries; a section past the end yields 0, as do entries 0, 5 and 11. Example:
    // section 7 gives slot 76.
    static constexpr std::uint32_t kSections[] = {0,  3, 4,  5,  6,  0,   18, 76, 75, 77,
                                                  78, 0, 98, 95, 92, 111, 36, 36, 37};
    return section < sizeof(kSections) / sizeof(kSections[0]) ? kSections[section] : 0;
}

// ---- Pairs ----

std::uint32_t KzEngineVariantT5::PairPartner(std::uint32_t d) const {
    // Channel A's positions 2 to 37 lie 36 slots before B's, 74 to 80 seven before, the second
    // three effect pairs with their pre-filters nine before, the delay sections three before;
    // the wet/dry folds are 89 and 90.
    if (d >= 2 && d <= 37) {
        // Example: A's pair 9 maps to B's 45, A's range level slot to B's one 36 higher.
        return d + 36;
    }
    if (d >= 74 && d <= 80) {
        return d + 7;
    }
    if (d >= 91 && d <= 99) {
        // Covers the pre-filters too: A's filter 91 maps to 100, A's pair 92 to 101.
        return d + 9;
    }
    if (d >= 109 && d <= 111) {
        return d + 3;
    }
    // Any B slot, and any A slot outside these ranges, has no partner and gives 0.
    return d == 89 ? 90 : 0;
}

// ---- Init ----

void KzEngineVariantT5::AddPreFilters(Channel channel) {
    static constexpr std::uint32_t kMono[KZ_BLOCK_BUSES] = {KZ_BUS_CHANNEL_SOURCE};
    for (std::uint32_t p : kPairPositions[channel]) {
        // The filter reads and writes the channel's source bus, so it shapes what the effect after
        // it receives.
        const std::uint32_t slot = p - 1;
        AddFixed(slot, kTypeBiquad, kMono, kMono, false);
        if (KzBlock* filter = slots[slot].block) {
            // The type goes in as an integer word, while the frequency goes through the float
            // setter.
            filter->SetParam(kPreFilterTypeParam, &kPreFilterType);  // an integer word
            KzSetFloatParam(*filter, kPreFilterFrequencyParam, kPreFilterFrequency);
        }
    }
}

void KzEngineVariantT5::Init() {
    // Reset before the frame's init, so that an early return still leaves both ranges unused and
    // both switches off.
    rangeMode[kChannelA] = rangeMode[kChannelB] = kRangeUnused;
    preFilterSwitch[kChannelA] = preFilterSwitch[kChannelB] = 0;
    if (!InitCommandVariant()) {
        return;
    }
    // Each channel's gains and pre-filters, its splitter and wet/dry fold, and its delay,
    // crossfade and limiter section; then the stage copy, the fan-out and the fader.
    static constexpr std::uint32_t kPair[KZ_BLOCK_BUSES] = {KZ_BUS_CHANNEL_DRY_LEFT,
                                                            KZ_BUS_CHANNEL_DRY_RIGHT};
    // The channel ids the following blocks name (the channel source, the dry pair) take the
    // selected channel's buffers, so the selection must come before each channel's blocks.
    SelectChannel(kChannelA);
    AddChannelGain(2, kGainDbParam, 0.0f);
    AddPreFilters(kChannelA);
    AddChannelGain(17, kGainDbParam, 2.0f);
    AddChannelGain(35, kGainDbParam, 24.0f);
    AddChannelGain(kRanges[kChannelA].levelSlot, kGainLevelParam, 1.0f);
    AddSplitter(7);
    AddWetDryFold(89);
    AddDelaySection(kChannelA);
    // 111 is the last slot of A's delay section; PairPartner maps it to B's 114 below.
    AddFixed(111, kTypePeakLimiter, kPair, kPair, false);

    SelectChannel(kChannelB);
    AddChannelGain(38, kGainDbParam, 2.0f);
    AddSplitter(43);
    AddWetDryFold(90);
    AddPreFilters(kChannelB);
    AddChannelGain(53, kGainDbParam, 2.0f);
    AddChannelGain(71, kGainDbParam, 24.0f);
    AddChannelGain(kRanges[kChannelB].levelSlot, kGainLevelParam, 1.0f);
    AddDelaySection(kChannelB);
    AddFixed(114, kTypePeakLimiter, kPair, kPair, false);

    AddStageCopyFanOutAndFader();
}

// ---- Messages ----

std::uint32_t KzEngineVariantT5::DispatchClassMessage(std::uint32_t word, std::uint32_t value) {
    const std::uint32_t slotIndex = KzMessageId(word);
    // Class-2 values to slots 5 and 41 never reach a block: they are checked as float bits and
    // stored as source 0 of those slots' links.
    if (KzMessageClass(word) == KZ_ENGINE_CLASS_BLOCK_PARAM &&
        (slotIndex == kLinkSourceSlots[kChannelA] || slotIndex == kLinkSourceSlots[kChannelB])) {
        // These positions are driven through their links: the value is source 0.
        if (links == nullptr) {
            return KZ_ENGINE_ERR_UNKNOWN;
        }
        if (!KzIsAcceptableFloatBits(value)) {
            return KZ_ENGINE_ERR_BAD_VALUE;
        }
        links->SetSourceValue(slotIndex, 0, KzFloatFromBits(value));
        return KZ_ENGINE_OK;
    }
    // Every other message, including class-2 values to other slots, goes through the shared
    // range-level handling for both channels.
    return DispatchRangeLevel(word, value, kRanges, 2);
}

// ---- Commands ----

std::uint32_t KzEngineVariantT5::SpecialCommand(std::uint32_t id, std::uint32_t d,
                                                std::uint32_t value) {
    // Only d == 0 selects channel A; any other value, 1 or higher, selects B.
    const Channel channel = d == 0 ? kChannelA : kChannelB;
    switch (id) {
        case kCommandPreFilterSwitch:
            SetPreFilterSwitch(value != 0, channel);
            return KZ_ENGINE_OK;
        case kCommandPreFilterFrequency:
            SetPreFilterFrequency(value, channel);
            return KZ_ENGINE_OK;
        default:
            return KzTwoChannelVariant::SpecialCommand(id, d, value);
    }
}

std::uint32_t KzEngineVariantT5::Build(std::uint32_t d, std::uint32_t code) {
    // A missing factory or an out-of-range slot is answered OK, not as an error.
    if (factory == nullptr || d >= kSlotCount) {
        return KZ_ENGINE_OK;
    }
    const Channel c = ChannelOf(d);
    SelectChannel(c);
    // Tested first, so the dynamics slots are handled by BuildDynamics before the single and pair
    // tests see them.
    if (DynamicsPartner(d) != 0) {
        return BuildDynamics(d, code);
    }
    if (IsSinglePosition(d)) {
        InstallBlockOnRequest(BuildSingle(*factory, code), d, code, d);
        return KZ_ENGINE_OK;
    }
    if (IsFirstOnlyPosition(d)) {
        KzBlock* first = nullptr;
        BuildPair(*factory, code, d, &first, nullptr);  // a second block ends at once
        InstallBlockOnRequest(first, d, code, d);
        return KZ_ENGINE_OK;
    }
    if (IsEffectPairPosition(d)) {
        BuildPairPosition(d, code, BuildPair);
        return KZ_ENGINE_OK;
    }
    if (IsRangeSlot(d, c)) {
        // Codes below 0x20 are ignored in a range. The first accepted code switches the range to
        // filled, which empties it and disables the channel's four fixed gains; later codes leave
        // the mode as it is.
        constexpr std::uint32_t kLowestRangeCode = 0x20;
        if (code < kLowestRangeCode) {
            return KZ_ENGINE_OK;
        }
        SetRangeMode(kRangeFilled, c);
        InstallBlockOnRequest(BuildSingle(*factory, code), d, code, kRanges[c].first);
        return KZ_ENGINE_OK;
    }
    return KZ_ENGINE_OK;  // fixed slots and partner positions are not built
}

std::uint32_t KzEngineVariantT5::Clear(std::uint32_t d) {
    // The splitters 7 and 43 can never be cleared.
    if (d >= kSlotCount || d == 7 || d == 43) {
        return KZ_ENGINE_OK;
    }
    const Channel c = ChannelOf(d);
    // Clearing the first range slot empties the whole range by returning it to unused; other range
    // slots are cleared one by one below.
    if (d == kRanges[c].first) {
        SetRangeMode(kRangeUnused, c);
    } else if (IsEffectPairPosition(d)) {
        if (slots != nullptr) {
            // Only the flag is dropped, so the filter block and its frequency remain for the next
            // enable.
            slots[d - 1].StoreEnabled(0);  // the pre-filter stays, switched off
        }
        ClearPosition(d, d + 1);
    } else {
        ClearPosition(d, DynamicsPartner(d));
    }
    return KZ_ENGINE_OK;
}

std::uint32_t KzEngineVariantT5::Enable(std::uint32_t d, bool on) {
    if (d >= kSlotCount || d == 7) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    for (Channel c : {kChannelA, kChannelB}) {
        if (IsRangeSlot(d, c)) {
            // A range slot switches the whole range, and only while it is filled.
            return EnableRange(on, c);
        }
    }
    const bool pair = IsEffectPairPosition(d);
    // An effect switches together with its mixer at d + 1; other slots switch with the frame's
    // partner.
    const std::uint32_t result = EnableSlot(d, on, pair ? d + 1 : FramePartner(d));
    if (pair && result == KZ_ENGINE_OK) {
        // The pre-filter follows its pair while the channel's switch is on, and starts from
        // clean state with it.
        if (on) {
            ResetBlock(d - 1);
        }
        // Example: with the switch on, enabling the pair enables the filter; with it off, the
        // filter stays off whatever the pair does.
        slots[d - 1].StoreEnabled(preFilterSwitch[ChannelOf(d)] != 0 && on ? 1 : 0);
    }
    return result;
}

// ---- Range and pre-filters ----

void KzEngineVariantT5::SetRangeMode(std::uint32_t mode, Channel channel) {
    // An unchanged mode returns here, so repeated builds into a filled range keep its other blocks
    // and the gains' flags.
    if (mode == rangeMode[channel]) {
        return;
    }
    ClearRange(kRanges[channel]);
    if (slots != nullptr) {
        for (std::uint32_t s : kFixedGains[channel]) {
            slots[s].StoreEnabled(0);
        }
    }
    rangeMode[channel] = mode;
}

std::uint32_t KzEngineVariantT5::EnableRange(bool on, Channel channel) {
    if (rangeMode[channel] != kRangeFilled || slots == nullptr) {
        return KZ_ENGINE_ERR_NO_VARIANT;
    }
    SwitchRange(kRanges[channel], on, false);
    return KZ_ENGINE_OK;
}

void KzEngineVariantT5::SetPreFilterSwitch(bool on, Channel channel) {
    // The switch is stored even without slots. It is applied only to pairs whose flag is exactly
    // 1; a disabled pair's filter picks it up at its next Enable.
    preFilterSwitch[channel] = on ? 1 : 0;
    if (slots == nullptr) {
        return;
    }
    for (std::uint32_t p : kPairPositions[channel]) {
        if (slots[p].LoadEnabled() == 1) {
            slots[p - 1].StoreEnabled(preFilterSwitch[channel]);
        }
    }
}

void KzEngineVariantT5::SetPreFilterFrequency(std::uint32_t valueBits, Channel channel) {
    if (slots == nullptr) {
        return;
    }
    for (std::uint32_t p : kPairPositions[channel]) {
        if (KzBlock* filter = slots[p - 1].block) {
            // The value bits go to the filter exactly as they arrived in the command.
            filter->SetParam(kPreFilterFrequencyParam, &valueBits);
        }
    }
}

KzEngineVariant* KzCreateEngineVariantT5(KzEngineBusSet* buses, const KzEngineContext* host) {
    // The nothrow form gives null on allocation failure, not an exception.
    return new (std::nothrow) KzEngineVariantT5(buses, host);
}

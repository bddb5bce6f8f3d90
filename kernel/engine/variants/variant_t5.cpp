#include "kernel/engine/variants/variant_t5.h"

#include <new>

#include "kernel/engine/engine_ids.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/links/link_set.h"
#include "kernel/engine/variants/dynamics_pair.h"
#include "kernel/engine/variants/effect_builder.h"
#include "kernel/engine/variants/effect_codes.h"
#include "kernel/engine/variants/routing_option.h"
#include "kernel/engine/variants/variant_creators.h"

namespace {

// Block types of the fixed slots.
constexpr std::uint32_t kTypeBiquad = 0x102;
constexpr std::uint32_t kTypeShortDelay = 0x106;
constexpr std::uint32_t kTypeSplitter = 0x10e;
constexpr std::uint32_t kTypeFader = 0x11b;
constexpr std::uint32_t kTypePeakLimiter = 0x10015;

// Gain block parameters the fixed gains set: 1 gain in dB, 3 level.
constexpr KzParamId kGainDbParam = 1;
constexpr KzParamId kGainLevelParam = 3;

// Pre-filters: a biquad of filter type 2 at 200 Hz, switched with its effect pair.
constexpr KzParamId kPreFilterTypeParam = 1;
constexpr KzParamId kPreFilterFrequencyParam = 2;
constexpr std::uint32_t kPreFilterType = 2;
constexpr float kPreFilterFrequency = 200.0f;

// Per channel (A, B).
constexpr std::uint32_t kDynamicsSlot[2] = {3, 39};
constexpr std::uint32_t kDynamicsPartner[2] = {74, 81};
constexpr std::uint32_t kRangeFirst[2] = {18, 54};
constexpr std::uint32_t kRangeLast[2] = {34, 70};
constexpr std::uint32_t kFixedGains[2][4] = {{2, 17, 35, 78}, {38, 53, 71, 85}};
constexpr std::uint32_t kRangeLevelSlot[2] = {78, 85};  // the last fixed gain
constexpr std::uint32_t kPairPositions[2][6] = {{9, 12, 15, 92, 95, 98},
                                                {45, 48, 51, 101, 104, 107}};
constexpr std::uint32_t kDelaySection[2] = {109, 112};  // delay; crossfade and limiter follow

// Source of a class-3 message that sets the range's output level.
constexpr std::uint32_t kRangeLevelSource = 5;
// Class-2 messages to these slots feed source 0 of their links instead of a block.
constexpr std::uint32_t kLinkSourceSlots[2] = {5, 41};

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
    return d == 6 || d == 79 || d == 42 || d == 86;
}

}  // namespace

namespace {

// What the fan-out and the stage copy alone write.
constexpr std::uint32_t kFanOut[KZ_BLOCK_BUSES] = {
    KZ_BUS_VARIANT_OUT_LEFT, KZ_BUS_VARIANT_OUT_RIGHT, KZ_BUS_STAGE2_LEFT, KZ_BUS_STAGE2_RIGHT};
constexpr std::uint32_t kStageOut[KZ_BLOCK_BUSES] = {KZ_BUS_STAGE0_LEFT, KZ_BUS_STAGE0_RIGHT,
                                                     KZ_BUS_STAGE1_LEFT, KZ_BUS_STAGE1_RIGHT};

}  // namespace

// ---- Positions ----

KzEngineVariantT5::Channel KzEngineVariantT5::ChannelOf(std::uint32_t d) {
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
    return d >= kRangeFirst[channel] && d <= kRangeLast[channel];
}

std::uint32_t KzEngineVariantT5::SectionBase(std::uint32_t section) {
    static constexpr std::uint32_t kSections[] = {0,  3, 4,  5,  6,  0,   18, 76, 75, 77,
                                                  78, 0, 98, 95, 92, 111, 36, 36, 37};
    return section < sizeof(kSections) / sizeof(kSections[0]) ? kSections[section] : 0;
}

// ---- Init ----

void KzEngineVariantT5::AddFixedGain(std::uint32_t slot, KzParamId param, float value) {
    static constexpr std::uint32_t kMono[KZ_BLOCK_BUSES] = {KZ_BUS_CHANNEL_SOURCE};
    AddFixed(slot, KZ_BLOCK_TYPE_GAIN, kMono, kMono, false);
    if (KzBlock* gain = slots[slot].block) {
        KzSetFloatParam(*gain, param, value);
    }
}

void KzEngineVariantT5::AddPreFilter(std::uint32_t slot) {
    static constexpr std::uint32_t kMono[KZ_BLOCK_BUSES] = {KZ_BUS_CHANNEL_SOURCE};
    AddFixed(slot, kTypeBiquad, kMono, kMono, false);
    if (KzBlock* filter = slots[slot].block) {
        filter->SetParam(kPreFilterTypeParam, &kPreFilterType);  // an integer word
        KzSetFloatParam(*filter, kPreFilterFrequencyParam, kPreFilterFrequency);
    }
}

void KzEngineVariantT5::Init() {
    active = 0;
    rangeMode[kChannelA] = rangeMode[kChannelB] = kRangeUnused;
    preFilterSwitch[kChannelA] = preFilterSwitch[kChannelB] = 0;
    KzEngineVariant::Init();
    if (slots == nullptr || !CreateLinkSet() || !CreateFactory()) {
        return;  // an empty variant: every operation finds nothing to do
    }

    static constexpr std::uint32_t kMono[KZ_BLOCK_BUSES] = {KZ_BUS_CHANNEL_SOURCE};
    static constexpr std::uint32_t kPair[KZ_BLOCK_BUSES] = {KZ_BUS_CHANNEL_DRY_LEFT,
                                                            KZ_BUS_CHANNEL_DRY_RIGHT};
    static constexpr std::uint32_t kDelayAOut[KZ_BLOCK_BUSES] = {KZ_BUS_VARIANT_OUT_LEFT,
                                                                 KZ_BUS_VARIANT_OUT_RIGHT};
    static constexpr std::uint32_t kCrossIn[KZ_BLOCK_BUSES] = {
        KZ_BUS_CHANNEL_DRY_LEFT, KZ_BUS_CHANNEL_DRY_RIGHT, KZ_BUS_VARIANT_OUT_LEFT,
        KZ_BUS_VARIANT_OUT_RIGHT, KZ_BUS_CHANNEL_SOURCE};
    static constexpr std::uint32_t kCrossOut[KZ_BLOCK_BUSES] = {
        KZ_BUS_CHANNEL_DRY_LEFT, KZ_BUS_CHANNEL_DRY_RIGHT, KZ_BUS_CHANNEL_RESULT};

    // Each channel's blocks: its gains and pre-filters, its splitter and wet/dry fold, and its
    // delay, crossfade and limiter section.
    auto buildChannel = [&](Channel c, const std::uint32_t* delayIn) {
        if (c == kChannelA) {
            AddFixedGain(2, kGainDbParam, 0.0f);
        } else {
            AddFixedGain(38, kGainDbParam, 2.0f);
        }
        const std::uint32_t base = c == kChannelA ? 0 : 36;  // B's slots lie 36 above A's
        if (c == kChannelB) {
            AddFixed(43, kTypeSplitter, kMono, kPair, true);
            AddFixed(90, KZ_BLOCK_TYPE_WET_DRY_MIX, kPair, kMono, true);
            if (KzBlock* mix = slots[90].block) {
                KzSetFloatParam(*mix, 1, -6.0f);
                KzSetFloatParam(*mix, 2, -6.0f);
            }
        }
        for (std::uint32_t p : kPairPositions[c]) {
            AddPreFilter(p - 1);
        }
        AddFixedGain(17 + base, kGainDbParam, 2.0f);
        AddFixedGain(35 + base, kGainDbParam, 24.0f);
        AddFixedGain(kRangeLevelSlot[c], kGainLevelParam, 1.0f);
        if (c == kChannelA) {
            AddFixed(7, kTypeSplitter, kMono, kPair, true);
            AddFixed(89, KZ_BLOCK_TYPE_WET_DRY_MIX, kPair, kMono, true);
            if (KzBlock* mix = slots[89].block) {
                KzSetFloatParam(*mix, 1, -6.0f);
                KzSetFloatParam(*mix, 2, -6.0f);
            }
        }
        const std::uint32_t d = kDelaySection[c];
        AddFixed(d, kTypeShortDelay, delayIn, kDelayAOut, false);
        AddFixed(d + 1, KZ_BLOCK_TYPE_CROSSFADE_MIXER, kCrossIn, kCrossOut, false);
        AddFixed(d + 2, kTypePeakLimiter, kPair, kPair, false);
    };

    buses->SelectChannelA();
    static constexpr std::uint32_t kDelayAIn[KZ_BLOCK_BUSES] = {KZ_BUS_VARIANT_OUT_LEFT,
                                                                KZ_BUS_VARIANT_OUT_LEFT};
    buildChannel(kChannelA, kDelayAIn);

    buses->SelectChannelB();
    static constexpr std::uint32_t kDelayBIn[KZ_BLOCK_BUSES] = {KZ_BUS_STAGE2_RIGHT,
                                                                KZ_BUS_STAGE2_RIGHT};
    buildChannel(kChannelB, kDelayBIn);

    buses->SelectChannelA();
    static constexpr std::uint32_t kStageIn[KZ_BLOCK_BUSES] = {
        KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_RIGHT, KZ_BUS_INPUT_RIGHT};
    AddFixed(kStageCopySlot, KZ_BLOCK_TYPE_PASS_THROUGH, kStageIn, kStageOut, true);
    static constexpr std::uint32_t kFanIn[KZ_BLOCK_BUSES] = {KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_RIGHT,
                                                             KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_RIGHT};
    AddFixed(kFanOutSlot, KZ_BLOCK_TYPE_PASS_THROUGH, kFanIn, kFanOut, true);
    static constexpr std::uint32_t kFaderIn[KZ_BLOCK_BUSES] = {
        KZ_BUS_STAGE0_LEFT, KZ_BUS_STAGE0_RIGHT, KZ_BUS_STAGE1_LEFT, KZ_BUS_STAGE1_RIGHT};
    static constexpr std::uint32_t kFaderOut[KZ_BLOCK_BUSES] = {KZ_BUS_STAGE3_LEFT,
                                                                KZ_BUS_STAGE3_RIGHT};
    AddFixed(kFaderSlot, kTypeFader, kFaderIn, kFaderOut, true);
}

// ---- Processing ----

void KzEngineVariantT5::ProcessSlots(std::uint32_t frames) {
    RunEnabledSlots(frames);
}

void KzEngineVariantT5::Process(const float* /*input*/, float* /*left*/, float* /*right*/,
                                std::uint32_t frames) {
    // Graph off: the fan-out and the stage copy run. The fader alone writes 37/38.
    SilenceWhileEmpty(kFanOutSlot, kFanOut, frames);
    SilenceWhileEmpty(kStageCopySlot, kStageOut, frames);
    RunFullGraphOrCopies(frames, kFanOutSlot, kStageCopySlot, kFaderSlot);
}

// ---- Messages ----

std::uint32_t KzEngineVariantT5::DispatchClassMessage(std::uint32_t word, std::uint32_t value) {
    const std::uint32_t slotIndex = KzMessageId(word);
    const std::uint32_t target = KzMessageTarget(word);
    switch (KzMessageClass(word)) {
        case KZ_ENGINE_CLASS_BLOCK_PARAM:
            if (slotIndex == kLinkSourceSlots[kChannelA] ||
                slotIndex == kLinkSourceSlots[kChannelB]) {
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
            break;
        case KZ_ENGINE_CLASS_SOURCE: {
            if (!KzIsAcceptableFloatBits(value)) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            if (target == kRangeLevelSource && slots != nullptr) {
                for (Channel c : {kChannelA, kChannelB}) {
                    KzBlock* const level = slots[kRangeLevelSlot[c]].block;
                    if (slotIndex == kRangeFirst[c] && level != nullptr) {
                        return level->SetParam(kGainLevelParam, &value);
                    }
                }
            }
            break;
        }
        default:
            break;
    }
    return KzEngineVariant::DispatchClassMessage(word, value);
}

std::uint32_t KzEngineVariantT5::ReadMeters(KzMeterEntry* record, std::uint32_t entries) {
    return ReadSlotMeters(kFaderSlot, record, entries);
}

// ---- Commands ----

std::uint32_t KzEngineVariantT5::Command16(const KzEngineMessage* message) {
    if (message == nullptr) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    const std::uint32_t d = KzMessageTarget(message->word);
    const std::uint32_t value = message->value;
    switch (KzMessageId(message->word)) {
        case kCommandBuild:
            return Build(d, value);
        case kCommandClear:
            return Clear(d);
        case kCommandRun:
            active = value == 0 ? 1 : 0;
            return KZ_ENGINE_OK;
        case kCommandEnable:
            return Enable(d, value != 0);
        case kCommandRouting:
            return SetRoutingOption(value);
        case kCommandPreFilterSwitch:
            SetPreFilterSwitch(value != 0, d == 0 ? kChannelA : kChannelB);
            return KZ_ENGINE_OK;
        case kCommandPreFilterFrequency:
            SetPreFilterFrequency(value, d == 0 ? kChannelA : kChannelB);
            return KZ_ENGINE_OK;
        default:
            return KZ_ENGINE_ERR_UNKNOWN;
    }
}

std::uint32_t KzEngineVariantT5::BuildDynamics(std::uint32_t d, std::uint32_t code) {
    static constexpr KzDynamicsBuses kBuses{KZ_BUS_CHANNEL_SOURCE, KZ_BUS_CHANNEL_RESULT,
                                            KZ_BUS_CHANNEL_SPARE46};
    return KzInstallDynamicsPair(*this, *factory, code, d, kDynamicsPartner[ChannelOf(d)], kBuses);
}

std::uint32_t KzEngineVariantT5::Build(std::uint32_t d, std::uint32_t code) {
    if (factory == nullptr || d >= kSlotCount) {
        return KZ_ENGINE_OK;
    }
    const Channel c = ChannelOf(d);
    if (c == kChannelA) {
        buses->SelectChannelA();
    } else {
        buses->SelectChannelB();
    }
    if (d == kDynamicsSlot[c]) {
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
        KzBlock* first = nullptr;
        KzBlock* second = nullptr;
        BuildPair(*factory, code, d, &first, &second);
        // A code that builds no first block leaves the effect slot as it was.
        InstallBlockOnRequest(first, d, code, d);
        InstallPartner(second, d + 1, KZ_EFFECT_MIXER_ARGUMENT, d + 1);
        return KZ_ENGINE_OK;
    }
    if (IsRangeSlot(d, c)) {
        constexpr std::uint32_t kLowestRangeCode = 0x20;
        if (code < kLowestRangeCode) {
            return KZ_ENGINE_OK;
        }
        SetRangeMode(kRangeFilled, c);
        InstallBlockOnRequest(BuildSingle(*factory, code), d, code, kRangeFirst[c]);
        return KZ_ENGINE_OK;
    }
    return KZ_ENGINE_OK;  // fixed slots and partner positions are not built
}

std::uint32_t KzEngineVariantT5::Clear(std::uint32_t d) {
    if (d >= kSlotCount || d == 7 || d == 43) {
        return KZ_ENGINE_OK;
    }
    const Channel c = ChannelOf(d);
    if (d == kDynamicsSlot[c]) {
        ClearSlot(d);
        ClearSlot(kDynamicsPartner[c]);
    } else if (IsEffectPairPosition(d)) {
        if (slots != nullptr) {
            slots[d - 1].enabled = 0;  // the pre-filter stays, switched off
        }
        ClearSlot(d);
        ClearSlot(d + 1);
    } else if (d == kRangeFirst[c]) {
        SetRangeMode(kRangeUnused, c);
    } else {
        ClearSlot(d);  // nothing at 116 or more
    }
    return KZ_ENGINE_OK;
}

std::uint32_t KzEngineVariantT5::Enable(std::uint32_t d, bool on) {
    if (d >= kSlotCount || d == 7) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    for (Channel c : {kChannelA, kChannelB}) {
        if (IsRangeSlot(d, c)) {
            return EnableRange(on, c);
        }
    }
    if (d >= slotCount) {
        return KZ_ENGINE_ERR_NO_VARIANT;  // no slot table
    }
    KzVariantSlot& entry = slots[d];
    if (entry.block == nullptr) {
        if (d == kFullGraphSlot) {
            entry.enabled = on ? 1 : 0;
            return KZ_ENGINE_OK;
        }
        return KZ_ENGINE_ERR_NO_VARIANT;
    }
    const Channel c = ChannelOf(d);
    const bool dynamics = d == kDynamicsSlot[c];
    const bool delaySection = d == kDelaySection[kChannelA] || d == kDelaySection[kChannelB];
    const bool pair = IsEffectPairPosition(d);
    if (on) {
        // Switched on, a position starts from clean state, and its partners with it.
        entry.block->Reset();
        if (dynamics) {
            ResetBlock(kDynamicsPartner[c]);
        } else if (delaySection) {
            ResetBlock(d + 1);
        } else if (pair) {
            ResetBlock(d + 1);
            ResetBlock(d - 1);
        }
    }
    SwitchBlock(entry, on);
    const std::uint8_t flag = on ? 1 : 0;
    if (dynamics) {
        slots[kDynamicsPartner[c]].enabled = flag;
    } else if (delaySection) {
        slots[d + 1].enabled = flag;
    } else if (pair) {
        slots[d + 1].enabled = flag;
        slots[d - 1].enabled = preFilterSwitch[c] != 0 && on ? 1 : 0;
    }
    return KZ_ENGINE_OK;
}

std::uint32_t KzEngineVariantT5::SetRoutingOption(std::uint32_t value) {
    KzBlock* const stageCopy = slots != nullptr ? slots[kStageCopySlot].block : nullptr;
    KzBlock* const delay = slots != nullptr ? slots[kDelaySection[kChannelA]].block : nullptr;
    return KzApplyRoutingOption(*buses, host, stageCopy, delay, value);
}

// ---- Range and pre-filters ----

void KzEngineVariantT5::SetRangeMode(std::uint32_t mode, Channel channel) {
    if (mode == rangeMode[channel]) {
        return;
    }
    for (std::uint32_t s = kRangeFirst[channel]; s <= kRangeLast[channel]; ++s) {
        ClearSlot(s);
    }
    if (slots != nullptr) {
        for (std::uint32_t s : kFixedGains[channel]) {
            slots[s].enabled = 0;
        }
    }
    rangeMode[channel] = mode;
}

std::uint32_t KzEngineVariantT5::EnableRange(bool on, Channel channel) {
    if (rangeMode[channel] != kRangeFilled || slots == nullptr) {
        return KZ_ENGINE_ERR_NO_VARIANT;
    }
    const std::uint8_t flag = on ? 1 : 0;
    for (std::uint32_t s = kRangeFirst[channel]; s <= kRangeLast[channel]; ++s) {
        if (slots[s].block == nullptr) {
            continue;  // empty range slots keep their flags
        }
        if (on) {
            slots[s].block->Reset();
        }
        slots[s].enabled = flag;
    }
    slots[kRangeLevelSlot[channel]].enabled = flag;
    return KZ_ENGINE_OK;
}

void KzEngineVariantT5::SetPreFilterSwitch(bool on, Channel channel) {
    preFilterSwitch[channel] = on ? 1 : 0;
    if (slots == nullptr) {
        return;
    }
    for (std::uint32_t p : kPairPositions[channel]) {
        if (slots[p].enabled == 1) {
            slots[p - 1].enabled = preFilterSwitch[channel];
        }
    }
}

void KzEngineVariantT5::SetPreFilterFrequency(std::uint32_t valueBits, Channel channel) {
    if (slots == nullptr) {
        return;
    }
    for (std::uint32_t p : kPairPositions[channel]) {
        if (KzBlock* filter = slots[p - 1].block) {
            filter->SetParam(kPreFilterFrequencyParam, &valueBits);
        }
    }
}

KzEngineVariant* KzCreateEngineVariantT5(KzEngineBusSet* buses, const KzEngineContext* host) {
    return new (std::nothrow) KzEngineVariantT5(buses, host);
}

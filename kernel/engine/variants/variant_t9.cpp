#include "kernel/engine/variants/variant_t9.h"

#include <new>

#include "kernel/engine/engine_ids.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/variants/dynamics_pair.h"
#include "kernel/engine/variants/effect_builder.h"
#include "kernel/engine/variants/effect_codes.h"
#include "kernel/engine/variants/routing_option.h"
#include "kernel/engine/variants/variant_creators.h"
#include "kernel/engine/variants/variant_t11.h"
#include "kernel/engine/variants/variant_t5.h"

namespace {

// Block types of the fixed slots.
constexpr std::uint32_t kTypeShortDelay = 0x106;
constexpr std::uint32_t kTypeSplitter = 0x10e;
constexpr std::uint32_t kTypeFader = 0x11b;
constexpr std::uint32_t kTypeLinearGain = 0x225;

// Gain block parameters the fixed gains set: 1 gain in dB, 3 level.
constexpr KzParamId kGainDbParam = 1;
constexpr KzParamId kGainLevelParam = 3;

// Per channel (A, B).
constexpr std::uint32_t kDynamicsSlot[2] = {4, 69};
constexpr std::uint32_t kDynamicsPartner[2] = {66, 131};
constexpr std::uint32_t kDelaySection[2] = {176, 178};  // delay; the crossfade follows

// The block ranges: first slot and the gain that sets the range's level.
struct Range {
    std::uint32_t first;
    std::uint32_t levelSlot;
};
constexpr Range kRanges[] = {{27, 47}, {48, 67}, {92, 112}, {113, 132}};

const Range* FindRange(std::uint32_t first) {
    for (const Range& r : kRanges) {
        if (r.first == first) {
            return &r;
        }
    }
    return nullptr;
}

// Source of a class-3 message that sets a range's level.
constexpr std::uint32_t kRangeLevelSource = 5;
// The one range whose level message also reaches the link set.
constexpr std::uint32_t kLinkedLevelRange = 27;

// Single positions (builder S).
bool IsSinglePosition(std::uint32_t d) {
    return d == 45 || d == 46 || d == 110 || d == 111;
}

// Pairs whose mixer gets sum routing: the first ten of each channel.
constexpr std::uint32_t kSumRoutingFirst = 6;
constexpr std::uint32_t kSumRoutingLast = 89;

// Codes whose mixer gets sum routing at those pairs.
bool IsSumRoutingCode(std::uint32_t code) {
    switch (code) {
        case KZ_EFFECT_AUTO_PAN:
        case KZ_EFFECT_FILTERED_MOD_DELAY:
        case KZ_EFFECT_SHAPED_OSCILLATOR:
        case KZ_EFFECT_STEREO_MOD_DELAY:
        case KZ_EFFECT_TEMPLATE_213:
        case KZ_EFFECT_TEMPLATE_219:
        case KZ_EFFECT_TEMPLATE_10027:
        case KZ_EFFECT_COMPOSITE_MODULATION:
        case KZ_EFFECT_COMPOSITE_MOD_246:
        case KZ_EFFECT_COMPOSITE_MOD_10010:
        case KZ_EFFECT_COMPOSITE_MOD_10012:
            return true;
        default:
            return false;
    }
}

// What the fan-out, the stage copy and the fader alone write.
constexpr std::uint32_t kFanIn[KZ_BLOCK_BUSES] = {
    KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_RIGHT, KZ_BUS_INPUT_LEFT,  KZ_BUS_INPUT_RIGHT,
    KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_LEFT,  KZ_BUS_INPUT_RIGHT, KZ_BUS_INPUT_RIGHT};
constexpr std::uint32_t kFanOut[KZ_BLOCK_BUSES] = {
    KZ_BUS_VARIANT_OUT_LEFT, KZ_BUS_VARIANT_OUT_RIGHT, KZ_BUS_STAGE2_LEFT, KZ_BUS_STAGE2_RIGHT,
    KZ_BUS_STAGE0_LEFT,      KZ_BUS_STAGE0_RIGHT,      KZ_BUS_STAGE1_LEFT, KZ_BUS_STAGE1_RIGHT};
constexpr std::uint32_t kStageIn[KZ_BLOCK_BUSES] = {KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_LEFT,
                                                    KZ_BUS_INPUT_RIGHT, KZ_BUS_INPUT_RIGHT};
constexpr std::uint32_t kStageOut[KZ_BLOCK_BUSES] = {KZ_BUS_STAGE0_LEFT, KZ_BUS_STAGE0_RIGHT,
                                                     KZ_BUS_STAGE1_LEFT, KZ_BUS_STAGE1_RIGHT};

}  // namespace

// ---- Positions ----

KzEngineVariantT9::Channel KzEngineVariantT9::ChannelOf(std::uint32_t d) {
    const bool b =
        (d >= 68 && d <= 132) || d == 135 || (d >= 156 && d <= 175) || d == 178 || d == 179;
    return b ? kChannelB : kChannelA;
}

bool KzEngineVariantT9::IsPairFirstSlot(std::uint32_t d) {
    const bool even = d % 2 == 0;
    return (d >= 6 && d <= 24 && even) || (d >= 71 && d <= 89 && !even) ||
           (d >= 136 && d <= 154 && even) || (d >= 156 && d <= 174 && even);
}

std::uint32_t KzEngineVariantT9::RangeOf(std::uint32_t d) {
    for (const Range& r : kRanges) {
        if (d >= r.first && d < r.first + kRangeLength) {
            return r.first;
        }
    }
    return 0;
}

std::uint32_t KzEngineVariantT9::SectionBase(std::uint32_t section) {
    static constexpr std::uint32_t kSections[] = {0,   4, 0,   6,   8,   0,   27, 136, 138, 140,
                                                  180, 0, 146, 144, 142, 148, 45, 45,  46};
    return section < sizeof(kSections) / sizeof(kSections[0]) ? kSections[section] : 0;
}

namespace {

// The slot switched with d, or 0 for none.
std::uint32_t EnablePartner(std::uint32_t d) {
    if (d == kDynamicsSlot[KzEngineVariantT9::kChannelA] ||
        d == kDynamicsSlot[KzEngineVariantT9::kChannelB]) {
        return kDynamicsPartner[KzEngineVariantT9::ChannelOf(d)];
    }
    if (KzEngineVariantT9::IsPairFirstSlot(d) || d == kDelaySection[0] || d == kDelaySection[1]) {
        return d + 1;
    }
    return 0;
}

}  // namespace

// ---- Builder P9 ----

void KzEngineVariantT9::BuildPair(KzBlockFactory& factory, std::uint32_t code, std::uint32_t d,
                                  KzBlock** first, KzBlock** second) {
    KzBlock* effect = nullptr;
    KzBlock* next = nullptr;
    if (code == KZ_EFFECT_TRIPLE_GAIN) {
        // Here only the code 0x2070000 selects the triple gain's stereo layout; its own type id
        // builds like any other block type, on the mono result with the copy behind it.
        effect = KzCreateEffectBlock(factory, code, KZ_BUSES_S, KZ_BUSES_MONO_RESULT);
        next = KzCreateCopyP(factory);
    } else {
        // Every other code builds as in the routing variant; its copy P writes the mono result
        // (43), which is the mono bus's buffer (39) in either channel's routing.
        KzEngineVariantT11::BuildEffect(factory, code, &effect, &next);
    }
    if (next != nullptr && d >= kSumRoutingFirst && d <= kSumRoutingLast &&
        IsSumRoutingCode(code)) {
        constexpr KzParamId kSumRoutingParam = 3;
        const std::uint32_t on = 1;  // an integer switch
        next->SetParam(kSumRoutingParam, &on);
    }
    if (first != nullptr) {
        *first = effect;
    } else {
        delete effect;
    }
    if (second != nullptr) {
        *second = next;
    } else {
        delete next;
    }
}

// ---- Init ----

void KzEngineVariantT9::AddFixedGain(std::uint32_t slot, KzParamId param, float value) {
    static constexpr std::uint32_t kMono[KZ_BLOCK_BUSES] = {KZ_BUS_CHANNEL_SOURCE};
    AddFixed(slot, KZ_BLOCK_TYPE_GAIN, kMono, kMono, false);
    if (KzBlock* gain = slots[slot].block) {
        KzSetFloatParam(*gain, param, value);
    }
}

void KzEngineVariantT9::AddWetDryMix(std::uint32_t slot) {
    static constexpr std::uint32_t kPair[KZ_BLOCK_BUSES] = {KZ_BUS_CHANNEL_DRY_LEFT,
                                                            KZ_BUS_CHANNEL_DRY_RIGHT};
    static constexpr std::uint32_t kMono[KZ_BLOCK_BUSES] = {KZ_BUS_CHANNEL_SOURCE};
    AddFixed(slot, KZ_BLOCK_TYPE_WET_DRY_MIX, kPair, kMono, true);
    if (KzBlock* mix = slots[slot].block) {
        KzSetFloatParam(*mix, 1, -6.0f);
        KzSetFloatParam(*mix, 2, -6.0f);
    }
}

void KzEngineVariantT9::Init() {
    active = 0;
    KzEngineVariant::Init();
    if (slots == nullptr || !CreateLinkSet() || !CreateFactory()) {
        return;  // an empty variant: every operation finds nothing to do
    }

    static constexpr std::uint32_t kMono[KZ_BLOCK_BUSES] = {KZ_BUS_CHANNEL_SOURCE};
    static constexpr std::uint32_t kPair[KZ_BLOCK_BUSES] = {KZ_BUS_CHANNEL_DRY_LEFT,
                                                            KZ_BUS_CHANNEL_DRY_RIGHT};
    static constexpr std::uint32_t kDelayOut[KZ_BLOCK_BUSES] = {KZ_BUS_VARIANT_OUT_LEFT,
                                                                KZ_BUS_VARIANT_OUT_RIGHT};
    static constexpr std::uint32_t kCrossIn[KZ_BLOCK_BUSES] = {
        KZ_BUS_CHANNEL_DRY_LEFT, KZ_BUS_CHANNEL_DRY_RIGHT, KZ_BUS_VARIANT_OUT_LEFT,
        KZ_BUS_VARIANT_OUT_RIGHT, KZ_BUS_CHANNEL_SOURCE};
    static constexpr std::uint32_t kCrossOut[KZ_BLOCK_BUSES] = {
        KZ_BUS_CHANNEL_DRY_LEFT, KZ_BUS_CHANNEL_DRY_RIGHT, KZ_BUS_CHANNEL_RESULT};
    auto addDelaySection = [&](Channel c, const std::uint32_t* delayIn) {
        const std::uint32_t d = kDelaySection[c];
        AddFixed(d, kTypeShortDelay, delayIn, kDelayOut, false);
        AddFixed(d + 1, KZ_BLOCK_TYPE_CROSSFADE_MIXER, kCrossIn, kCrossOut, false);
    };

    buses->SelectChannelA();
    AddFixed(1, KZ_BLOCK_TYPE_TUNER, kMono, kMono, false);
    AddFixed(3, kTypeLinearGain, kMono, kMono, true);
    AddFixed(5, kTypeSplitter, kMono, kPair, true);
    AddFixedGain(26, kGainDbParam, 2.0f);
    AddFixedGain(44, kGainDbParam, 24.0f);
    AddFixedGain(47, kGainLevelParam, 1.0f);
    AddFixedGain(67, kGainLevelParam, 1.0f);
    AddWetDryMix(134);
    static constexpr std::uint32_t kDelayAIn[KZ_BLOCK_BUSES] = {KZ_BUS_VARIANT_OUT_LEFT,
                                                                KZ_BUS_VARIANT_OUT_LEFT};
    addDelaySection(kChannelA, kDelayAIn);

    buses->SelectChannelB();
    AddFixed(68, kTypeLinearGain, kMono, kMono, true);
    AddFixed(70, kTypeSplitter, kMono, kPair, true);
    AddWetDryMix(135);
    AddFixedGain(91, kGainDbParam, 2.0f);
    AddFixedGain(109, kGainDbParam, 24.0f);
    AddFixedGain(112, kGainLevelParam, 1.0f);
    AddFixedGain(132, kGainLevelParam, 1.0f);
    static constexpr std::uint32_t kDelayBIn[KZ_BLOCK_BUSES] = {KZ_BUS_STAGE2_RIGHT,
                                                                KZ_BUS_STAGE2_RIGHT};
    addDelaySection(kChannelB, kDelayBIn);

    buses->SelectChannelA();
    AddFixed(kStageCopySlot, KZ_BLOCK_TYPE_PASS_THROUGH, kStageIn, kStageOut, true);
    AddFixed(kFanOutSlot, KZ_BLOCK_TYPE_PASS_THROUGH, kFanIn, kFanOut, true);
    static constexpr std::uint32_t kFaderIn[KZ_BLOCK_BUSES] = {
        KZ_BUS_STAGE0_LEFT, KZ_BUS_STAGE0_RIGHT, KZ_BUS_STAGE1_LEFT, KZ_BUS_STAGE1_RIGHT};
    static constexpr std::uint32_t kFaderOut[KZ_BLOCK_BUSES] = {KZ_BUS_STAGE3_LEFT,
                                                                KZ_BUS_STAGE3_RIGHT};
    AddFixed(kFaderSlot, kTypeFader, kFaderIn, kFaderOut, true);
}

// ---- Processing ----

void KzEngineVariantT9::ProcessSlots(std::uint32_t frames) {
    RunEnabledSlots(frames);
}

void KzEngineVariantT9::Process(const float* /*input*/, float* /*left*/, float* /*right*/,
                                std::uint32_t frames) {
    // Graph off: the fan-out and the stage copy run. The fader alone writes 37/38.
    SilenceWhileEmpty(kFanOutSlot, kFanOut, frames);
    SilenceWhileEmpty(kStageCopySlot, kStageOut, frames);
    RunFullGraphOrCopies(frames, kFanOutSlot, kStageCopySlot, kFaderSlot);
}

// ---- Messages ----

std::uint32_t KzEngineVariantT9::DispatchClassMessage(std::uint32_t word, std::uint32_t value) {
    if (KzMessageClass(word) != KZ_ENGINE_CLASS_SOURCE) {
        return KzEngineVariant::DispatchClassMessage(word, value);
    }
    if (!KzIsAcceptableFloatBits(value)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    const std::uint32_t slotIndex = KzMessageId(word);
    if (KzMessageTarget(word) == kRangeLevelSource && slots != nullptr) {
        const Range* const range = FindRange(slotIndex);
        KzBlock* const level = range != nullptr ? slots[range->levelSlot].block : nullptr;
        if (level != nullptr) {
            const std::uint32_t result = level->SetParam(kGainLevelParam, &value);
            if (slotIndex != kLinkedLevelRange) {
                return result;
            }
        }
    }
    return KzEngineVariant::DispatchClassMessage(word, value);
}

std::uint32_t KzEngineVariantT9::ReadMeters(KzMeterEntry* record, std::uint32_t entries) {
    return ReadSlotMeters(kFaderSlot, record, entries);
}

// ---- Commands ----

std::uint32_t KzEngineVariantT9::Command16(const KzEngineMessage* message) {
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
        case kCommandRouting: {
            KzBlock* const copy = slots != nullptr ? slots[kStageCopySlot].block : nullptr;
            KzBlock* const delay =
                slots != nullptr ? slots[kDelaySection[kChannelA]].block : nullptr;
            return KzApplyRoutingOption(*buses, host, copy, delay, value);
        }
        default:
            return KZ_ENGINE_ERR_UNKNOWN;
    }
}

std::uint32_t KzEngineVariantT9::BuildDynamics(std::uint32_t d, std::uint32_t code) {
    static constexpr KzDynamicsBuses kBuses{KZ_BUS_CHANNEL_SOURCE, KZ_BUS_CHANNEL_RESULT,
                                            KZ_BUS_CHANNEL_SPARE46};
    return KzInstallDynamicsPair(*this, *factory, code, d, kDynamicsPartner[ChannelOf(d)], kBuses);
}

std::uint32_t KzEngineVariantT9::Build(std::uint32_t d, std::uint32_t code) {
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
    if (IsPairFirstSlot(d)) {
        KzBlock* first = nullptr;
        KzBlock* second = nullptr;
        BuildPair(*factory, code, d, &first, &second);
        // A code that builds no first block leaves the effect slot as it was.
        InstallBlockOnRequest(first, d, code, d);
        InstallPartner(second, d + 1, KZ_EFFECT_MIXER_ARGUMENT, d + 1);
        return KZ_ENGINE_OK;
    }
    if (IsSinglePosition(d)) {
        InstallBlockOnRequest(KzEngineVariantT5::BuildSingle(*factory, code), d, code, d);
        return KZ_ENGINE_OK;
    }
    if (const std::uint32_t range = RangeOf(d); range != 0) {
        InstallBlockOnRequest(KzEngineVariantT5::BuildSingle(*factory, code), d, code, range);
        return KZ_ENGINE_OK;
    }
    return KZ_ENGINE_OK;  // fixed slots and partner positions are not built
}

std::uint32_t KzEngineVariantT9::Clear(std::uint32_t d) {
    if (d == kFanOutSlot || d == kStageCopySlot || d == 134 || d == 135) {
        return KZ_ENGINE_OK;
    }
    const Channel c = ChannelOf(d);
    if (d == kDynamicsSlot[c]) {
        ClearSlot(d);
        ClearSlot(kDynamicsPartner[c]);
    } else if (IsPairFirstSlot(d)) {
        ClearSlot(d);
        ClearSlot(d + 1);
    } else if (FindRange(d) != nullptr) {
        ClearRange(d);
    } else {
        ClearSlot(d);  // nothing at 181 or more
    }
    return KZ_ENGINE_OK;
}

std::uint32_t KzEngineVariantT9::Enable(std::uint32_t d, bool on) {
    if (d >= kSlotCount) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    if (const std::uint32_t range = RangeOf(d); range != 0) {
        return EnableRange(on, range);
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
    const std::uint32_t partner = EnablePartner(d);
    if (on) {
        // Switched on, a position starts from clean state, and its partner with it.
        entry.block->Reset();
        if (partner != 0) {
            ResetBlock(partner);
        }
    }
    SwitchBlock(entry, on);
    if (partner != 0) {
        slots[partner].enabled = on ? 1 : 0;
    }
    return KZ_ENGINE_OK;
}

// ---- Ranges ----

void KzEngineVariantT9::ClearRange(std::uint32_t first) {
    const Range* const range = FindRange(first);
    if (range == nullptr) {
        return;
    }
    for (std::uint32_t s = first; s < first + kRangeLength; ++s) {
        ClearSlot(s);
    }
    if (slots != nullptr) {
        slots[range->levelSlot].enabled = 0;
    }
}

std::uint32_t KzEngineVariantT9::EnableRange(bool on, std::uint32_t first) {
    const Range* const range = FindRange(first);
    if (range == nullptr) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    if (slots == nullptr) {
        return KZ_ENGINE_ERR_NO_VARIANT;
    }
    const std::uint8_t flag = on ? 1 : 0;
    for (std::uint32_t s = first; s < first + kRangeLength; ++s) {
        if (slots[s].block == nullptr) {
            continue;  // empty range slots keep their flags
        }
        if (on) {
            slots[s].block->Reset();
        }
        slots[s].enabled = flag;
    }
    if (on) {
        ResetBlock(range->levelSlot);
    }
    slots[range->levelSlot].enabled = flag;
    return KZ_ENGINE_OK;
}

KzEngineVariant* KzCreateEngineVariantT9(KzEngineBusSet* buses, const KzEngineContext* host) {
    return new (std::nothrow) KzEngineVariantT9(buses, host);
}

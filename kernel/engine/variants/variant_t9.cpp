#include "kernel/engine/variants/variant_t9.h"

#include <new>

#include "kernel/engine/engine_ids.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/variants/effect_builder.h"
#include "kernel/engine/variants/effect_codes.h"
#include "kernel/engine/variants/variant_creators.h"
#include "kernel/engine/variants/variant_t11.h"
#include "kernel/engine/variants/variant_t5.h"

namespace {

// Block type of the channels' linear gains.
constexpr std::uint32_t kTypeLinearGain = 0x225;

// Gain block parameters the fixed gains set: 1 gain in dB, 3 level.
constexpr KzParamId kT9GainDbParam = 1;
constexpr KzParamId kT9GainLevelParam = 3;

// The fan-out also feeds the stage pairs 10/11 and 30/31.
constexpr KzTwoChannelVariant::FixedGraph kT9Graph{
    .fanOutSlot = KzEngineVariantT9::kFanOutSlot,
    .stageCopySlot = KzEngineVariantT9::kStageCopySlot,
    .faderSlot = KzEngineVariantT9::kFaderSlot,
    .fanOutInputs = {KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_RIGHT, KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_RIGHT,
                     KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_RIGHT, KZ_BUS_INPUT_RIGHT},
    .fanOutOutputs = {KZ_BUS_VARIANT_OUT_LEFT, KZ_BUS_VARIANT_OUT_RIGHT, KZ_BUS_STAGE2_LEFT,
                      KZ_BUS_STAGE2_RIGHT, KZ_BUS_STAGE0_LEFT, KZ_BUS_STAGE0_RIGHT,
                      KZ_BUS_STAGE1_LEFT, KZ_BUS_STAGE1_RIGHT},
    .dynamicsSlot = {4, 69},
    .dynamicsPartner = {66, 131},
    .delaySlot = {176, 178},  // delay; the crossfade follows
};

// The one range whose level message also reaches the link set.
constexpr std::uint32_t kLinkedLevelRange = 27;

// Single positions (builder S).
bool IsT9SinglePosition(std::uint32_t d) {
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

}  // namespace

KzEngineVariantT9::KzEngineVariantT9(KzEngineBusSet* buses, const KzEngineContext* host)
    : KzTwoChannelVariant(buses, host, kT9Graph) {}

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
    const Range* const range = RangeHolding(kRanges, 4, d);
    return range != nullptr ? range->first : 0;
}

std::uint32_t KzEngineVariantT9::SectionBase(std::uint32_t section) {
    static constexpr std::uint32_t kSections[] = {0,   4, 0,   6,   8,   0,   27, 136, 138, 140,
                                                  180, 0, 146, 144, 142, 148, 45, 45,  46};
    return section < sizeof(kSections) / sizeof(kSections[0]) ? kSections[section] : 0;
}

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
    KzHandOverPair(effect, next, first, second);
}

// ---- Pairs ----

std::uint32_t KzEngineVariantT9::PairPartner(std::uint32_t d) const {
    // Channel A's positions 3 to 67 lie 65 slots before B's, the second ten pairs 20 before,
    // the delay sections 2 before; the wet/dry folds are 134 and 135.
    if (d >= 3 && d <= 67) {
        return d + 65;
    }
    if (d >= 136 && d <= 155) {
        return d + 20;
    }
    if (d == 134 || d == 176 || d == 177) {
        return d == 134 ? 135 : d + 2;
    }
    return 0;
}

// ---- Init ----

void KzEngineVariantT9::Init() {
    if (!InitCommandVariant()) {
        return;
    }
    static constexpr std::uint32_t kMono[KZ_BLOCK_BUSES] = {KZ_BUS_CHANNEL_SOURCE};

    SelectChannel(kChannelA);
    AddFixed(1, KZ_BLOCK_TYPE_TUNER, kMono, kMono, false);
    AddFixed(3, kTypeLinearGain, kMono, kMono, true);
    AddSplitter(5);
    AddChannelGain(26, kT9GainDbParam, 2.0f);
    AddChannelGain(44, kT9GainDbParam, 24.0f);
    AddChannelGain(47, kT9GainLevelParam, 1.0f);
    AddChannelGain(67, kT9GainLevelParam, 1.0f);
    AddWetDryFold(134);
    AddDelaySection(kChannelA);

    SelectChannel(kChannelB);
    AddFixed(68, kTypeLinearGain, kMono, kMono, true);
    AddSplitter(70);
    AddWetDryFold(135);
    AddChannelGain(91, kT9GainDbParam, 2.0f);
    AddChannelGain(109, kT9GainDbParam, 24.0f);
    AddChannelGain(112, kT9GainLevelParam, 1.0f);
    AddChannelGain(132, kT9GainLevelParam, 1.0f);
    AddDelaySection(kChannelB);

    AddStageCopyFanOutAndFader();
}

// ---- Messages ----

std::uint32_t KzEngineVariantT9::DispatchClassMessage(std::uint32_t word, std::uint32_t value) {
    return DispatchRangeLevel(word, value, kRanges, 4, kLinkedLevelRange);
}

// ---- Commands ----

std::uint32_t KzEngineVariantT9::Build(std::uint32_t d, std::uint32_t code) {
    if (factory == nullptr || d >= kSlotCount) {
        return KZ_ENGINE_OK;
    }
    SelectChannel(ChannelOf(d));
    if (DynamicsPartner(d) != 0) {
        return BuildDynamics(d, code);
    }
    if (IsPairFirstSlot(d)) {
        BuildPairPosition(d, code, BuildPair);
        return KZ_ENGINE_OK;
    }
    if (IsT9SinglePosition(d)) {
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
    if (const Range* const range = RangeStartingAt(kRanges, 4, d)) {
        ClearRange(*range);
    } else {
        ClearPosition(d, IsPairFirstSlot(d) ? d + 1 : DynamicsPartner(d));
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
    return EnableSlot(d, on, IsPairFirstSlot(d) ? d + 1 : FramePartner(d));
}

std::uint32_t KzEngineVariantT9::EnableRange(bool on, std::uint32_t first) {
    const Range* const range = RangeStartingAt(kRanges, 4, first);
    if (range == nullptr) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    if (slots == nullptr) {
        return KZ_ENGINE_ERR_NO_VARIANT;
    }
    SwitchRange(*range, on, true);
    return KZ_ENGINE_OK;
}

KzEngineVariant* KzCreateEngineVariantT9(KzEngineBusSet* buses, const KzEngineContext* host) {
    return new (std::nothrow) KzEngineVariantT9(buses, host);
}

// The effect builders of the single-channel variant. Both work on the mono bus 3 and the pair
// 10/11 directly; what names channel ids (43, 44/45, the templates) is built on channel A's
// routing, which the variant selects first:
//   builder S3 (BuildSingle): one block in place on bus 3, or the chain of template 0x227;
//   builder P3 (BuildPair):   an effect on (3, 10, 11) and the mixer that folds its wet pair
//                             12/13 into 10/11 and bus 3.
// Unlike the two-channel builders, neither builds a code outside its table.
#include "kernel/engine/engine_ids.h"
#include "kernel/engine/factory/block_chain.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/templates/block_graph_templates.h"
#include "kernel/engine/variants/effect_builder.h"
#include "kernel/engine/variants/effect_codes.h"
#include "kernel/engine/variants/variant_t3.h"

namespace {

constexpr std::uint32_t kTypeStateVariableFilter = 0x20f;
// Code 0x2010000 names type 0x10005, which no block has: it is in the table and builds nothing.
constexpr std::uint32_t kCodeMissingType = 0x2010000;
constexpr std::uint32_t kMissingType = 0x10005;

constexpr KzBusList kMono{{KZ_BUS_INPUT_LEFT}};
// S3': the mono source and the dry pair.
constexpr KzBusList kSource{{KZ_BUS_INPUT_LEFT, KZ_BUS_STAGE0_LEFT, KZ_BUS_STAGE0_RIGHT}};
constexpr KzBusList kWetPair{{KZ_BUS_A_WET_LEFT, KZ_BUS_A_WET_RIGHT}};
// Mixer M3: dry pair, wet pair and source in; dry pair and source out.
constexpr KzBusList kMixerIn{{KZ_BUS_STAGE0_LEFT, KZ_BUS_STAGE0_RIGHT, KZ_BUS_A_WET_LEFT,
                              KZ_BUS_A_WET_RIGHT, KZ_BUS_INPUT_LEFT}};
constexpr KzBusList kMixerOut{{KZ_BUS_STAGE0_LEFT, KZ_BUS_STAGE0_RIGHT, KZ_BUS_INPUT_LEFT}};

KzBlock* BuildTemplate(KzBlockFactory& factory, std::uint32_t code) {
    const KzBlockGraphTemplate* graph = KzFindBlockGraphTemplate(code);
    return graph != nullptr ? KzBuildBlockGraphTemplate(factory, *graph) : nullptr;
}

// What follows an effect in builder P3.
enum class Mixer : std::uint8_t {
    kNone,
    kCrossfade,         // M3 of 0x211
    kCrossfadeSumming,  // M3 of 0x10013, sum routing on where the position asks for it
};

// One row of builder P3. A block type of 0 builds the code's template.
struct PairRow {
    std::uint32_t code;
    std::uint32_t blockType;
    const KzBusList* outputs;
    Mixer mixer;
};

constexpr std::uint32_t kTemplate = 0;

const PairRow kPairRows[] = {
    {KZ_EFFECT_PREAMP, KZ_BLOCK_TYPE_PREAMP, &KZ_BUSES_PREAMP_OUT, Mixer::kNone},
    {KZ_EFFECT_TEMPLATE_206, kTemplate, nullptr, Mixer::kCrossfade},
    {KZ_EFFECT_TEMPLATE_20C, kTemplate, nullptr, Mixer::kCrossfade},
    {KZ_EFFECT_AUTO_PAN, KZ_EFFECT_AUTO_PAN, &kWetPair, Mixer::kCrossfadeSumming},
    {KZ_EFFECT_FILTERED_MOD_DELAY, KZ_EFFECT_FILTERED_MOD_DELAY, &kWetPair,
     Mixer::kCrossfadeSumming},
    {KZ_EFFECT_SHAPED_OSCILLATOR, KZ_EFFECT_SHAPED_OSCILLATOR, &kWetPair, Mixer::kCrossfadeSumming},
    {KZ_EFFECT_STEREO_MOD_DELAY, KZ_EFFECT_STEREO_MOD_DELAY, &kWetPair, Mixer::kCrossfadeSumming},
    {KZ_EFFECT_TEMPLATE_213, kTemplate, nullptr, Mixer::kCrossfadeSumming},
    {KZ_EFFECT_TEMPLATE_219, kTemplate, nullptr, Mixer::kCrossfadeSumming},
    {KZ_EFFECT_MULTI_VOICE_MOD_DELAY, KZ_EFFECT_MULTI_VOICE_MOD_DELAY, &KZ_BUSES_W7,
     Mixer::kCrossfade},
    {KZ_EFFECT_STEREO_REVERB, KZ_EFFECT_STEREO_REVERB, &KZ_BUSES_W7, Mixer::kCrossfade},
    {KZ_EFFECT_TEMPLATE_21B, kTemplate, nullptr, Mixer::kCrossfade},
    {KZ_EFFECT_TEMPLATE_21C, kTemplate, nullptr, Mixer::kNone},
    {KZ_EFFECT_TEMPLATE_21E, kTemplate, nullptr, Mixer::kNone},
    {KZ_EFFECT_FIVE_BAND_EQ, KZ_EFFECT_FIVE_BAND_EQ, &kMono, Mixer::kNone},
    {0x241, 0x241, &kMono, Mixer::kNone},  // KzLookaheadDuckerBlock
    {0x243, 0x243, &kMono, Mixer::kNone},  // KzSidechainCompressorBlock
    {KZ_EFFECT_TEMPLATE_22D, kTemplate, nullptr, Mixer::kCrossfade},
    {KZ_EFFECT_SMOOTH_DELAY, KZ_EFFECT_SMOOTH_DELAY, &kWetPair, Mixer::kCrossfade},
    {KZ_EFFECT_SMOOTH_DELAY_VARIANT, KZ_EFFECT_SMOOTH_DELAY_VARIANT, &kWetPair, Mixer::kCrossfade},
};

const PairRow* FindPairRow(std::uint32_t code) {
    for (const PairRow& row : kPairRows) {
        if (row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

KzBlock* BuildMixer(KzBlockFactory& factory, Mixer mixer, bool sumRouting) {
    if (mixer == Mixer::kNone) {
        return nullptr;
    }
    const bool summing = mixer == Mixer::kCrossfadeSumming;
    KzBlock* const block = KzCreateEffectBlock(
        factory, summing ? KZ_BLOCK_TYPE_CROSSFADE_MIXER_VARIANT : KZ_BLOCK_TYPE_CROSSFADE_MIXER,
        kMixerIn, kMixerOut);
    if (block != nullptr && summing && sumRouting) {
        constexpr std::uint32_t kSumRoutingParam = 3;
        const std::uint32_t on = 1;  // an integer switch
        block->SetParam(kSumRoutingParam, &on);
    }
    return block;
}

}  // namespace

KzBlock* KzEngineVariantT3::BuildSingle(KzBlockFactory& factory, std::uint32_t code, bool* known) {
    *known = true;
    switch (code) {
        case KZ_EFFECT_KEYED_COMPRESSOR:
        case KZ_EFFECT_FIVE_BAND_EQ:
            return KzCreateEffectBlock(factory, code, kMono, kMono);
        case KZ_EFFECT_TEMPLATE_227:
            return BuildTemplate(factory, code);
        case KZ_EFFECT_TRIPLE_SVF_ALT:
            return KzCreateEffectBlock(factory, kTypeStateVariableFilter, kMono, kMono);
        case KZ_EFFECT_TRIPLE_GAIN_ALT:
            return KzCreateEffectBlock(factory, KZ_BLOCK_TYPE_GAIN, kMono, kMono);
        case kCodeMissingType:
            return KzCreateEffectBlock(factory, kMissingType, kMono, kMono);
        default:
            *known = false;
            return nullptr;
    }
}

KzBlock* KzEngineVariantT3::BuildSpecial(KzBlockFactory& factory, std::uint32_t code, bool* known) {
    *known = code == KZ_BLOCK_TYPE_GAIN || code == KZ_EFFECT_TEMPLATE_1000D;
    if (code == KZ_BLOCK_TYPE_GAIN) {
        return KzCreateEffectBlock(factory, KZ_BLOCK_TYPE_GAIN, kMono, kMono);
    }
    return code == KZ_EFFECT_TEMPLATE_1000D ? BuildTemplate(factory, code) : nullptr;
}

bool KzEngineVariantT3::BuildPair(KzBlockFactory& factory, std::uint32_t code, bool sumRouting,
                                  KzBlock** first, KzBlock** second) {
    const PairRow* const row = FindPairRow(code);
    KzBlock* effect = nullptr;
    KzBlock* mixer = nullptr;
    if (row != nullptr) {
        effect = row->blockType == kTemplate
                     ? BuildTemplate(factory, code)
                     : KzCreateEffectBlock(factory, row->blockType, kSource, *row->outputs);
        // No mixer is made for an effect that was not built.
        if (effect != nullptr && second != nullptr) {
            mixer = BuildMixer(factory, row->mixer, sumRouting);
        }
    }
    *first = effect;
    if (second != nullptr) {
        *second = mixer;
    }
    return row != nullptr;
}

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

constexpr KzBusList kT3Mono{{KZ_BUS_INPUT_LEFT}};
// S3': the mono source and the dry pair.
constexpr KzBusList kSource{{KZ_BUS_INPUT_LEFT, KZ_BUS_STAGE0_LEFT, KZ_BUS_STAGE0_RIGHT}};
constexpr KzBusList kWetPair{{KZ_BUS_A_WET_LEFT, KZ_BUS_A_WET_RIGHT}};
// Mixer M3: dry pair, wet pair and source in; dry pair and source out.
constexpr KzBusList kMixerIn{{KZ_BUS_STAGE0_LEFT, KZ_BUS_STAGE0_RIGHT, KZ_BUS_A_WET_LEFT,
                              KZ_BUS_A_WET_RIGHT, KZ_BUS_INPUT_LEFT}};
constexpr KzBusList kMixerOut{{KZ_BUS_STAGE0_LEFT, KZ_BUS_STAGE0_RIGHT, KZ_BUS_INPUT_LEFT}};

KzBlock* BuildT3Template(KzBlockFactory& factory, std::uint32_t code) {
    const KzBlockGraphTemplate* graph = KzFindBlockGraphTemplate(code);
    return graph != nullptr ? KzBuildBlockGraphTemplate(factory, *graph) : nullptr;
}

// What follows an effect in builder P3.
enum class T3Mixer : std::uint8_t {
    kNone,
    kCrossfade,         // M3 of 0x211
    kCrossfadeSumming,  // M3 of 0x10013, sum routing on where the position asks for it
};

// One row of builder P3. A block type of 0 builds the code's template.
struct T3PairRow {
    std::uint32_t code;
    std::uint32_t blockType;
    const KzBusList* outputs;
    T3Mixer mixer;
};

constexpr std::uint32_t kT3Template = 0;

const T3PairRow kT3PairRows[] = {
    {KZ_EFFECT_PREAMP, KZ_BLOCK_TYPE_PREAMP, &KZ_BUSES_PREAMP_OUT, T3Mixer::kNone},
    {KZ_EFFECT_TEMPLATE_206, kT3Template, nullptr, T3Mixer::kCrossfade},
    {KZ_EFFECT_TEMPLATE_20C, kT3Template, nullptr, T3Mixer::kCrossfade},
    {KZ_EFFECT_AUTO_PAN, KZ_EFFECT_AUTO_PAN, &kWetPair, T3Mixer::kCrossfadeSumming},
    {KZ_EFFECT_FILTERED_MOD_DELAY, KZ_EFFECT_FILTERED_MOD_DELAY, &kWetPair,
     T3Mixer::kCrossfadeSumming},
    {KZ_EFFECT_SHAPED_OSCILLATOR, KZ_EFFECT_SHAPED_OSCILLATOR, &kWetPair,
     T3Mixer::kCrossfadeSumming},
    {KZ_EFFECT_STEREO_MOD_DELAY, KZ_EFFECT_STEREO_MOD_DELAY, &kWetPair, T3Mixer::kCrossfadeSumming},
    {KZ_EFFECT_TEMPLATE_213, kT3Template, nullptr, T3Mixer::kCrossfadeSumming},
    {KZ_EFFECT_TEMPLATE_219, kT3Template, nullptr, T3Mixer::kCrossfadeSumming},
    {KZ_EFFECT_MULTI_VOICE_MOD_DELAY, KZ_EFFECT_MULTI_VOICE_MOD_DELAY, &KZ_BUSES_W7,
     T3Mixer::kCrossfade},
    {KZ_EFFECT_STEREO_REVERB, KZ_EFFECT_STEREO_REVERB, &KZ_BUSES_W7, T3Mixer::kCrossfade},
    {KZ_EFFECT_TEMPLATE_21B, kT3Template, nullptr, T3Mixer::kCrossfade},
    {KZ_EFFECT_TEMPLATE_21C, kT3Template, nullptr, T3Mixer::kNone},
    {KZ_EFFECT_TEMPLATE_21E, kT3Template, nullptr, T3Mixer::kNone},
    {KZ_EFFECT_FIVE_BAND_EQ, KZ_EFFECT_FIVE_BAND_EQ, &kT3Mono, T3Mixer::kNone},
    {0x241, 0x241, &kT3Mono, T3Mixer::kNone},  // KzLookaheadDuckerBlock
    {0x243, 0x243, &kT3Mono, T3Mixer::kNone},  // KzSidechainCompressorBlock
    {KZ_EFFECT_TEMPLATE_22D, kT3Template, nullptr, T3Mixer::kCrossfade},
    {KZ_EFFECT_SMOOTH_DELAY, KZ_EFFECT_SMOOTH_DELAY, &kWetPair, T3Mixer::kCrossfade},
    {KZ_EFFECT_SMOOTH_DELAY_VARIANT, KZ_EFFECT_SMOOTH_DELAY_VARIANT, &kWetPair,
     T3Mixer::kCrossfade},
};

const T3PairRow* FindT3PairRow(std::uint32_t code) {
    for (const T3PairRow& row : kT3PairRows) {
        if (row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

KzBlock* BuildT3Mixer(KzBlockFactory& factory, T3Mixer mixer, bool sumRouting) {
    if (mixer == T3Mixer::kNone) {
        return nullptr;
    }
    const bool summing = mixer == T3Mixer::kCrossfadeSumming;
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
            return KzCreateEffectBlock(factory, code, kT3Mono, kT3Mono);
        case KZ_EFFECT_TEMPLATE_227:
            return BuildT3Template(factory, code);
        case KZ_EFFECT_TRIPLE_SVF_ALT:
            return KzCreateEffectBlock(factory, kTypeStateVariableFilter, kT3Mono, kT3Mono);
        case KZ_EFFECT_TRIPLE_GAIN_ALT:
            return KzCreateEffectBlock(factory, KZ_BLOCK_TYPE_GAIN, kT3Mono, kT3Mono);
        case kCodeMissingType:
            return KzCreateEffectBlock(factory, kMissingType, kT3Mono, kT3Mono);
        default:
            *known = false;
            return nullptr;
    }
}

KzBlock* KzEngineVariantT3::BuildSpecial(KzBlockFactory& factory, std::uint32_t code, bool* known) {
    *known = code == KZ_BLOCK_TYPE_GAIN || code == KZ_EFFECT_TEMPLATE_1000D;
    if (code == KZ_BLOCK_TYPE_GAIN) {
        return KzCreateEffectBlock(factory, KZ_BLOCK_TYPE_GAIN, kT3Mono, kT3Mono);
    }
    return code == KZ_EFFECT_TEMPLATE_1000D ? BuildT3Template(factory, code) : nullptr;
}

bool KzEngineVariantT3::BuildPair(KzBlockFactory& factory, std::uint32_t code, bool sumRouting,
                                  KzBlock** first, KzBlock** second) {
    const T3PairRow* const row = FindT3PairRow(code);
    KzBlock* effect = nullptr;
    KzBlock* mixer = nullptr;
    if (row != nullptr) {
        effect = row->blockType == kT3Template
                     ? BuildT3Template(factory, code)
                     : KzCreateEffectBlock(factory, row->blockType, kSource, *row->outputs);
        // No mixer is made for an effect that was not built.
        if (effect != nullptr && second != nullptr) {
            mixer = BuildT3Mixer(factory, row->mixer, sumRouting);
        }
    }
    *first = effect;
    if (second != nullptr) {
        *second = mixer;
    }
    return row != nullptr;
}

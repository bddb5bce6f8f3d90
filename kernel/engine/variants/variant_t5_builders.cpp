// The two effect builders of the type-5 variant. Both build on the routing that the bus set
// names now (the variant selects the channel first):
//   builder S (BuildSingle): one block on the mono bus, or a template chain;
//   builder P (BuildPair):   an effect and the mixer that folds its wet pair 44/45 into the dry
//                            pair 40/41 and the mono bus.
#include "kernel/engine/engine_ids.h"
#include "kernel/engine/factory/block_chain.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/templates/block_graph_templates.h"
#include "kernel/engine/variants/effect_builder.h"
#include "kernel/engine/variants/effect_codes.h"
#include "kernel/engine/variants/variant_t5.h"

namespace {

// Builder S's bus lists: the mono source in, the mono result out (plus bus 4 for the types
// that write a second signal).
constexpr KzBusList kSingleIn{{KZ_BUS_CHANNEL_SOURCE}};
constexpr KzBusList kSingleOut{{KZ_BUS_CHANNEL_RESULT}};
constexpr KzBusList kSingleOutWithAux{{KZ_BUS_CHANNEL_RESULT, KZ_BUS_WORK4}};

// KzSidechainCompressorVariantBlock: one of the four types that builder S puts on 39 -> 43 only.
constexpr std::uint32_t kTypeSidechainCompressorVariant = 0x1001d;

// Codes that builder S builds as a chain of their template.
bool IsSingleTemplate(std::uint32_t code) {
    switch (code) {
        case KZ_EFFECT_TEMPLATE_227:
        case KZ_EFFECT_TEMPLATE_24C:
        case KZ_EFFECT_TEMPLATE_1000D:  // sectioned: the template says so
        case KZ_EFFECT_TEMPLATE_1001E:
        case KZ_EFFECT_TEMPLATE_1001F:
            return true;
        default:
            return false;
    }
}

KzBlock* BuildTemplate(KzBlockFactory& factory, std::uint32_t code) {
    const KzBlockGraphTemplate* graph = KzFindBlockGraphTemplate(code);
    return graph != nullptr ? KzBuildBlockGraphTemplate(factory, *graph) : nullptr;
}

// What follows an effect in builder P.
enum class Mixer : std::uint8_t {
    kNone,
    kX5Crossfade,         // X5 of 0x211
    kX5CrossfadeVariant,  // X5 of 0x10013
};

// One row of builder P. A block type of 0 builds the code's template. `sumRouting` marks a
// mixer whose sum routing is switched on (positions below 54 only).
struct PairRow {
    std::uint32_t code;
    std::uint32_t blockType;
    const KzBusList* outputs;
    Mixer mixer;
    bool sumRouting;
};

constexpr std::uint32_t kTemplate = 0;

// Codes with their own layout; every other code builds the block of that type on S with
// output 43 and no mixer. Composite-modulation codes depend on the position (below).
const PairRow kPairRows[] = {
    {KZ_EFFECT_PREAMP, KZ_BLOCK_TYPE_PREAMP, &KZ_BUSES_PREAMP_OUT, Mixer::kNone, false},
    {KZ_EFFECT_TEMPLATE_206, kTemplate, nullptr, Mixer::kX5Crossfade, false},
    {KZ_EFFECT_TEMPLATE_20C, kTemplate, nullptr, Mixer::kX5Crossfade, false},
    {KZ_EFFECT_AUTO_PAN, KZ_EFFECT_AUTO_PAN, &KZ_BUSES_WET_PAIR, Mixer::kX5CrossfadeVariant, true},
    {KZ_EFFECT_FILTERED_MOD_DELAY, KZ_EFFECT_FILTERED_MOD_DELAY, &KZ_BUSES_WET_PAIR,
     Mixer::kX5CrossfadeVariant, true},
    {KZ_EFFECT_SHAPED_OSCILLATOR, KZ_EFFECT_SHAPED_OSCILLATOR, &KZ_BUSES_WET_PAIR,
     Mixer::kX5CrossfadeVariant, true},
    {KZ_EFFECT_STEREO_MOD_DELAY, KZ_EFFECT_STEREO_MOD_DELAY, &KZ_BUSES_WET_PAIR,
     Mixer::kX5CrossfadeVariant, true},
    {KZ_EFFECT_TEMPLATE_213, kTemplate, nullptr, Mixer::kX5CrossfadeVariant, true},
    {KZ_EFFECT_TEMPLATE_219, kTemplate, nullptr, Mixer::kX5CrossfadeVariant, true},
    {KZ_EFFECT_MULTI_VOICE_MOD_DELAY, KZ_EFFECT_MULTI_VOICE_MOD_DELAY, &KZ_BUSES_W7,
     Mixer::kX5Crossfade, false},
    {KZ_EFFECT_STEREO_REVERB, KZ_EFFECT_STEREO_REVERB, &KZ_BUSES_W7, Mixer::kX5Crossfade, false},
    {KZ_EFFECT_TEMPLATE_21B, kTemplate, nullptr, Mixer::kX5Crossfade, false},
    {KZ_EFFECT_TEMPLATE_21C, kTemplate, nullptr, Mixer::kNone, false},
    {KZ_EFFECT_TEMPLATE_21E, kTemplate, nullptr, Mixer::kNone, false},
    {KZ_EFFECT_TEMPLATE_22D, kTemplate, nullptr, Mixer::kX5Crossfade, false},
    {KZ_EFFECT_SMOOTH_DELAY, KZ_EFFECT_SMOOTH_DELAY, &KZ_BUSES_WET_PAIR, Mixer::kX5Crossfade,
     false},
    {KZ_EFFECT_SMOOTH_DELAY_VARIANT, KZ_EFFECT_SMOOTH_DELAY_VARIANT, &KZ_BUSES_WET_PAIR,
     Mixer::kX5Crossfade, false},
    {KZ_EFFECT_TEMPLATE_24C, kTemplate, nullptr, Mixer::kNone, false},
    {KZ_EFFECT_TEMPLATE_1001E, kTemplate, nullptr, Mixer::kNone, false},
    {KZ_EFFECT_TEMPLATE_1001F, kTemplate, nullptr, Mixer::kNone, false},
};

const PairRow* FindPairRow(std::uint32_t code) {
    for (const PairRow& row : kPairRows) {
        if (row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

bool IsCompositeModulationCode(std::uint32_t code) {
    return code == KZ_EFFECT_COMPOSITE_MODULATION || code == KZ_EFFECT_COMPOSITE_MOD_10010 ||
           code == KZ_EFFECT_COMPOSITE_MOD_10012 || code == KZ_EFFECT_COMPOSITE_MOD_246;
}

// The composite modulation block is built at the first and second pair of each group only,
// each with its own mixer; elsewhere these codes build nothing.
PairRow CompositeModulationRow(std::uint32_t code, std::uint32_t d) {
    switch (d) {
        case 9:
        case 45:
        case 92:
        case 101:
            return {code, KZ_BLOCK_TYPE_COMPOSITE_MODULATION, &KZ_BUSES_W7,
                    Mixer::kX5CrossfadeVariant, true};
        case 12:
        case 48:
        case 95:
        case 104:
            return {code, KZ_BLOCK_TYPE_COMPOSITE_MODULATION, &KZ_BUSES_W7, Mixer::kX5Crossfade,
                    true};
        default:
            return {code, kTemplate, nullptr, Mixer::kNone, false};
    }
}

// Sum routing of the mixers is switched on below this position only.
constexpr std::uint32_t kSumRoutingLimit = 54;

KzBlock* BuildMixer(KzBlockFactory& factory, Mixer mixer, bool sumRouting) {
    KzBlock* block = nullptr;
    switch (mixer) {
        case Mixer::kX5Crossfade:
            block = KzCreateMixerX5(factory, KZ_BLOCK_TYPE_CROSSFADE_MIXER);
            break;
        case Mixer::kX5CrossfadeVariant:
            block = KzCreateMixerX5(factory, KZ_BLOCK_TYPE_CROSSFADE_MIXER_VARIANT);
            break;
        case Mixer::kNone:
        default:
            return nullptr;
    }
    if (block != nullptr && sumRouting) {
        constexpr std::uint32_t kSumRoutingParam = 3;
        const std::uint32_t on = 1;  // an integer switch
        block->SetParam(kSumRoutingParam, &on);
    }
    return block;
}

}  // namespace

KzBlock* KzEngineVariantT5::BuildSingle(KzBlockFactory& factory, std::uint32_t code) {
    if (IsSingleTemplate(code)) {
        return BuildTemplate(factory, code);
    }
    switch (code) {
        case KZ_BLOCK_TYPE_GAIN:
        case KZ_EFFECT_KEYED_COMPRESSOR:
        case KZ_EFFECT_FIVE_BAND_EQ:
        case kTypeSidechainCompressorVariant:
            return KzCreateEffectBlock(factory, code, kSingleIn, kSingleOut);
        default:
            // Any other code: the block of that type, if it is one.
            return KzCreateEffectBlock(factory, code, kSingleIn, kSingleOutWithAux);
    }
}

void KzEngineVariantT5::BuildPair(KzBlockFactory& factory, std::uint32_t code, std::uint32_t d,
                                  KzBlock** first, KzBlock** second) {
    KzBlock* effect = nullptr;
    KzBlock* mixer = nullptr;
    if (IsCompositeModulationCode(code)) {
        const PairRow row = CompositeModulationRow(code, d);
        if (row.blockType != kTemplate) {
            effect = KzCreateEffectBlock(factory, row.blockType, KZ_BUSES_S, *row.outputs);
            mixer = BuildMixer(factory, row.mixer, row.sumRouting && d < kSumRoutingLimit);
        }
    } else if (const PairRow* row = FindPairRow(code)) {
        effect = row->blockType == kTemplate
                     ? BuildTemplate(factory, code)
                     : KzCreateEffectBlock(factory, row->blockType, KZ_BUSES_S, *row->outputs);
        mixer = BuildMixer(factory, row->mixer, row->sumRouting && d < kSumRoutingLimit);
    } else {
        // Any other code: the block of that type, if it is one, on the mono result.
        effect = KzCreateEffectBlock(factory, code, KZ_BUSES_S, KZ_BUSES_MONO_RESULT);
    }
    KzHandOverPair(effect, mixer, first, second);
}

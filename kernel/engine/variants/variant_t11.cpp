/*
 * Builds the routing variant of type 11 directly on KzEngineVariant with its own command decoding,
 * and provides BuildEffect, the effect-code table that type 10 also uses. Init binds the channel
 * mix, fan-out, right copy and stage copy under channel A's routing. Command16 turns class-1
 * messages into Build, Clear, run and Enable. Build selects the target position's channel, then
 * installs the effect at the position and its second block at the next slot. The active word is
 * published as a switch that IsActive reads, and Process either runs the full graph or only the
 * copies.
 */
#include "kernel/engine/variants/variant_t11.h"

#include <initializer_list>
#include <new>

#include "kernel/engine/engine_ids.h"
#include "kernel/engine/factory/block_chain.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/templates/block_graph_templates.h"
#include "kernel/engine/variants/effect_builder.h"
#include "kernel/engine/variants/effect_codes.h"
#include "kernel/engine/variants/variant_creators.h"

namespace {

// Slot roles.
constexpr std::uint32_t kFullGraphSlot = 0;
constexpr std::uint32_t kFanOutSlot = 1;
constexpr std::uint32_t kChannelAEffect = 3;
constexpr std::uint32_t kChannelBEffect = 6;
// Copies stage 1's right bus into stage 0's right bus; it runs after the fan-out because it sits
// in a later slot.
constexpr std::uint32_t kRightCopySlot = 8;
constexpr std::uint32_t kChannelMixSlot = 9;
constexpr std::uint32_t kSecondAEffect = 11;
constexpr std::uint32_t kStageCopySlot = 13;

// Effect positions are 3, 6 and 11. Each one's mixer occupies the next slot: 4, 7 or 12.
bool IsEffectPosition(std::uint32_t d) {
    return d == kChannelAEffect || d == kChannelBEffect || d == kSecondAEffect;
}

// What follows an effect in its pair.
enum class Second : std::uint8_t { kCopyP, kMixer211, kMixer10013, kMixerX6 };

// One row of the effect table. A block type of 0 builds the template of the code.
struct EffectRow {
    std::uint32_t code;
    // Either a block type or kT11Template. In several rows it equals the effect code itself.
    std::uint32_t blockType;
    // Null only in template rows. Those rows never read the bus lists, because BuildEffect takes
    // the template branch.
    const KzBusList* inputs;
    const KzBusList* outputs;
    // Decides which block BuildSecond makes after the effect.
    Second second;
};

// Marks template rows, so no row can build a block of type 0 directly.
constexpr std::uint32_t kT11Template = 0;

// Codes with their own layout; every other code builds the block of that type on S with output
// 43, followed by the copy P.
const EffectRow kEffects[] = {
    {KZ_EFFECT_PREAMP, KZ_BLOCK_TYPE_PREAMP, &KZ_BUSES_S, &KZ_BUSES_PREAMP_OUT, Second::kCopyP},
    {KZ_EFFECT_TEMPLATE_206, kT11Template, nullptr, nullptr, Second::kMixer211},
    {KZ_EFFECT_TEMPLATE_20C, kT11Template, nullptr, nullptr, Second::kMixer211},
    {KZ_EFFECT_STATE_VARIABLE_FILTER, KZ_BLOCK_TYPE_TRIPLE_SVF, &KZ_BUSES_F, &KZ_BUSES_W3,
     Second::kMixerX6},
    {KZ_EFFECT_TRIPLE_SVF_ALT, KZ_BLOCK_TYPE_TRIPLE_SVF, &KZ_BUSES_F, &KZ_BUSES_W3,
     Second::kMixerX6},
    {KZ_EFFECT_AUTO_PAN, KZ_EFFECT_AUTO_PAN, &KZ_BUSES_S, &KZ_BUSES_W3, Second::kMixer10013},
    {KZ_EFFECT_FILTERED_MOD_DELAY, KZ_EFFECT_FILTERED_MOD_DELAY, &KZ_BUSES_S, &KZ_BUSES_W3,
     Second::kMixer10013},
    {KZ_EFFECT_SHAPED_OSCILLATOR, KZ_EFFECT_SHAPED_OSCILLATOR, &KZ_BUSES_S, &KZ_BUSES_W3,
     Second::kMixer10013},
    {KZ_EFFECT_STEREO_MOD_DELAY, KZ_EFFECT_STEREO_MOD_DELAY, &KZ_BUSES_S, &KZ_BUSES_W3,
     Second::kMixer10013},
    {KZ_EFFECT_TEMPLATE_213, kT11Template, nullptr, nullptr, Second::kMixer10013},
    {KZ_EFFECT_TEMPLATE_219, kT11Template, nullptr, nullptr, Second::kMixer10013},
    {KZ_EFFECT_MULTI_VOICE_MOD_DELAY, KZ_EFFECT_MULTI_VOICE_MOD_DELAY, &KZ_BUSES_S, &KZ_BUSES_W7,
     Second::kMixer211},
    {KZ_EFFECT_STEREO_REVERB, KZ_EFFECT_STEREO_REVERB, &KZ_BUSES_S, &KZ_BUSES_W7,
     Second::kMixer211},
    {KZ_EFFECT_COMPOSITE_MODULATION, KZ_BLOCK_TYPE_COMPOSITE_MODULATION, &KZ_BUSES_S, &KZ_BUSES_W7,
     Second::kMixer211},
    {KZ_EFFECT_COMPOSITE_MOD_246, KZ_BLOCK_TYPE_COMPOSITE_MODULATION, &KZ_BUSES_S, &KZ_BUSES_W7,
     Second::kMixer211},
    {KZ_EFFECT_COMPOSITE_MOD_10010, KZ_BLOCK_TYPE_COMPOSITE_MODULATION, &KZ_BUSES_S, &KZ_BUSES_W7,
     Second::kMixer211},
    {KZ_EFFECT_COMPOSITE_MOD_10012, KZ_BLOCK_TYPE_COMPOSITE_MODULATION, &KZ_BUSES_S, &KZ_BUSES_W7,
     Second::kMixer211},
    {KZ_EFFECT_TEMPLATE_21B, kT11Template, nullptr, nullptr, Second::kMixer211},
    {KZ_EFFECT_TEMPLATE_21C, kT11Template, nullptr, nullptr, Second::kCopyP},
    {KZ_EFFECT_TEMPLATE_21E, kT11Template, nullptr, nullptr, Second::kCopyP},
    {KZ_EFFECT_KEYED_COMPRESSOR, KZ_BLOCK_TYPE_LINKED_COMPRESSOR, &KZ_BUSES_F, &KZ_BUSES_W3,
     Second::kMixerX6},
    {KZ_EFFECT_FIVE_BAND_EQ, KZ_BLOCK_TYPE_TRIPLE_EQ, &KZ_BUSES_F, &KZ_BUSES_W3, Second::kMixerX6},
    {KZ_EFFECT_TEMPLATE_22D, kT11Template, nullptr, nullptr, Second::kMixer211},
    {KZ_EFFECT_SMOOTH_DELAY, KZ_EFFECT_SMOOTH_DELAY, &KZ_BUSES_S, &KZ_BUSES_W3, Second::kMixer211},
    {KZ_EFFECT_SMOOTH_DELAY_VARIANT, KZ_EFFECT_SMOOTH_DELAY_VARIANT, &KZ_BUSES_S, &KZ_BUSES_W3,
     Second::kMixer211},
    {KZ_EFFECT_TEMPLATE_24C, kT11Template, nullptr, nullptr, Second::kCopyP},
    {KZ_EFFECT_TRIPLE_GAIN, KZ_BLOCK_TYPE_TRIPLE_GAIN, &KZ_BUSES_F, &KZ_BUSES_W3, Second::kMixerX6},
    {KZ_EFFECT_TRIPLE_GAIN_ALT, KZ_BLOCK_TYPE_TRIPLE_GAIN, &KZ_BUSES_F, &KZ_BUSES_W3,
     Second::kMixerX6},
    {KZ_EFFECT_TEMPLATE_1001E, kT11Template, nullptr, nullptr, Second::kCopyP},
    {KZ_EFFECT_TEMPLATE_1001F, kT11Template, nullptr, nullptr, Second::kCopyP},
    {KZ_EFFECT_TEMPLATE_10027, kT11Template, nullptr, nullptr, Second::kMixer10013},
    {KZ_EFFECT_EXPANDER, KZ_BLOCK_TYPE_EXPANDER_VARIANT, &KZ_BUSES_F, &KZ_BUSES_W3,
     Second::kMixerX6},
    {KZ_EFFECT_EXPANDER_ALT, KZ_BLOCK_TYPE_EXPANDER_VARIANT, &KZ_BUSES_F, &KZ_BUSES_W3,
     Second::kMixerX6},
};

// Linear search that returns the first matching row. Codes not in the table answer null and fall
// back to building the code as a block type.
const EffectRow* FindEffect(std::uint32_t code) {
    for (const EffectRow& row : kEffects) {
        if (row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

// The default branch covers kCopyP and any value outside the enum, so a second block is always
// requested.
KzBlock* BuildSecond(KzBlockFactory& factory, Second second) {
    switch (second) {
        case Second::kMixer211:
            return KzCreateMixerX5(factory, KZ_BLOCK_TYPE_CROSSFADE_MIXER);
        case Second::kMixer10013:
            return KzCreateMixerX5(factory, KZ_BLOCK_TYPE_CROSSFADE_MIXER_VARIANT);
        case Second::kMixerX6:
            return KzCreateMixerX6(factory);
        case Second::kCopyP:
        default:
            return KzCreateCopyP(factory);
    }
}

}  // namespace

std::uint32_t KzEngineVariantT11::BuildEffect(KzBlockFactory& factory, std::uint32_t effectCode,
                                              KzBlock** first, KzBlock** second) {
    // An unknown code keeps this default and is followed by the copy P.
    KzBlock* effect = nullptr;
    Second after = Second::kCopyP;
    if (const EffectRow* row = FindEffect(effectCode)) {
        after = row->second;
        if (row->blockType == kT11Template) {
            // If no template exists for the code, the effect stays null but the second block is
            // still built.
            if (const KzBlockGraphTemplate* graph = KzFindBlockGraphTemplate(effectCode)) {
                effect = KzBuildBlockGraphTemplate(factory, *graph);
            }
        } else {
            effect = KzCreateEffectBlock(factory, row->blockType, *row->inputs, *row->outputs);
        }
    } else {
        // Any other code: the block of that type, if it is one, on the mono result.
        effect = KzCreateEffectBlock(factory, effectCode, KZ_BUSES_S, KZ_BUSES_MONO_RESULT);
    }
    // The second block is built whether or not an effect was. Each caller decides what to do with
    // a lone second block.
    KzBlock* const next = BuildSecond(factory, after);
    KzHandOverPair(effect, next, first, second);
    // Always 0; neither caller shown reads the result.
    return 0;
}

namespace {

// Pairs index by index with kT11FanOut. Stage 0 gets left and left, stage 1 gets right and right,
// and stage 2 and the variant outputs get left and right.
constexpr std::uint32_t kFanIn[KZ_BLOCK_BUSES] = {
    KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_LEFT,  KZ_BUS_INPUT_RIGHT, KZ_BUS_INPUT_RIGHT,
    KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_RIGHT, KZ_BUS_INPUT_LEFT,  KZ_BUS_INPUT_RIGHT};
constexpr std::uint32_t kT11FanOut[KZ_BLOCK_BUSES] = {
    KZ_BUS_STAGE0_LEFT, KZ_BUS_STAGE0_RIGHT, KZ_BUS_STAGE1_LEFT,      KZ_BUS_STAGE1_RIGHT,
    KZ_BUS_STAGE2_LEFT, KZ_BUS_STAGE2_RIGHT, KZ_BUS_VARIANT_OUT_LEFT, KZ_BUS_VARIANT_OUT_RIGHT};

}  // namespace

void KzEngineVariantT11::Init() {
    // Publishing inactive before the base Init means the variant reports stopped from the start,
    // even if setup then fails.
    KzPublishSwitch(active, 0u);
    KzEngineVariant::Init();
    // Any failure leaves the fixed slots empty; later commands then find no blocks or no factory.
    if (slots == nullptr || !CreateLinkSet() || !CreateFactory()) {
        return;  // an empty variant: every operation finds nothing to do
    }
    // Every fixed block binds under channel A's routing.
    buses->SelectChannelA();

    static constexpr std::uint32_t kMixIn[KZ_BLOCK_BUSES] = {KZ_BUS_CHANNEL_DRY_LEFT,
                                                             KZ_BUS_CHANNEL_DRY_RIGHT};
    static constexpr std::uint32_t kMixOut[KZ_BLOCK_BUSES] = {KZ_BUS_CHANNEL_SOURCE};
    // Mixes the dry pair into the source bus. The two -6 dB values are set only if the block was
    // created.
    AddFixed(kChannelMixSlot, KZ_BLOCK_TYPE_WET_DRY_MIX, kMixIn, kMixOut);
    if (KzBlock* mix = slots[kChannelMixSlot].block) {
        KzSetFloatParam(*mix, 1, -6.0f);
        KzSetFloatParam(*mix, 2, -6.0f);
    }

    AddFixed(kFanOutSlot, KZ_BLOCK_TYPE_PASS_THROUGH, kFanIn, kT11FanOut);

    static constexpr std::uint32_t kRightIn[KZ_BLOCK_BUSES] = {KZ_BUS_STAGE1_RIGHT};
    static constexpr std::uint32_t kRightOut[KZ_BLOCK_BUSES] = {KZ_BUS_STAGE0_RIGHT};
    // Worked trace: the fan-out leaves left on stage 0's right bus and right on stage 1's right
    // bus. This copy then gives stage 0 left and right.
    AddFixed(kRightCopySlot, KZ_BLOCK_TYPE_PASS_THROUGH, kRightIn, kRightOut);

    static constexpr std::uint32_t kStageIn[KZ_BLOCK_BUSES] = {KZ_BUS_STAGE0_LEFT,
                                                               KZ_BUS_STAGE0_RIGHT};
    static constexpr std::uint32_t kStageOut[KZ_BLOCK_BUSES] = {KZ_BUS_STAGE3_LEFT,
                                                                KZ_BUS_STAGE3_RIGHT};
    // Copies stage 0 to the last stage's buses.
    AddFixed(kStageCopySlot, KZ_BLOCK_TYPE_PASS_THROUGH, kStageIn, kStageOut);
}

void KzEngineVariantT11::ProcessSlots(std::uint32_t frames) {
    RunEnabledSlots(frames);
}

void KzEngineVariantT11::Process(const float* /*input*/, float* /*left*/, float* /*right*/,
                                 std::uint32_t frames) {
    // Graph off: the fan-out and the right copy run. The stage copy alone writes 37/38, the
    // fan-out alone the variant outputs and the other stages' buses.
    SilenceWhileEmpty(kFanOutSlot, kT11FanOut, frames);
    // Slot 13 is named so that buses 37/38 are silenced whenever it does not run.
    RunFullGraphOrCopies(frames, kFanOutSlot, kRightCopySlot, kStageCopySlot);
}

// The listed sections all answer slot 3; every other section answers 0.
std::uint32_t KzEngineVariantT11::SectionBase(std::uint32_t section) {
    switch (section) {
        case 4:
        case 7:
        case 8:
        case 9:
        case 12:
        case 13:
        case 14:
            return kChannelAEffect;
        default:
            return 0;
    }
}

std::uint32_t KzEngineVariantT11::Build(std::uint32_t d, std::uint32_t effectCode) {
    // Checked before the factory, so mixer and fixed slots answer OK without side effects.
    if (!IsEffectPosition(d)) {
        return KZ_ENGINE_OK;  // mixer positions and fixed slots are not built
    }
    if (factory == nullptr) {
        return KZ_ENGINE_OK;
    }
    // Only slot 6 uses B's routing. Slots 3 and 11 both bind to channel A's buses.
    if (d == kChannelBEffect) {
        buses->SelectChannelB();
    } else {
        buses->SelectChannelA();
    }
    KzBlock* first = nullptr;
    KzBlock* second = nullptr;
    BuildEffect(*factory, effectCode, &first, &second);
    // A block that was not built (no first block for a code that names none, no second when it
    // could not be made) leaves its slot as it was.
    InstallBlockOnRequest(first, d, effectCode, d);
    // The second block goes to the next slot under the mixer argument code, whatever the effect
    // code was.
    InstallBlockOnRequest(second, d + 1, KZ_EFFECT_MIXER_ARGUMENT, d + 1);
    return KZ_ENGINE_OK;
}

std::uint32_t KzEngineVariantT11::Clear(std::uint32_t d) {
    // The stage copy 13, the mix 9 and slot 0 can still be cleared.
    if (d == kFanOutSlot || d == kRightCopySlot) {
        return KZ_ENGINE_OK;  // the clear command leaves the two copies in place
    }
    ClearSlot(d);
    // Clearing an effect position also empties its mixer.
    if (IsEffectPosition(d)) {
        ClearSlot(d + 1);
    }
    return KZ_ENGINE_OK;
}

std::uint32_t KzEngineVariantT11::Enable(std::uint32_t d, bool on) {
    if (d >= kSlotCount || d == kFanOutSlot) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    // kSlotCount bounds the command, while slotCount bounds the table actually held.
    if (d >= slotCount) {
        return KZ_ENGINE_ERR_NO_VARIANT;  // no slot table
    }
    KzVariantSlot& entry = slots[d];
    // Only slot 0 may be switched while empty, because its flag alone turns the full graph on.
    if (entry.block == nullptr) {
        if (d == kFullGraphSlot) {
            entry.StoreEnabled(on ? 1 : 0);
            return KZ_ENGINE_OK;
        }
        return KZ_ENGINE_ERR_NO_VARIANT;
    }
    const bool pair = IsEffectPosition(d);
    // Reset happens only on an off-to-on change, so re-enabling a running slot keeps its state.
    if (on && entry.LoadEnabled() == 0) {
        // A slot switched on starts from clean state, and its mixer with it.
        entry.block->Reset();
        if (pair) {
            ResetBlock(d + 1);
        }
    }
    SwitchBlock(entry, on);
    if (pair) {
        // The mixer's flag follows the effect's even when the mixer slot is empty.
        slots[d + 1].StoreEnabled(on ? 1 : 0);
    }
    return KZ_ENGINE_OK;
}

std::uint32_t KzEngineVariantT11::Command16(const KzEngineMessage* message) {
    if (message == nullptr) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    // The target is decoded for every message, though the run command does not use it.
    const std::uint32_t d = KzMessageTarget(message->word);
    switch (KzMessageId(message->word)) {
        case kCommandBuild:
            return Build(d, message->value);
        case kCommandClear:
            return Clear(d);
        case kCommandRun:
            // A run value of 0 publishes 1 (running); any other value stops the variant.
            KzPublishSwitch(active, message->value == 0 ? 1u : 0u);
            return KZ_ENGINE_OK;
        case kCommandEnable:
            return Enable(d, message->value != 0);
        // Sub-ids 5 and 6 are known but unsupported; any other id is unknown.
        case 5:
        case 6:
            return KZ_ENGINE_ERR_UNSUPPORTED;
        default:
            return KZ_ENGINE_ERR_UNKNOWN;
    }
}

KzEngineVariant* KzCreateEngineVariantT11(KzEngineBusSet* buses, const KzEngineContext* host) {
    // Allocation failure answers null without throwing.
    return new (std::nothrow) KzEngineVariantT11(buses, host);
}

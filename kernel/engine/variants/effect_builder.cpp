/*
 * Thin wrappers over the block factory. They create blocks from the shared bus lists, preset the
 * triple mixer, hand a built pair to the caller's out-pointers, and set float parameters.
 */
#include "kernel/engine/variants/effect_builder.h"

#include "kernel/engine/factory/block_factory.h"

KzBlock* KzCreateEffectBlock(KzBlockFactory& factory, std::uint32_t type, const KzBusList& inputs,
                             const KzBusList& outputs) {
    return factory.CreateBlock(type, inputs.ids, outputs.ids, nullptr, nullptr);
}

KzBlock* KzCreateMixerX5(KzBlockFactory& factory, std::uint32_t mixerType) {
    return KzCreateEffectBlock(factory, mixerType, KZ_BUSES_MIXER_IN, KZ_BUSES_MIXER_OUT);
}

KzBlock* KzCreateMixerX6(KzBlockFactory& factory) {
    KzBlock* const mixer = KzCreateEffectBlock(factory, KZ_BLOCK_TYPE_TRIPLE_PAIR_MIX,
                                               KZ_BUSES_TRIPLE_MIXER_IN, KZ_BUSES_MIXER_OUT);
    // The parameter is set only when creation succeeded; a null mixer is returned as it is.
    if (mixer != nullptr) {
        KzSetFloatParam(*mixer, 1, 1.0f);
    }
    return mixer;
}

KzBlock* KzCreateCopyP(KzBlockFactory& factory) {
    return KzCreateEffectBlock(factory, KZ_BLOCK_TYPE_PASS_THROUGH, KZ_BUSES_COPY_IN,
                               KZ_BUSES_COPY_OUT);
}

// Each block ends up either owned by the caller or deleted here. This lets a builder make both
// blocks while the caller keeps only what it asked for, without leaking the other.
void KzHandOverPair(KzBlock* effect, KzBlock* next, KzBlock** first, KzBlock** second) {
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

std::uint32_t KzSetFloatParam(KzBlock& block, KzParamId id, float value) {
    // SetParam takes a pointer to a 32-bit word, so the float is passed as its bit pattern.
    const std::uint32_t bits = KzBitsFromFloat(value);
    return block.SetParam(id, &bits);
}

/*
 * Builds one dynamics position as two blocks connected in a loop over three buses. The expander
 * reads the source bus and writes the result and control buses. The one-pole reads result and
 * control and writes back onto the source bus. Both blocks are made by the factory and handed to
 * the variant's install-on-request: the expander goes into slot d and the one-pole into the
 * partner slot.
 */
#include "kernel/engine/variants/dynamics_pair.h"

#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/variant/engine_variant.h"
#include "kernel/engine/variants/effect_codes.h"

namespace {

constexpr std::uint32_t kTypeExpander = 0x20d;
constexpr std::uint32_t kTypeControlledOnePole = 0x10003;

}  // namespace

bool KzIsDynamicsCode(std::uint32_t code) {
    return code == KZ_EFFECT_EXPANDER || code == KZ_EFFECT_EXPANDER_ALT;
}

std::uint32_t KzInstallDynamicsPair(KzEngineVariant& variant, KzBlockFactory& factory,
                                    std::uint32_t code, std::uint32_t d, std::uint32_t partner,
                                    const KzDynamicsBuses& buses) {
    // An unknown code returns before any block is created, so neither slot is touched.
    if (!KzIsDynamicsCode(code)) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    // Bus positions left out of each list are zero-initialised, which means unbound.
    const std::uint32_t expanderIn[KZ_BLOCK_BUSES] = {buses.source};
    const std::uint32_t expanderOut[KZ_BLOCK_BUSES] = {buses.result, buses.control};
    const std::uint32_t onePoleIn[KZ_BLOCK_BUSES] = {buses.result, buses.control};
    const std::uint32_t onePoleOut[KZ_BLOCK_BUSES] = {buses.source};
    KzBlock* const expander =
        factory.CreateBlock(kTypeExpander, expanderIn, expanderOut, nullptr, nullptr);
    KzBlock* const onePole =
        factory.CreateBlock(kTypeControlledOnePole, onePoleIn, onePoleOut, nullptr, nullptr);
    variant.InstallBlockOnRequest(expander, d, kTypeExpander, d);
    // The link index is d, not partner, so both blocks record the expander's position.
    variant.InstallBlockOnRequest(onePole, partner, kTypeControlledOnePole, d);
    return KZ_ENGINE_OK;
}

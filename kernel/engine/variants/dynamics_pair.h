// The dynamics position of the channel variants: an expander that writes the processed signal
// and its gain control, and a controlled one-pole (the position's partner) that smooths the
// control and applies it back onto the signal. Only two effect codes build it.
#pragma once

#include <cstdint>

class KzBlockFactory;
class KzEngineVariant;

// Bus ids of one dynamics position: the signal it reads and writes back, the expander's result
// and the control bus between the two blocks.
struct KzDynamicsBuses {
    std::uint32_t source;
    std::uint32_t result;
    std::uint32_t control;
};

// Whether a build code makes the dynamics pair.
bool KzIsDynamicsCode(std::uint32_t code);

// Builds the pair on the routing in force: the expander into slot d (argument 0x20d) and the
// one-pole into `partner` (argument 0x10003), both with link index d. A partner that cannot be
// built leaves its slot empty, so no old one-pole works on the new expander's control. Answers
// 3 (nothing changed) for a code other than the two dynamics codes, else 0.
std::uint32_t KzInstallDynamicsPair(KzEngineVariant& variant, KzBlockFactory& factory,
                                    std::uint32_t code, std::uint32_t d, std::uint32_t partner,
                                    const KzDynamicsBuses& buses);

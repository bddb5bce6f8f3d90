// The shape of the two-channel variants' heaviest patches, for the tests that build them: which
// slots take the single-position code and which the pair code, and the fixed slots switched on.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "kernel/engine/variants/effect_codes.h"
#include "kernel/engine/variants/variant_t9.h"

namespace kz_test {

struct HeaviestPatch {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> builds;  // slot, effect code
    std::vector<std::uint32_t> switchedOn;                        // fixed slots enabled
};

// Type 5: the dynamics pairs, every single position and both block ranges with `single`, every
// effect pair and first-block-only position with `pair`.
inline HeaviestPatch T5HeaviestPatch(std::uint32_t single, std::uint32_t pair) {
    HeaviestPatch p;
    for (std::uint32_t d : {3u, 39u}) {
        p.builds.emplace_back(d, KZ_EFFECT_EXPANDER);
    }
    for (std::uint32_t d :
         {4u, 5u, 36u, 37u, 75u, 76u, 77u, 80u, 40u, 41u, 72u, 73u, 82u, 83u, 84u, 87u}) {
        p.builds.emplace_back(d, single);
    }
    for (std::uint32_t d = 18; d <= 34; ++d) {
        p.builds.emplace_back(d, single);
        p.builds.emplace_back(d + 36, single);
    }
    for (std::uint32_t d :
         {6u, 79u, 42u, 86u, 9u, 12u, 15u, 92u, 95u, 98u, 45u, 48u, 51u, 101u, 104u, 107u}) {
        p.builds.emplace_back(d, pair);
    }
    p.switchedOn = {2u, 17u, 35u, 78u, 38u, 53u, 71u, 85u};
    return p;
}

// Type 9 likewise: the expanders, `single` at the single positions and in the ranges, `pair` at
// every pair position.
inline HeaviestPatch T9HeaviestPatch(std::uint32_t single, std::uint32_t pair) {
    HeaviestPatch p;
    p.builds = {{4u, KZ_EFFECT_EXPANDER}, {69u, KZ_EFFECT_EXPANDER}};
    for (std::uint32_t d = 0; d < KzEngineVariantT9::kSlotCount; ++d) {
        if (KzEngineVariantT9::IsPairFirstSlot(d)) {
            p.builds.emplace_back(d, pair);
        } else if (KzEngineVariantT9::RangeOf(d) != 0 || d == 45 || d == 46 || d == 110 ||
                   d == 111) {
            p.builds.emplace_back(d, single);
        }
    }
    p.switchedOn = {1u, 26u, 44u, 47u, 67u, 91u, 109u, 112u, 132u};
    return p;
}

}  // namespace kz_test

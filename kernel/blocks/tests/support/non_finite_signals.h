// The identity signals and a sixth, noise with NaN and infinite samples among it, for the loop
// identity tests whose blocks carry a non-finite sample through their states and lines.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace kz_test {

inline LoopSignals SignalsWithNonFinite() {
    LoopSignals s;
    s.count = 6;
    s.at = [](std::uint32_t signal, std::uint32_t i, std::uint32_t channel) {
        if (signal < 5) {
            return IdentitySignalAt(static_cast<IdentitySignal>(signal), i, channel);
        }
        if (i % 97 == 13) {
            return std::numeric_limits<float>::quiet_NaN();
        }
        if (i % 89 == 40) {
            return i % 2 == 0 ? std::numeric_limits<float>::infinity()
                              : -std::numeric_limits<float>::infinity();
        }
        return IdentitySignalAt(IdentitySignal::kNoise, i, channel);
    };
    s.name = [](std::uint32_t signal) {
        return signal < 5 ? IdentitySignalName(static_cast<IdentitySignal>(signal))
                          : "non-finite bursts";
    };
    return s;
}

// Every run length from 0 to KZ_BLOCK_FRAMES, then full blocks, so that runs end at every offset
// of a lane (and, at half rate, with and without a carried frame).
inline std::vector<std::uint32_t> EveryRunLength() {
    std::vector<std::uint32_t> runs;
    for (std::uint32_t n = 0; n <= KZ_BLOCK_FRAMES; ++n) {
        runs.push_back(n);
    }
    runs.insert(runs.end(), {KZ_BLOCK_FRAMES, KZ_BLOCK_FRAMES, KZ_BLOCK_FRAMES});
    return runs;
}

}  // namespace kz_test

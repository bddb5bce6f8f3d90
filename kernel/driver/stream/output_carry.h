// KzOutputCarry: what the output rate converters of a half-rate stream produced beyond the frames
// of the set they ran for. The converters' output per set drifts a sample or two around the set's
// device frame count (88200 Hz sets alternate between 176 and 177 frames); the samples past the
// set's end are carried into the front of the next set instead of being dropped, and a set that
// falls short is completed from the carry. Owned by the streaming engine, emptied at every start.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t KZ_OUTPUT_CARRY_SAMPLES = 20;
inline constexpr std::uint32_t KZ_OUTPUT_CARRY_CHANNELS = 8;

struct KzOutputCarry {
    float samples[KZ_OUTPUT_CARRY_CHANNELS][KZ_OUTPUT_CARRY_SAMPLES] = {};
    std::uint32_t count[KZ_OUTPUT_CARRY_CHANNELS] = {};

    void Reset() {
        for (auto& n : count) {
            n = 0;
        }
    }
};

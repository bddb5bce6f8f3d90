// Settings that take the stereo modulated delay (0x240) through its paths, for the tests that
// compare its loops: sections of every kind in the network, rotors from slow to past a turn per
// frame, phase offsets that leave [-1, 1] by more than one turn, read times from one sample to
// past the line. `variant` moves every choice along, so that two blocks given different variants
// differ in all of them; variant 0 is the identity tests' own sequence.
#pragma once

#include <cstdint>
#include <iterator>

#include "kernel/blocks/filters/biquad_section.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/engine/block.h"

namespace kz_test {

inline void StereoModDelaySettings(KzBlock& block, std::uint32_t run, std::uint32_t variant = 0) {
    const std::uint32_t r = run + 3 * variant;
    SetBits(block, KzMakeParamId(1, 0), variant == 0 ? KZ_BIQUAD_HIGHPASS1 : KZ_BIQUAD_LOWPASS2);
    SetFloat(block, KzMakeParamId(1, 2), 80.0f + 40.0f * static_cast<float>(variant));
    SetFloat(block, KzMakeParamId(3, 2), 1500.0f);
    SetFloat(block, KzMakeParamId(3, 4), 300.0f);
    SetFloat(block, KzMakeParamId(3, 3), -6.0f);
    SetBits(block, KzMakeParamId(3, 0), r % 2 == 0 ? 3u : 4u);
    static constexpr std::uint32_t kTypes[] = {KZ_BIQUAD_LOWPASS2,        KZ_BIQUAD_PEAK_CONSTANT_Q,
                                               KZ_BIQUAD_HIGHPASS2,       KZ_BIQUAD_LOW_SHELF1,
                                               KZ_BIQUAD_BANDPASS,        KZ_BIQUAD_LOWPASS1,
                                               KZ_BIQUAD_PEAK_LINEAR_GAIN};
    for (std::uint32_t k = 0; k < std::size(kTypes); ++k) {
        const auto section = static_cast<KzParamId>(4 + k);
        SetBits(block, KzMakeParamId(section, 0), kTypes[(k + variant) % std::size(kTypes)]);
        SetFloat(block, KzMakeParamId(section, 2),
                 (r % 2 == 0 ? 400.0f : 1100.0f) + 250.0f * static_cast<float>(k));
        SetFloat(block, KzMakeParamId(section, 3), 4.0f);
        SetFloat(block, KzMakeParamId(section, 4), 0.9f);
    }
    static constexpr float kSpeeds[] = {1.5f, 40.0f, 9000.0f, 0.2f, 6.0f, 200.0f, 3.0f, 25000.0f};
    static constexpr float kOffsets[] = {0.4f, -0.7f, 5.3f, 1.0f, -3.9f, 0.25f, 0.6f, -1.2f};
    for (std::uint32_t k = 0; k < 2; ++k) {
        const std::uint32_t id = 4 * k + 1;
        SetFloat(block, KzMakeParamId(11, id), kSpeeds[(r + 3 * k) % std::size(kSpeeds)]);
        SetFloat(block, KzMakeParamId(11, id + 1), r % 2 == 0 ? 30.0f : 2.0f);
        SetFloat(block, KzMakeParamId(11, id + 2), kOffsets[(r + 5 * k) % std::size(kOffsets)]);
        SetFloat(block, KzMakeParamId(11, id + 3), k == 0 ? 0.6f : 0.3f);
    }
    for (std::uint32_t v = 0; v < 2; ++v) {
        const auto voice = static_cast<KzParamId>(12 + v);
        SetFloat(block, KzMakeParamId(voice, 64),
                 r % 4 == 1 ? 0.0f : (r == 6 ? 0.2f : 0.004f + 0.003f * static_cast<float>(v)));
        SetFloat(block, KzMakeParamId(voice, 192), r % 2 == 0 ? 0.002f : 0.0004f);
        SetFloat(block, KzMakeParamId(voice, 320), 40.0f);
    }
    static constexpr float kGains[] = {0.5f, 0.3f, 0.8f, 0.25f, 0.9f};
    for (std::uint32_t g = 0; g < std::size(kGains); ++g) {
        SetFloat(block, KzMakeParamId(14, g + 1), kGains[g] * (r % 2 == 0 ? 1.0f : -0.5f));
    }
}

}  // namespace kz_test

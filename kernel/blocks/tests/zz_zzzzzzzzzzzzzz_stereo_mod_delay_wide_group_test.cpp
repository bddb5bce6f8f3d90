// The stereo modulated delay's (0x240) groups of four frames in eight lanes on the wide loops: the
// two rotors' modulation side by side, then both voices' read times, paths, reads and outputs side
// by side, with the groups the network leaves last run as groups too. Held to the frame loop that
// stepped every member (every output bus and the state left behind, bit for bit), wide and held to
// SSE2, where the settings reach what the eight lanes open: one rotor's phases leaving [-1, 1] by
// far or not finite while the other's stay inside (each half's wrap on its own), NaN and infinite
// read times, AM depths and gains, read times across the line's end and the ring's wrap, over every
// run length from 0 to 128 with NaN and infinite bursts beside the identity signals.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "kernel/blocks/modulation/stereo_mod_delay_block.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/non_finite_signals.h"
#include "kernel/blocks/tests/support/stereo_mod_delay_reference.h"
#include "kernel/blocks/tests/support/stereo_mod_delay_settings.h"

namespace stereo_mod_delay_wide_group {

using kz_test::SetFloat;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A setting taken past its usual range on one side only; `rotor` or `voice` says which.
struct Extreme {
    enum Kind { kOffset, kSpeed, kAmDepth, kBase, kDepth, kGain } kind;
    std::uint32_t side;
    float value;
};

// Runs in turn: each setting with each value, on rotor 1 or voice A and then on the other, and
// settings left as the identity sequence has them between.
constexpr Extreme kExtremes[] = {
    {Extreme::kOffset, 1, kNaN},   {Extreme::kOffset, 0, kInf},  {Extreme::kOffset, 1, 1.0e30f},
    {Extreme::kOffset, 0, -7.75f}, {Extreme::kSpeed, 1, kInf},   {Extreme::kSpeed, 0, -kInf},
    {Extreme::kSpeed, 0, 3.0e9f},  {Extreme::kAmDepth, 0, kNaN}, {Extreme::kAmDepth, 1, -kInf},
    {Extreme::kBase, 0, kNaN},     {Extreme::kBase, 1, kInf},    {Extreme::kBase, 0, -0.01f},
    {Extreme::kBase, 1, 0.0499f},  {Extreme::kDepth, 1, kNaN},   {Extreme::kDepth, 0, -kInf},
    {Extreme::kDepth, 1, 0.04f},   {Extreme::kGain, 0, kNaN},    {Extreme::kGain, 3, kInf},
};

constexpr std::uint32_t kRunsPerSetting = 5;

// At 8 kHz the line holds 400 samples: voice A reads near its start, voice B near its end, so
// that reads sweep across the ring's wrap and past the line's end around the extremes.
void ExtremeSettings(KzBlock& block, std::uint32_t run, bool wide) {
    static_cast<KzStereoModDelayBlock&>(block).AllowWideVectors(wide);
    const std::uint32_t setting = run / kRunsPerSetting;
    kz_test::StereoModDelaySettings(block, setting);
    const float base[2] = {0.004f, 0.047f};
    for (std::uint32_t v = 0; v < 2; ++v) {
        const auto voice = static_cast<KzParamId>(12 + v);
        SetFloat(block, KzMakeParamId(voice, 64), base[v]);
        SetFloat(block, KzMakeParamId(voice, 192), 0.003f);
        SetFloat(block, KzMakeParamId(voice, 320), 4000.0f);
        SetFloat(block, KzMakeParamId(voice, 448), 4000.0f);
    }
    if (setting % 2 == 1) {
        return;  // the identity sequence's own settings
    }
    const Extreme& e = kExtremes[(setting / 2) % std::size(kExtremes)];
    const auto voice = static_cast<KzParamId>(12 + e.side);
    switch (e.kind) {
        case Extreme::kOffset:
            SetFloat(block, KzMakeParamId(11, 4 * e.side + 3), e.value);
            break;
        case Extreme::kSpeed:
            SetFloat(block, KzMakeParamId(11, 4 * e.side + 1), e.value);
            break;
        case Extreme::kAmDepth:
            SetFloat(block, KzMakeParamId(11, 4 * e.side + 4), e.value);
            break;
        case Extreme::kBase:
            SetFloat(block, KzMakeParamId(voice, 64), e.value);
            break;
        case Extreme::kDepth:
            SetFloat(block, KzMakeParamId(voice, 192), e.value);
            break;
        case Extreme::kGain:
            SetFloat(block, KzMakeParamId(14, e.side + 1), e.value);
            break;
    }
}

void Wide(KzBlock& block, std::uint32_t run) {
    ExtremeSettings(block, run, true);
}

void HeldToSse2(KzBlock& block, std::uint32_t run) {
    ExtremeSettings(block, run, false);
}

struct GroupCase {
    const char* name;
    void (*settings)(KzBlock&, std::uint32_t);
};

void PrintTo(const GroupCase& c, std::ostream* os) {
    *os << c.name;
}

class StereoModDelayWideGroup : public testing::TestWithParam<GroupCase> {};

TEST_P(StereoModDelayWideGroup, MatchesMemberLoop) {
    const GroupCase& c = GetParam();
    const std::vector<std::uint32_t> runs = kz_test::EveryRunLength();
    kz_test::LoopRunOptions options;
    options.rate = 8000.0f;
    options.runs = runs;
    options.passes = 3;
    options.signals = kz_test::SignalsWithNonFinite();
    kz_test::RunLoopIdentity(
        kz_test::LoopCase{c.name, 0x240, 1, 2, &KzStereoModDelayReferenceLoop::Process, c.settings,
                          &KzStereoModDelayReferenceLoop::ExpectSameState},
        options);
}

INSTANTIATE_TEST_SUITE_P(Lines, StereoModDelayWideGroup,
                         testing::Values(GroupCase{"Wide", &Wide}, GroupCase{"Sse2", &HeldToSse2}),
                         [](const testing::TestParamInfo<GroupCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace stereo_mod_delay_wide_group

// The stereo modulated delay's (0x240) loop once its glides rest (rotor speeds, the voices' base
// times and depths, the fades: one more step would leave each where it is, bit for bit): it then
// leaves their steps and rows out and takes each frame's glides from the values they hold. Held
// to the frame loop that stepped every member (every output bus and the state left behind, bit
// for bit), with glides fast enough to come to rest within a few frames, the fades at theirs,
// settings that move every 48 runs (so calls start gliding, come to rest and leave it again), the
// voices' read times across the line and past its end, over every run length from 0 to 128 with
// NaN and infinite bursts beside the identity signals; the wide loops and the SSE2 loops. Runs
// that leave the glides at rest and runs that do not are both counted.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "kernel/blocks/modulation/stereo_mod_delay_block.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/non_finite_signals.h"
#include "kernel/blocks/tests/support/stereo_mod_delay_reference.h"
#include "kernel/blocks/tests/support/stereo_mod_delay_settings.h"

namespace stereo_mod_delay_glides_rest {

using kz_test::SetFloat;

constexpr std::uint32_t kRunsPerSetting = 48;

// At 8 kHz the line holds 400 samples: base times of 340 and 380 samples with depths of 30 and
// 90 sweep the reads across the line and past its end; every glide but the fades at 10 kHz.
void RestingSettings(KzBlock& block, std::uint32_t run, bool wide) {
    static_cast<KzStereoModDelayBlock&>(block).AllowWideVectors(wide);
    const std::uint32_t setting = run / kRunsPerSetting;
    kz_test::StereoModDelaySettings(block, setting);
    for (std::uint32_t k = 0; k < 2; ++k) {
        SetFloat(block, KzMakeParamId(11, 4 * k + 2), 10000.0f);
    }
    for (std::uint32_t v = 0; v < 2; ++v) {
        const auto voice = static_cast<KzParamId>(12 + v);
        SetFloat(block, KzMakeParamId(voice, 64),
                 0.0425f + 0.005f * static_cast<float>((setting + v) % 2));
        SetFloat(block, KzMakeParamId(voice, 192),
                 0.00375f + 0.0075f * static_cast<float>((setting + v + 1) % 2));
        SetFloat(block, KzMakeParamId(voice, 320), 10000.0f);
        SetFloat(block, KzMakeParamId(voice, 448), 10000.0f);
    }
}

void Wide(KzBlock& block, std::uint32_t run) {
    RestingSettings(block, run, true);
}

void HeldToSse2(KzBlock& block, std::uint32_t run) {
    RestingSettings(block, run, false);
}

struct RestCase {
    const char* name;
    void (*settings)(KzBlock&, std::uint32_t);
};

void PrintTo(const RestCase& c, std::ostream* os) {
    *os << c.name;
}

class StereoModDelayGlidesRest : public testing::TestWithParam<RestCase> {};

TEST_P(StereoModDelayGlidesRest, MatchesMemberLoop) {
    const RestCase& c = GetParam();
    const std::vector<std::uint32_t> runs = kz_test::EveryRunLength();
    std::uint32_t resting = 0;
    std::uint32_t gliding = 0;
    kz_test::LoopRunOptions options;
    options.rate = 8000.0f;
    options.runs = runs;
    options.passes = 8;  // the fades come to rest after some 30000 frames
    options.update = true;
    options.signals = kz_test::SignalsWithNonFinite();
    options.afterRun = [&](KzBlock& fresh, std::uint32_t) {
        ++(KzStereoModDelayReferenceLoop::GlidesAtRest(fresh) ? resting : gliding);
    };
    kz_test::RunLoopIdentity(
        kz_test::LoopCase{c.name, 0x240, 1, 2, &KzStereoModDelayReferenceLoop::Process, c.settings,
                          &KzStereoModDelayReferenceLoop::ExpectSameState},
        options);
    const std::uint32_t all = resting + gliding;
    EXPECT_GT(resting, all / 3) << "runs that leave the glides at rest";
    EXPECT_GT(gliding, all / 20) << "runs that leave them gliding";
}

INSTANTIATE_TEST_SUITE_P(Lines, StereoModDelayGlidesRest,
                         testing::Values(RestCase{"Wide", &Wide}, RestCase{"Sse2", &HeldToSse2}),
                         [](const testing::TestParamInfo<RestCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace stereo_mod_delay_glides_rest

// The stereo modulated delay (0x240) leaves its filter sections' designs out of a call while they
// stay settled (each design would write what they hold, bit for bit) and nothing has changed them
// since. Held to the frame loop that designs every section every call (every output bus and the
// state left behind, bit for bit): settings that leave the sections alone for long stretches, so
// that they settle, broken by every kind of change a call must see: a whole new setting, one
// section's type, frequency, gain or Q alone (a biquad's or the multimode section's), a value
// set again unchanged, a Reset, an Update, a Sanitize, and the host's rate changed in place; over
// every run length with NaN and infinite bursts, the wide loops and the SSE2 loops. The runs that
// leave the sections settled and those that do not are both counted.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "kernel/blocks/filters/biquad_section.h"
#include "kernel/blocks/modulation/stereo_mod_delay_block.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/non_finite_signals.h"
#include "kernel/blocks/tests/support/stereo_mod_delay_reference.h"
#include "kernel/blocks/tests/support/stereo_mod_delay_settings.h"

namespace stereo_mod_delay_settled_sections {

using kz_test::SetBits;
using kz_test::SetFloat;

constexpr std::uint32_t kRunsPerChange = 24;

// A whole setting, with every section's type and mode set again after its targets so that the
// smoothed values jump to them and the sections settle within a few calls.
void WholeSetting(KzBlock& block, std::uint32_t setting) {
    kz_test::StereoModDelaySettings(block, setting);
    SetBits(block, KzMakeParamId(1, 0), KZ_BIQUAD_HIGHPASS1);
    SetBits(block, KzMakeParamId(3, 0), setting % 2 == 0 ? 3u : 4u);
    static constexpr std::uint32_t kTypes[] = {KZ_BIQUAD_LOWPASS2,        KZ_BIQUAD_PEAK_CONSTANT_Q,
                                               KZ_BIQUAD_HIGHPASS2,       KZ_BIQUAD_LOW_SHELF1,
                                               KZ_BIQUAD_BANDPASS,        KZ_BIQUAD_LOWPASS1,
                                               KZ_BIQUAD_PEAK_LINEAR_GAIN};
    for (std::uint32_t k = 0; k < 7; ++k) {
        SetBits(block, KzMakeParamId(static_cast<KzParamId>(4 + k), 0), kTypes[k]);
    }
}

// One change in each stretch of kRunsPerChange runs, taken in turn; the others leave the block
// alone.
void Settings(KzBlock& block, std::uint32_t run, bool wide) {
    auto& blk = static_cast<KzStereoModDelayBlock&>(block);
    blk.AllowWideVectors(wide);
    if (run % kRunsPerChange != 0) {
        return;
    }
    const std::uint32_t change = run / kRunsPerChange;
    const auto section = static_cast<KzParamId>(4 + change % 7);
    switch (change % 11) {
        case 0:
            WholeSetting(block, change / 11);
            break;
        case 1:
            SetBits(block, KzMakeParamId(section, 0), KZ_BIQUAD_PEAK_BOOST);
            break;
        case 2:
            SetFloat(block, KzMakeParamId(section, 2), 700.0f + 10.0f * static_cast<float>(change));
            break;
        case 3:
            SetFloat(block, KzMakeParamId(section, 3), -3.0f);
            break;
        case 4:
            SetFloat(block, KzMakeParamId(section, 4), 2.5f);
            break;
        case 5:
            // Shelves on both halves (every smoothed value in the words), then the second
            // half's gain gliding.
            SetBits(block, KzMakeParamId(3, 0), 6u);
            SetFloat(block, KzMakeParamId(3, 5), -9.0f);
            break;
        case 6:
            SetFloat(block, KzMakeParamId(1, 2), 80.0f);  // the value it holds
            break;
        case 7:
            block.Reset();
            break;
        case 8:
            block.Update();
            break;
        case 9:
            block.Sanitize();
            break;
        default: {
            // The host's rate moved without an Update: every design reads it.
            auto* host = const_cast<KzEngineContext*>(blk.host);
            host->rate = host->rate == 8000.0f ? 8010.0f : 8000.0f;
            host->invRate = 1.0f / host->rate;
            break;
        }
    }
}

void Wide(KzBlock& block, std::uint32_t run) {
    Settings(block, run, true);
}

void HeldToSse2(KzBlock& block, std::uint32_t run) {
    Settings(block, run, false);
}

struct SettledCase {
    const char* name;
    void (*settings)(KzBlock&, std::uint32_t);
};

void PrintTo(const SettledCase& c, std::ostream* os) {
    *os << c.name;
}

class StereoModDelaySettledSections : public testing::TestWithParam<SettledCase> {};

TEST_P(StereoModDelaySettledSections, MatchesDesigningEveryCall) {
    const SettledCase& c = GetParam();
    // Every run length twice over: a pass takes each kind of change once.
    std::vector<std::uint32_t> runs = kz_test::EveryRunLength();
    runs.insert(runs.end(), runs.begin(), runs.end());
    static_assert(11 * kRunsPerChange <= 2 * (KZ_BLOCK_FRAMES + 4));
    std::uint32_t settled = 0;
    std::uint32_t designing = 0;
    kz_test::LoopRunOptions options;
    options.rate = 8000.0f;
    options.runs = runs;
    options.passes = 2;
    options.signals = kz_test::SignalsWithNonFinite();
    options.afterRun = [&](KzBlock& fresh, std::uint32_t) {
        ++(KzStereoModDelayReferenceLoop::SectionsSettled(fresh) ? settled : designing);
    };
    kz_test::RunLoopIdentity(
        kz_test::LoopCase{c.name, 0x240, 1, 2, &KzStereoModDelayReferenceLoop::Process, c.settings,
                          &KzStereoModDelayReferenceLoop::ExpectSameState},
        options);
    const std::uint32_t all = settled + designing;
    EXPECT_GT(settled, all / 3) << "runs that leave the sections settled";
    EXPECT_GT(designing, all / 20) << "runs that leave them designing";
}

INSTANTIATE_TEST_SUITE_P(Loops, StereoModDelaySettledSections,
                         testing::Values(SettledCase{"Wide", &Wide},
                                         SettledCase{"Sse2", &HeldToSse2}),
                         [](const testing::TestParamInfo<SettledCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace stereo_mod_delay_settled_sections

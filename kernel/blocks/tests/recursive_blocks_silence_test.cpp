// After a loud signal followed by 30 seconds of silence no block state and no output sample of
// the equaliser, tone, state-variable, allpass, one-pole, phaser, envelope, shaper, preamp,
// half-band, sparse FIR, reverb and modulated-delay blocks is a denormal: every recursion
// settles on the anti-denormal floor (or exactly 0), never decays through the denormal range. The
// state is checked through Sanitize, which counts every state value failing the finite-float rule,
// after every processing call of the silence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <vector>

#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"

namespace {

using kz_test::BlockRig;
using kz_test::CreateOnRig;
using kz_test::F;

struct Setting {
    std::uint32_t id;
    std::uint32_t bits;
};

struct SilenceCase {
    std::uint32_t type;
    std::vector<Setting> settings;
    std::vector<float> controls;  // constant values of input buses 1, 2, ... (empty: none)
    std::uint32_t audioBuses;     // inputs fed with the loud signal, then silence
};

std::vector<SilenceCase> Cases() {
    return {
        {0x100, {{1, F(-3.0f)}, {3, F(-6.0f)}}, {}, 1},
        {0x101, {{1, F(-3.0f)}, {3, F(-6.0f)}}, {}, 1},
        {0x102, {{2, F(800.0f)}, {4, F(4.0f)}, {1, 8}}, {}, 1},
        {0x239, {{2, F(300.0f)}, {4, F(3000.0f)}, {0, 3}}, {}, 1},
        {0x22c, {{0x0402, F(120.0f)}, {0x0403, F(6.0f)}, {0x0401, 7}, {0x1401, 4}}, {}, 1},
        {0x10023, {{0x0802, F(500.0f)}, {0x0801, 3}, {0x0C01, 8}}, {}, 3},
        {0x10c, {}, {}, 1},
        {0x20f,
         {{1, F(300.0f)}, {2, F(3000.0f)}, {3, F(0.3f)}, {5, F(1.0f)}, {6, F(200.0f)}},
         {},
         1},
        {0x10024, {{1, F(700.0f)}, {4, F(3.0f)}, {5, F(1.0f)}, {6, F(50.0f)}}, {}, 3},
        {0x22f, {{2, F(4.0f)}}, {0.5f}, 1},
        {0x22e, {{2, F(1.0f)}, {3, F(0.02f)}}, {0.5f}, 1},
        {0x20e, {{3, F(-3.0f)}}, {0.5f}, 1},
        {0x10026, {{3, F(-1.0f)}}, {-0.7f}, 1},
        {0x10003, {}, {0.02f}, 1},
        {0x230, {{3, F(-2.0f)}, {2, F(100.0f)}}, {0.3f, -0.2f, 0.5f, 0.1f}, 1},
        {0x104, {{1, F(-20.0f)}, {2, F(0.5f)}}, {}, 1},
        {0x235, {{1, F(1.0f)}, {2, F(0.2f)}}, {0.0f}, 1},
        {0x110, {{1, F(1.0f)}, {4, F(0.01f)}, {5, F(0.3f)}}, {}, 1},
        {0x10020, {{0x0401, F(0.0f)}, {0x0405, F(0.5f)}, {0x0802, F(2000.0f)}, {0x0801, 8}}, {}, 1},
        {0x103, {{1, 4}, {2, F(18.0f)}, {3, F(0.3f)}, {4, F(5.0f)}, {5, F(0.4f)}}, {}, 1},
        {0x200, {{(5u << 10) | 2, F(12.0f)}, {(6u << 10) | 2, F(0.0f)}}, {}, 1},
        {0x201, {}, {}, 1},
        {0x202, {}, {}, 1},
        {0x1000e, {{64, F(0.5f)}, {65, F(-0.25f)}}, {}, 1},
        {0x1000f, {{64, F(0.5f)}, {65, F(-0.25f)}}, {}, 2},
        {0x204, {{1, F(0.75f)}, {2, F(3000.0f)}}, {}, 2},
        {0x205, {{192, F(0.7f)}, {193, F(-0.6f)}, {66, F(0.004f)}}, {}, 1},
        {0x228, {{192, F(0.7f)}, {193, F(-0.6f)}, {66, F(0.004f)}}, {}, 1},
        {0x221,
         {{KzMakeParamId(3, 4), F(2.0f)},
          {KzMakeParamId(3, 5), F(0.6f)},
          {KzMakeParamId(4, 7), F(-3.0f)},
          {KzMakeParamId(4, 4), F(1.0f)},
          {KzMakeParamId(4, 3), F(0.1f)}},
         {},
         1},
        {0x21a, {{KzMakeParamId(12, 2), F(-3.0f)}, {KzMakeParamId(12, 3), F(2000.0f)}}, {}, 1},
        {0x240, {{KzMakeParamId(12, 64), F(0.01f)}, {KzMakeParamId(11, 4), F(0.5f)}}, {}, 1},
        {0x10019,
         {{KzMakeParamId(13, 2), F(-3.0f)},
          {KzMakeParamId(1, 0x40), F(0.0f)}},  // the sine LFO silent too
         {},
         1},
    };
}

// Outputs checked for denormals (the modulated delays also write their LFOs and taps beyond).
constexpr std::uint32_t kWrittenOutputs = 5;

// The index of the first denormal of a bus's block (KZ_BLOCK_FRAMES when there is none).
std::uint32_t FirstDenormal(const float* samples) {
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        if (std::fpclassify(samples[i]) == FP_SUBNORMAL) {
            return i;
        }
    }
    return KZ_BLOCK_FRAMES;
}

void PrintTo(const SilenceCase& c, std::ostream* os) {
    *os << "type 0x" << std::hex << c.type;
}

// One test per type, so that each runs on its own (30 s of audio per type is slow under the
// sanitizers).
class RecursiveBlocksSilenceTest : public testing::TestWithParam<SilenceCase> {};

TEST_P(RecursiveBlocksSilenceTest, NoDenormalStateAfterLoudSignalThenThirtySecondsOfSilence) {
    constexpr float kRate = 48000.0f;
    const std::uint32_t loudCalls = static_cast<std::uint32_t>(kRate) / KZ_BLOCK_FRAMES;  // 1 s
    const std::uint32_t silentCalls = 30 * static_cast<std::uint32_t>(kRate) / KZ_BLOCK_FRAMES;
    {
        const SilenceCase& c = GetParam();
        BlockRig rig(kRate);
        auto block = CreateOnRig(c.type, rig);
        ASSERT_NE(block, nullptr) << std::hex << c.type;
        block->SetEnabled(1);  // as the chain builder does
        ASSERT_EQ(block->Update(), 0u) << std::hex << c.type;
        for (const Setting& s : c.settings) {
            ASSERT_EQ(block->SetParam(s.id, &s.bits), 0u) << std::hex << c.type << " " << s.id;
        }
        for (std::size_t k = 0; k < c.controls.size(); ++k) {
            rig.FillInput(static_cast<std::uint32_t>(k + 1), c.controls[k]);
        }
        std::uint32_t seed = 99;
        for (std::uint32_t call = 0; call < loudCalls; ++call) {
            for (std::uint32_t b = 0; b < c.audioBuses; ++b) {
                for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                    seed = seed * 1664525u + 1013904223u;
                    rig.In(b)[i] = 2.0f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
                }
            }
            block->Process(KZ_BLOCK_FRAMES);
        }
        for (std::uint32_t b = 0; b < c.audioBuses; ++b) {
            rig.FillInput(b, 0.0f);
        }
        for (std::uint32_t call = 0; call < silentCalls; ++call) {
            block->Process(KZ_BLOCK_FRAMES);
            for (std::uint32_t k = 0; k < kWrittenOutputs; ++k) {
                // One assertion per output and call, not per sample: 30 s of samples through
                // an assertion each is most of this test's time in the sanitizer build.
                ASSERT_EQ(FirstDenormal(rig.Out(k)), KZ_BLOCK_FRAMES)
                    << std::hex << c.type << std::dec << " output " << k << " call " << call
                    << " (the index is the first denormal sample's)";
            }
            ASSERT_EQ(block->Sanitize(), 0u) << std::hex << c.type << std::dec << " call " << call;
        }
        for (std::uint32_t k = 0; k < KZ_BLOCK_BUSES; ++k) {
            ASSERT_TRUE(std::isfinite(rig.Out(k)[0])) << std::hex << c.type;
            ASSERT_LT(std::fabs(rig.Out(k)[0]), 1e-6f) << std::hex << c.type;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RecursiveTypes, RecursiveBlocksSilenceTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<SilenceCase>& info) {
                             std::ostringstream name;
                             name << "Type0x" << std::hex << info.param.type;
                             return name.str();
                         });

}  // namespace

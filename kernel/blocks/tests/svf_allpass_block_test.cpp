// State-variable, allpass-feedback, one-pole and phaser blocks: responses against references
// computed from their per-frame formulas in double precision, the tuning limits that keep the
// state-variable filters stable, and the parameter answers.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/blocks/filters/controlled_svf_block.h"
#include "kernel/blocks/filters/phaser_core_block.h"
#include "kernel/blocks/filters/state_variable_filter_block.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"

namespace {

using kz_test::BlockRig;
using kz_test::BlockSineGain;
using kz_test::CreateOnRig;
using kz_test::ExpectAnswers;
using kz_test::F;
using kz_test::kNanBits;
using kz_test::ParamAnswer;
using kz_test::SetBits;
using kz_test::SetFloat;
using kz_test::UnitDelay;

constexpr double kTwoPi = 6.283185307179586;
constexpr float kRates[] = {44100.0f, 48000.0f};

// Deterministic noise in [-1, 1).
struct AllpassNoise {
    std::uint32_t seed = 12345;
    float Next() {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
};

// Band-pass of the state-variable recurrence (hp = x - low - D band; band += F hp;
// low += F band; output the new band): B = X / ((1 - z^-1)/F + F z^-1/(1 - z^-1) + D z^-1).
double SvfBandGain(double tuning, double damping, double f, double rate) {
    const std::complex<double> z1 = UnitDelay(f, rate);
    const std::complex<double> den = (1.0 - z1) / tuning + tuning * z1 / (1.0 - z1) + damping * z1;
    return std::abs(1.0 / den);
}

TEST(SvfAllpassBlockTest, StateVariableFilterBandPassMatchesItsRecurrence) {
    for (const float rate : kRates) {
        for (const std::uint32_t type : {0x20fu, 0x10024u}) {
            BlockRig rig(rate);
            auto block = CreateOnRig(type, rig);
            ASSERT_NE(block, nullptr);
            ASSERT_EQ(block->Update(), 0u);
            ASSERT_EQ(SetFloat(*block, 1, 1000.0f), 0u);
            ASSERT_EQ(SetFloat(*block, 2, 1000.0f), 0u);
            ASSERT_EQ(SetFloat(*block, 4, 2.0f), 0u);  // Q 2: damping 0.5
            ASSERT_EQ(SetFloat(*block, 5, 1.0f), 0u);  // input gain
            ASSERT_EQ(SetFloat(*block, 7, 0.0f), 0u);  // no low-passed input
            block->Reset();
            const double tuning = static_cast<float>(kTwoPi * 1000.0 * rig.ctx.invRate);
            const std::uint32_t bus = type == 0x20f ? 0 : 2;  // the third channel of 0x10024
            for (const double f : {300.0, 1000.0, 3000.0}) {
                EXPECT_NEAR(
                    BlockSineGain(*block, rig, f, bus, bus) / SvfBandGain(tuning, 0.5, f, rate),
                    1.0, 2e-3)
                    << std::hex << type << std::dec << " " << rate << " " << f;
            }
        }
    }
}

TEST(SvfAllpassBlockTest, StateVariableFilterTuningAndSilentStart) {
    BlockRig rig(44100.0f);
    auto block = CreateOnRig(0x20f, rig);
    // The input gain starts at 0: nothing but the anti-denormal floor comes out.
    AllpassNoise noise;
    for (int call = 0; call < 50; ++call) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            rig.In(0)[i] = noise.Next();
        }
        block->Process(KZ_BLOCK_FRAMES);
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            ASSERT_LT(std::fabs(rig.Out(0)[i]), 1e-12f);
        }
    }
    // f = fmin + (fmax - fmin) x mod = 1100 Hz: the band-pass of that tuning.
    SetFloat(*block, 1, 200.0f);
    SetFloat(*block, 2, 2000.0f);
    SetFloat(*block, 3, 0.5f);
    SetFloat(*block, 4, 2.0f);  // damping 0.5
    SetFloat(*block, 5, 1.0f);  // input gain
    SetFloat(*block, 7, 0.0f);  // no low-passed input
    block->Reset();
    const double tuning = static_cast<float>(kTwoPi * 1100.0 * rig.ctx.invRate);
    for (const double f : {550.0, 1100.0, 2200.0}) {
        EXPECT_NEAR(BlockSineGain(*block, rig, f) / SvfBandGain(tuning, 0.5, f, 44100.0), 1.0, 2e-3)
            << f;
    }
}

TEST(SvfAllpassBlockTest, StateVariableFilterStaysStableWhereItsPlainRecurrenceDiverges) {
    // 8000 Hz at Q 0.5 (damping 2) at 44100 Hz: F = 1.14 and F^2 + 2 F D > 4.
    const double rate = 44100.0;
    const double tuning = kTwoPi * 8000.0 / rate;
    const double damping = 2.0;
    ASSERT_GT(tuning * tuning + 2.0 * tuning * damping, 4.0);
    double band = 0.0;
    double low = 0.0;
    for (int n = 0; n < 200; ++n) {
        const double hp = (n == 0 ? 1.0 : 0.0) - low - damping * band;
        band += tuning * hp;
        low += tuning * band;
    }
    EXPECT_GT(std::fabs(band), 1e6);  // the plain recurrence has blown up

    for (const std::uint32_t type : {0x20fu, 0x10024u}) {
        BlockRig rig(44100.0f);
        auto block = CreateOnRig(type, rig);
        block->Update();
        SetFloat(*block, 1, 8000.0f);
        SetFloat(*block, 2, 8000.0f);
        SetFloat(*block, 4, 0.5f);
        SetFloat(*block, 5, 1.0f);
        block->Reset();
        AllpassNoise noise;
        float peak = 0.0f;
        for (int call = 0; call < 700; ++call) {  // about 2 s
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                rig.In(0)[i] = call < 100 ? noise.Next() : 0.0f;
            }
            block->Process(KZ_BLOCK_FRAMES);
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                ASSERT_TRUE(std::isfinite(rig.Out(0)[i]));
                peak = std::fmax(peak, std::fabs(rig.Out(0)[i]));
            }
        }
        EXPECT_LT(peak, 10.0f);
        EXPECT_LT(std::fabs(rig.Out(0)[KZ_BLOCK_FRAMES - 1]), 1e-6f);  // and it has decayed
    }
}

// The controlled filter's frame, in double, with the tuning limited to [0, limit].
struct ControlledSvfReference {
    double band = 0.0;
    double low = 0.0;
    void Step(double x, double tuning, double limit, double gq, double damping, double& bandOut,
              double& lowOut) {
        double f = tuning;
        f = f < 0.0 ? 0.0 : (f > limit ? limit : f);
        bandOut = band;
        lowOut = low;
        const double hp = x * gq - band * damping - low;
        band += f * hp;
        low += f * band;
    }
};

TEST(SvfAllpassBlockTest, ControlledSvfFollowsItsControlWithinTheTuningLimits) {
    for (const float rate : kRates) {
        BlockRig rig(rate);
        auto block = CreateOnRig(0x22f, rig);
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(block->SetEnabled(1), 0u);
        ASSERT_EQ(SetFloat(*block, 1, -6.0f), 0u);
        ASSERT_EQ(SetFloat(*block, 2, 2.0f), 0u);
        ASSERT_EQ(SetFloat(*block, 3, 1000.0f), 0u);
        ASSERT_EQ(SetFloat(*block, 4, 800.0f), 0u);
        // Q 2 is stable up to Fmax: the tuning limit is Fmax itself.
        const double fmax = 35156.25 / rate;

        const double g = std::pow(10.0, -6.0 / 20.0);
        ControlledSvfReference ref;
        AllpassNoise noise;
        const int calls = 200;
        for (int call = 0; call < calls; ++call) {
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                rig.In(0)[i] = noise.Next();
                // Control sweeps from -3 (below zero tuning) to +9 (beyond Fmax).
                rig.In(1)[i] = -3.0f + 12.0f * static_cast<float>(call * KZ_BLOCK_FRAMES + i) /
                                           static_cast<float>(calls * KZ_BLOCK_FRAMES);
            }
            block->Process(KZ_BLOCK_FRAMES);
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                const double tuning = (800.0 + 1000.0 * rig.In(1)[i]) * kTwoPi / rate;
                double bandOut = 0.0;
                double lowOut = 0.0;
                ref.Step(rig.In(0)[i], tuning, fmax, g * 0.5, 0.5, bandOut, lowOut);
                ASSERT_NEAR(rig.Out(0)[i], bandOut, 2e-4) << call << " " << i;
                ASSERT_NEAR(rig.Out(1)[i], lowOut, 2e-4) << call << " " << i;
            }
        }
    }
}

TEST(SvfAllpassBlockTest, ControlledSvfOnFlagEnableAndLowQLimit) {
    BlockRig rig(44100.0f);
    auto block = CreateOnRig(0x22f, rig);
    AllpassNoise noise;
    const auto run = [&](float control) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            rig.In(0)[i] = noise.Next();
            rig.In(1)[i] = control;
        }
        block->Process(KZ_BLOCK_FRAMES);
    };
    const auto copies = [&] {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            if (rig.Out(0)[i] != rig.In(0)[i] || rig.Out(1)[i] != rig.In(0)[i]) {
                return false;
            }
        }
        return true;
    };
    run(1.0f);
    EXPECT_TRUE(copies());  // not enabled yet
    block->SetEnabled(1);
    run(1.0f);
    EXPECT_FALSE(copies());
    ASSERT_EQ(SetFloat(*block, 5, 1.0f), 0u);  // the float 1.0 is not the integer 1: off
    run(1.0f);
    EXPECT_TRUE(copies());
    ASSERT_EQ(SetBits(*block, 5, 1), 0u);
    run(1.0f);
    EXPECT_FALSE(copies());

    // Q 0.3 (damping 3.33) at full control: the limit drops below Fmax and the filter holds.
    ASSERT_EQ(SetFloat(*block, 2, 0.3f), 0u);
    for (int call = 0; call < 400; ++call) {
        run(100.0f);
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            ASSERT_LT(std::fabs(rig.Out(0)[i]), 100.0f);
        }
    }
}

TEST(SvfAllpassBlockTest, ScaledControlSvfScalesItsControlByDepthAlone) {
    BlockRig rig(48000.0f);
    auto block = CreateOnRig(0x22e, rig);
    ASSERT_EQ(block->SetEnabled(1), 0u);
    AllpassNoise noise;
    ControlledSvfReference ref;
    // Runs `calls` blocks with the control m against the reference tuning k1 m + k0.
    const auto follows = [&](double k1, double k0, double rate, int calls) {
        for (int call = 0; call < calls; ++call) {
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                rig.In(0)[i] = noise.Next();
                rig.In(1)[i] = 0.25f;
            }
            block->Process(KZ_BLOCK_FRAMES);
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                double bandOut = 0.0;
                double lowOut = 0.0;
                ref.Step(rig.In(0)[i], k1 * 0.25 + k0, 35156.25 / rate, 0.5, 0.5, bandOut, lowOut);
                if (std::fabs(rig.Out(0)[i] - bandOut) > 2e-4) {
                    return false;
                }
            }
        }
        return true;
    };
    // Built as 0x22f is: depth 1000 Hz per unit over the rate, base 1000 Hz.
    EXPECT_TRUE(follows(kTwoPi * 1000.0 / 48000.0, kTwoPi * 1000.0 / 48000.0, 48000.0, 20));
    // Its own depth is a fraction of the rate: k1 = 2 pi depth, also after a rate change.
    ASSERT_EQ(SetFloat(*block, 3, 0.05f), 0u);
    EXPECT_TRUE(follows(kTwoPi * 0.05, kTwoPi * 1000.0 / 48000.0, 48000.0, 20));
    rig.ctx.rate = 44100.0f;
    rig.ctx.invRate = 1.0f / 44100.0f;
    ASSERT_EQ(block->Update(), 0u);
    EXPECT_TRUE(follows(kTwoPi * 0.05, kTwoPi * 1000.0 / 44100.0, 44100.0, 20));
}

// Four allpasses AP = (g + z^-1) / (1 + g z^-1) in a loop with gain k through one frame:
// Y = AP^4 X / (1 - k z^-1 AP^4); the loop input is U = X / (1 - k z^-1 AP^4).
TEST(SvfAllpassBlockTest, AllpassFeedbackChainMatchesItsLoopFormula) {
    for (const std::uint32_t type : {0x20eu, 0x10026u}) {
        for (const float kDb : {-300.0f, -6.0f}) {
            BlockRig rig(48000.0f);
            auto block = CreateOnRig(type, rig);
            ASSERT_NE(block, nullptr);
            if (kDb > -100.0f) {
                ASSERT_EQ(SetFloat(*block, 3, kDb), 0u);
            }
            const double g = 0.3;
            rig.FillInput(1, static_cast<float>(g));
            const double k = kDb > -100.0f ? std::pow(10.0, kDb / 20.0) : 0.0;
            for (const double f : {200.0, 2000.0, 9000.0}) {
                const std::complex<double> z1 = UnitDelay(f, 48000.0);
                const std::complex<double> ap = (g + z1) / (1.0 + g * z1);
                const std::complex<double> loop = 1.0 / (1.0 - k * z1 * ap * ap * ap * ap);
                EXPECT_NEAR(BlockSineGain(*block, rig, f, 0, 0), std::abs(ap * ap * ap * ap * loop),
                            1e-3);
                // Output 1: the third stage one frame late (0x20e), the chain output (0x10026).
                EXPECT_NEAR(BlockSineGain(*block, rig, f, 0, 1), std::abs(loop), 1e-3);
            }
        }
    }
}

TEST(SvfAllpassBlockTest, AudioOnTheCoefficientBusKeepsTheAllpassesFinite) {
    // Where a patch puts the audio on a coefficient input, loud noise goes past 1 there; each
    // first-order stage would then grow until it reaches infinity. The allpass loops and the
    // phaser hold every coefficient inside the stable range.
    for (const std::uint32_t type : {0x20eu, 0x10026u, 0x230u}) {
        BlockRig rig(48000.0f);
        auto block = CreateOnRig(type, rig);
        ASSERT_NE(block, nullptr);
        block->SetEnabled(1);
        AllpassNoise noise;
        for (int call = 0; call < 375; ++call) {  // one second
            for (std::uint32_t b = 0; b < 5; ++b) {
                for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                    rig.In(b)[i] = 2.0f * noise.Next();
                }
            }
            block->Process(KZ_BLOCK_FRAMES);
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                ASSERT_TRUE(std::isfinite(rig.Out(0)[i]))
                    << std::hex << type << std::dec << " call " << call;
            }
        }
    }
}

TEST(SvfAllpassBlockTest, ControlledOnePoleHoldsPassesAndHasItsCorner) {
    BlockRig rig(48000.0f);
    auto block = CreateOnRig(0x10003, rig);
    ASSERT_NE(block, nullptr);
    AllpassNoise noise;
    const auto feed = [&](float control) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            rig.In(0)[i] = noise.Next();
            rig.In(1)[i] = control;
        }
        block->Process(KZ_BLOCK_FRAMES);
    };
    rig.FillOutputs(7.0f);
    feed(0.5f);
    EXPECT_EQ(rig.Out(0)[0], 7.0f);  // disabled: writes nothing
    ASSERT_EQ(block->SetEnabled(1), 0u);
    feed(0.125f);
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        ASSERT_EQ(rig.Out(0)[i], rig.In(0)[i]);
    }
    const float held = rig.Out(0)[KZ_BLOCK_FRAMES - 1];
    for (const float control : {0.0f, -0.5f}) {  // a negative control holds too
        feed(control);
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            ASSERT_NEAR(rig.Out(0)[i], held, 1e-6f);
        }
    }
    // c = 1 - 8 m; the corner where |H| = 1/sqrt(2): cos w = 1 - (1 - c)^2 / (2 c).
    const double m = 0.01;
    rig.FillInput(1, static_cast<float>(m));
    const double c = 1.0 - 8.0 * m;
    const double w = std::acos(1.0 - (1.0 - c) * (1.0 - c) / (2.0 * c));
    const double corner = w * 48000.0 / kTwoPi;
    EXPECT_NEAR(BlockSineGain(*block, rig, corner), std::sqrt(0.5), 1e-3);
    EXPECT_NEAR(BlockSineGain(*block, rig, corner / 4.0),
                (1.0 - c) / std::abs(1.0 - c * UnitDelay(corner / 4.0, 48000.0)), 1e-3);
}

TEST(SvfAllpassBlockTest, PhaserCoreMatchesItsRecurrence) {
    BlockRig rig(44100.0f);
    auto block = CreateOnRig(0x230, rig);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(SetFloat(*block, 3, -6.0f), 0u);
    ASSERT_EQ(SetFloat(*block, 2, 300.0f), 0u);
    const double coefficients[4] = {0.3, -0.2, 0.5, 0.1};
    for (std::uint32_t s = 0; s < 4; ++s) {
        rig.FillInput(s + 1, static_cast<float>(coefficients[s]));
    }
    const double fb = std::pow(10.0f, -6.0f / 20.0f);
    const double kdc = std::exp(static_cast<float>(-kTwoPi * 300.0 / 44100.0));
    double z[4] = {};
    double dc = 0.0;
    double prev = 0.0;
    AllpassNoise noise;
    for (int call = 0; call < 100; ++call) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            rig.In(0)[i] = noise.Next();
        }
        block->Process(KZ_BLOCK_FRAMES);
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            double v = rig.In(0)[i] + fb * dc;
            for (std::uint32_t s = 0; s < 4; ++s) {
                const double w = v - coefficients[s] * z[s];
                v = coefficients[s] * w + z[s];
                z[s] = w;
            }
            dc = kdc * dc + (v - prev);
            prev = v;
            ASSERT_NEAR(rig.Out(0)[i], v, 1e-4) << call << " " << i;
        }
    }
}

TEST(SvfAllpassBlockTest, PhaserCoreRefusesFeedbackThatWouldRingAndLowersItOnARateChange) {
    BlockRig rig(48000.0f);
    auto block = CreateOnRig(0x230, rig);
    // With the 200 Hz high-pass the loop gain at 0 dB is 2 / (1 + kdc) > 1.
    EXPECT_EQ(SetFloat(*block, 3, 0.0f), 2u);
    EXPECT_EQ(SetFloat(*block, 3, -1.0f), 0u);
    EXPECT_EQ(SetFloat(*block, 2, 19000.0f), 2u);  // that corner would break -1 dB
    ASSERT_EQ(SetFloat(*block, 3, -5.5f), 0u);
    ASSERT_EQ(SetFloat(*block, 2, 19000.0f), 0u);
    // At 44100 Hz the same corner has a smaller pole; -5.5 dB no longer fits.
    rig.ctx.rate = 44100.0f;
    rig.ctx.invRate = 1.0f / 44100.0f;
    ASSERT_EQ(block->Update(), 0u);
    EXPECT_EQ(SetFloat(*block, 3, -5.5f), 2u);  // the gain was lowered to a stable one

    // At the largest accepted gain, with stage coefficients near -1, an impulse dies away.
    for (std::uint32_t s = 1; s <= 4; ++s) {
        rig.FillInput(s, -0.95f);
    }
    rig.FillInput(0, 0.0f);
    rig.In(0)[0] = 1.0f;
    for (int call = 0; call < 400; ++call) {
        block->Process(KZ_BLOCK_FRAMES);
        rig.In(0)[0] = 0.0f;
    }
    EXPECT_LT(std::fabs(rig.Out(0)[KZ_BLOCK_FRAMES - 1]), 1e-3f);
}

const ParamAnswer kAnswers[] = {
    // 0x20f / 0x10024: non-finite 2, unknown id 3; values that cannot tune a stable filter 2.
    {0x20f, 1, F(200.0f), 0},
    {0x20f, 1, F(-5.0f), 2},
    {0x20f, 2, kNanBits, 2},
    {0x20f, 3, F(0.5f), 0},
    {0x20f, 4, F(0.0f), 2},
    {0x20f, 4, F(-1.0f), 2},
    {0x20f, 4, F(0.7f), 0},
    {0x20f, 6, F(100.0f), 0},
    {0x20f, 6, F(-100.0f), 2},
    {0x20f, 7, F(0.5f), 0},
    {0x20f, 8, F(1.0f), 3},
    {0x20f, 0, F(1.0f), 3},
    {0x10024, 5, F(1.0f), 0},
    {0x10024, 9, F(1.0f), 3},
    {0x10024, 4, F(0.0f), 2},
    // 0x22f / 0x22e: non-finite 2 except the integer id 5; unknown ids 0.
    {0x22f, 1, F(-6.0f), 0},
    {0x22f, 1, kNanBits, 2},
    {0x22f, 2, F(0.0f), 2},
    {0x22f, 2, F(-2.0f), 2},
    {0x22f, 5, kNanBits, 0},
    {0x22f, 6, F(1.0f), 0},
    {0x22e, 3, F(0.1f), 0},
    {0x22e, 4, kNanBits, 2},
    {0x22e, 9, F(1.0f), 0},
    // 0x20e / 0x10026: id 3 only; unit loop gain or more refused.
    {0x20e, 3, F(-6.0f), 0},
    {0x20e, 3, F(0.0f), 2},
    {0x20e, 3, F(3.0f), 2},
    {0x20e, 3, kNanBits, 2},
    {0x20e, 1, F(-6.0f), 3},
    {0x10026, 3, F(-1.0f), 0},
    {0x10026, 4, F(-1.0f), 3},
    // 0x10003: no parameters.
    {0x10003, 1, F(1.0f), 1},
    // 0x230: non-finite values and unknown ids 0; out of range 2.
    {0x230, 3, F(3.0f), 2},
    {0x230, 3, kNanBits, 0},
    {0x230, 3, F(-61.0f), 2},
    {0x230, 1, F(500.0f), 0},
    {0x230, 1, F(0.0f), 2},
    {0x230, 2, F(20000.0f), 2},
    {0x230, 7, F(1.0f), 0},
};

TEST(SvfAllpassBlockTest, ParameterAnswers) {
    ExpectAnswers(kAnswers);
    // A non-finite gain is ignored: the phaser sounds as one that never received it.
    BlockRig rig(44100.0f);
    BlockRig freshRig(44100.0f);
    auto phaser = CreateOnRig(0x230, rig);
    auto fresh = CreateOnRig(0x230, freshRig);
    ASSERT_EQ(SetBits(*phaser, 3, kNanBits), 0u);
    for (BlockRig* r : {&rig, &freshRig}) {
        for (std::uint32_t k = 1; k <= 4; ++k) {
            r->FillInput(k, 0.5f);
        }
        r->In(0)[0] = 1.0f;
    }
    phaser->Process(KZ_BLOCK_FRAMES);
    fresh->Process(KZ_BLOCK_FRAMES);
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        ASSERT_EQ(rig.Out(0)[i], freshRig.Out(0)[i]) << i;
    }
}

}  // namespace

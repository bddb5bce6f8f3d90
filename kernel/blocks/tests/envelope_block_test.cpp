// Envelope blocks: the attenuation law, the follower's jump and decay, the detector's attack and
// release constants and trajectories against a double-precision recurrence, and the parameter
// answers (including the negative times that would put a coefficient above 1).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "kernel/blocks/envelope/envelope_control_block.h"
#include "kernel/blocks/envelope/envelope_follower_block.h"
#include "kernel/blocks/envelope/threshold_attenuator_block.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"

namespace {

using kz_test::BlockRig;
using kz_test::CreateOnRig;
using kz_test::ExpectAnswers;
using kz_test::F;
using kz_test::kNanBits;
using kz_test::ParamAnswer;
using kz_test::SetBits;
using kz_test::SetFloat;

constexpr double kEnvelopeTwoPi = 6.283185307179586;
constexpr float kRates[] = {44100.0f, 48000.0f};

TEST(EnvelopeBlockTest, ThresholdAttenuatorLawAndLevelTimeConstant) {
    for (const float rate : kRates) {
        BlockRig rig(rate);
        auto block = CreateOnRig(0x104, rig);
        ASSERT_NE(block, nullptr);
        // Before Update the level is |x| itself: at or below the 0 dB threshold nothing changes.
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            rig.In(0)[i] = static_cast<float>(std::sin(0.05 * i));
        }
        block->Process(KZ_BLOCK_FRAMES);
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            ASSERT_EQ(rig.Out(0)[i], rig.In(0)[i]);
        }
        rig.FillInput(0, 1.25f);
        block->Process(KZ_BLOCK_FRAMES);
        EXPECT_FLOAT_EQ(rig.Out(0)[0], 0.75f * 1.25f);

        // -6 dB threshold and a 0.1 s level: coefficient exp(-2 pi / (0.1 fs)).
        ASSERT_EQ(block->Update(), 0u);
        ASSERT_EQ(SetFloat(*block, 1, -6.0f), 0u);
        ASSERT_EQ(SetFloat(*block, 2, 0.1f), 0u);
        block->Reset();
        rig.FillInput(0, 1.0f);
        double level = 1e-15;
        const double c = std::exp(-kEnvelopeTwoPi / (0.1 * rate));
        const double threshold = std::pow(10.0, -6.0 / 20.0);
        for (int call = 0; call < 40; ++call) {
            block->Process(KZ_BLOCK_FRAMES);
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                level = (level - 1.0) * c + 1.0;
                const double gain = 1.0 - std::fmax(level - threshold, 0.0);
                ASSERT_NEAR(rig.Out(0)[i], gain, 1e-5);
            }
        }
    }
}

TEST(EnvelopeBlockTest, FollowerPassesItsControlAndJumpsThenDecaysOnATransient) {
    for (const float rate : kRates) {
        BlockRig rig(rate);
        auto block = CreateOnRig(0x235, rig);
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(block->Update(), 0u);
        ASSERT_EQ(SetFloat(*block, 1, 2.0f), 0u);
        ASSERT_EQ(SetFloat(*block, 2, 0.01f), 0u);
        rig.FillInput(1, 0.3f);
        rig.FillInput(0, 0.0f);
        for (int call = 0; call < 10; ++call) {
            block->Process(KZ_BLOCK_FRAMES);
        }
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            ASSERT_NEAR(rig.Out(0)[i], 0.3f, 1e-9f);
        }
        rig.In(0)[10] = 0.5f;  // a transient against a silent average
        block->Process(KZ_BLOCK_FRAMES);
        const double jump = 0.5 * 2.0 * 39062.5 / rate;
        const double decay = std::exp(-kEnvelopeTwoPi / (0.01 * rate));
        const double control = 0.3f;
        EXPECT_NEAR(rig.Out(0)[10], control, 1e-9);  // the envelope before the frame's update
        EXPECT_NEAR((rig.Out(0)[11] - control) / jump, 1.0, 1e-5);
        for (std::uint32_t i = 12; i < 40; ++i) {
            EXPECT_NEAR((rig.Out(0)[i] - control) / (rig.Out(0)[i - 1] - control), decay, 1e-4)
                << i;
        }
    }
}

// The detector's envelope with k = 0 (it follows the level) for a constant input that steps
// down: attack toward the first level, release toward the second, each with the pole of its
// time. Read from 0x110's control output (the envelope itself) and from 0x10020's output
// x + x * envelope (its section passes the input, its maximum gain is 0 dB).
struct DetectorCase {
    std::uint32_t type;
    float rate;
    float attackSeconds;   // 0 stands for 10000 Hz
    float releaseSeconds;  // frequency 1/t
    float gainDb;          // input gain, plus the 1 dB offset; NaN: not set (gain 1)
};

// "Control48000Attack5msRelease50ms", "...GainMinus6dB": the case's settings, for its name.
std::string DetectorCaseName(const DetectorCase& c) {
    const auto ms = [](float seconds) { return std::to_string(std::lround(seconds * 1000.0f)); };
    std::string name = (c.type == 0x110 ? "Control" : "Gain") +
                       std::to_string(static_cast<int>(c.rate)) + "Attack" + ms(c.attackSeconds) +
                       "msRelease" + ms(c.releaseSeconds) + "ms";
    if (!std::isnan(c.gainDb)) {
        const long db = std::lround(c.gainDb);
        name +=
            "Gain" + std::string(db < 0 ? "Minus" : "") + std::to_string(db < 0 ? -db : db) + "dB";
    }
    return name;
}

void PrintTo(const DetectorCase& c, std::ostream* os) {
    *os << std::hex << "type 0x" << c.type << std::dec << " at " << c.rate << " Hz, attack "
        << c.attackSeconds << " s, release " << c.releaseSeconds << " s";
    if (!std::isnan(c.gainDb)) {
        *os << ", input gain " << c.gainDb << " dB";
    }
}

class DetectorTrajectoryTest : public ::testing::TestWithParam<DetectorCase> {};

TEST_P(DetectorTrajectoryTest, AttackAndReleaseFollowTheirPoles) {
    const DetectorCase& c = GetParam();
    BlockRig rig(c.rate);
    auto block = CreateOnRig(c.type, rig);
    ASSERT_NE(block, nullptr);
    const std::uint32_t s = c.type == 0x110 ? 0 : (1u << 10);  // 0x10020: section 1
    ASSERT_EQ(SetFloat(*block, s | 1, 1.0f), 0u);              // k = 0: follow the level
    ASSERT_EQ(SetFloat(*block, s | 4, c.attackSeconds), 0u);
    ASSERT_EQ(SetFloat(*block, s | 5, c.releaseSeconds), 0u);
    double inputGain = 1.0;
    if (!std::isnan(c.gainDb)) {
        ASSERT_EQ(SetFloat(*block, s | 3, c.gainDb), 0u);
        inputGain = std::pow(10.0, (c.gainDb + 1.0) / 20.0);
    }
    const auto pole = [&](double seconds) {
        const double f = seconds == 0.0 ? 10000.0 : 1.0 / seconds;
        return std::exp(-kEnvelopeTwoPi * f / c.rate);
    };
    const double ca = pole(c.attackSeconds);
    const double cr = pole(c.releaseSeconds);
    double env = 1e-15;
    for (int call = 0; call < 60; ++call) {
        const double x = call < 30 ? 0.4 : 0.1;
        rig.FillInput(0, static_cast<float>(x));
        block->Process(KZ_BLOCK_FRAMES);
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            const double e = x * inputGain;
            env = env > e ? cr * env + (1.0 - cr) * e : ca * env + (1.0 - ca) * e;
        }
        const double out = rig.Out(0)[KZ_BLOCK_FRAMES - 1];
        const double seen = c.type == 0x110 ? out : out / x - 1.0;
        ASSERT_NEAR(seen, std::min(env, 1.0), 5e-6) << call;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Detectors, DetectorTrajectoryTest,
    ::testing::Values(DetectorCase{0x110, 48000.0f, 0.005f, 0.05f, NAN},  // 200 Hz, 20 Hz
                      DetectorCase{0x10020, 48000.0f, 0.005f, 0.05f, NAN},
                      DetectorCase{0x110, 44100.0f, 0.0f, 0.02f, 0.0f},  // 10 kHz, 50 Hz, +1 dB
                      DetectorCase{0x110, 48000.0f, 0.0f, 0.02f, -6.0f}),
    [](const auto& info) { return DetectorCaseName(info.param); });

TEST(EnvelopeBlockTest, DetectorChangeModeDecaysAndControlNeverExceedsOne) {
    BlockRig rig(44100.0f);
    auto block = CreateOnRig(0x110, rig);
    rig.FillInput(0, 0.5f);  // constant input, k = 1: only the first step counts
    for (int call = 0; call < 200; ++call) {
        block->Process(KZ_BLOCK_FRAMES);
    }
    EXPECT_LT(rig.Out(0)[KZ_BLOCK_FRAMES - 1], 1e-6f);

    SetFloat(*block, 1, 1.0f);   // follow the level
    SetFloat(*block, 3, 20.0f);  // +21 dB
    SetFloat(*block, 4, 0.0f);
    for (int call = 0; call < 50; ++call) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            rig.In(0)[i] = static_cast<float>(std::sin(0.1 * (call * KZ_BLOCK_FRAMES + i)));
        }
        block->Process(KZ_BLOCK_FRAMES);
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            ASSERT_LE(rig.Out(0)[i], 1.0f);
        }
    }
    EXPECT_EQ(*std::max_element(rig.Out(0), rig.Out(0) + KZ_BLOCK_FRAMES), 1.0f);
}

TEST(EnvelopeBlockTest, EnvelopeGainWithNoGainPassesItsInputAndReachesItsSection) {
    BlockRig rig(44100.0f);
    auto block = CreateOnRig(0x10020, rig);
    ASSERT_EQ(SetFloat(*block, (1u << 10) | 6, -300.0f), 0u);
    ASSERT_EQ(SetBits(*block, 2049, 8), 0u);  // section 2, index 1: band-pass
    SetFloat(*block, (1u << 10) | 1, 1.0f);
    SetFloat(*block, (1u << 10) | 4, 0.0f);
    for (int call = 0; call < 20; ++call) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            rig.In(0)[i] = static_cast<float>(std::sin(0.07 * (call * KZ_BLOCK_FRAMES + i)));
        }
        block->Process(KZ_BLOCK_FRAMES);
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            ASSERT_NEAR(rig.Out(0)[i], rig.In(0)[i], 1e-7f);
        }
    }
    // With 0 dB maximum the band-passed copy is added, scaled by the envelope.
    ASSERT_EQ(SetFloat(*block, (1u << 10) | 6, 0.0f), 0u);
    block->Process(KZ_BLOCK_FRAMES);
    double diff = 0.0;
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        diff = std::fmax(diff, std::fabs(rig.Out(0)[i] - rig.In(0)[i]));
    }
    EXPECT_GT(diff, 0.05);
}

const ParamAnswer kAnswers[] = {
    // 0x104: non-finite ignored with 0; out of range 2; unknown ids 0.
    {0x104, 1, F(-61.0f), 2},
    {0x104, 1, F(-60.0f), 0},
    {0x104, 2, F(2.5f), 2},
    {0x104, 2, F(0.005f), 2},
    {0x104, 9, F(1.0f), 0},
    {0x104, 1, kNanBits, 0},
    // 0x235: non-finite 2; unknown id 3; a negative decay time 2.
    {0x235, 1, F(-3.0f), 0},
    {0x235, 2, F(0.0f), 0},
    {0x235, 2, F(-0.1f), 2},
    {0x235, 2, kNanBits, 2},
    {0x235, 3, F(1.0f), 3},
    // 0x110: non-finite 2; unknown id 3; negative times 2.
    {0x110, 1, F(0.5f), 0},
    {0x110, 2, F(0.1f), 0},
    {0x110, 4, F(-0.01f), 2},
    {0x110, 5, F(-1.0f), 2},
    {0x110, 5, F(0.0f), 0},
    {0x110, 6, F(1.0f), 3},
    {0x110, 0, F(1.0f), 3},
    {0x110, 3, kNanBits, 2},
    // 0x10020: section 0 answers 1, section 1 the detector plus index 6, section 2 the biquad
    // section, other sections 3; non-finite values 2.
    {0x10020, 1, F(1.0f), 1},
    {0x10020, 0x0401, F(0.5f), 0},
    {0x10020, 0x0404, F(-0.5f), 2},
    {0x10020, 0x0406, F(-6.0f), 0},
    {0x10020, 0x0407, F(0.0f), 3},
    {0x10020, 0x0403, kNanBits, 2},
    {0x10020, 0x0406, kNanBits, 2},
    {0x10020, 0x0801, 3, 0},
    {0x10020, 0x0802, F(1000.0f), 0},
    {0x10020, 0x0802, F(30000.0f), 2},
    {0x10020, 0x0803, kNanBits, 2},
    {0x10020, 0x0C01, F(0.0f), 3},
};

TEST(EnvelopeBlockTest, ParameterAnswers) {
    ExpectAnswers(kAnswers);
    // An ignored threshold leaves 0 dB: a signal at full scale passes unchanged.
    BlockRig rig(44100.0f);
    auto att = CreateOnRig(0x104, rig);
    ASSERT_EQ(SetBits(*att, 1, kNanBits), 0u);
    rig.FillInput(0, 1.0f);
    att->Process(KZ_BLOCK_FRAMES);
    EXPECT_EQ(rig.Out(0)[KZ_BLOCK_FRAMES - 1], 1.0f);
}

}  // namespace

// Modulated delays with their own modulation sources: the composite modulation block, the
// four-voice modulated delay and the stereo modulated delay with its two rotors. Answers and
// refusals (feedback whose loop gain would reach unity, band-pass words that would not be finite
// among them), the stated defaults (read time, latency offset, LFO outputs, random holds), a
// voice transposing a tone by the slope its triangle LFO implies, and the rotor sweeping a
// voice's delay along its parabolic wave, with phases that wrap for any speed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/blocks/modulation/composite_modulation_block.h"
#include "kernel/blocks/modulation/multi_voice_mod_delay_block.h"
#include "kernel/blocks/modulation/stereo_mod_delay_block.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"

namespace {

using kz_test::BlockRig;
using kz_test::CreateOnRig;
using kz_test::F;

constexpr double kPi = 3.141592653589793;

std::uint32_t Set(KzBlock& block, std::uint32_t section, std::uint32_t index, std::uint32_t bits) {
    const KzParamId id = KzMakeParamId(section, index);
    return block.SetParam(id, &bits);
}

template <class T>
T& As(std::unique_ptr<KzBlock>& block) {
    return *static_cast<T*>(block.get());
}

TEST(ModulatedDelayBlocks, Answers) {
    using kz_test::kNanBits;
    const kz_test::ParamAnswer answers[] = {
        // Composite modulation 0x10019.
        {0x10019, KzMakeParamId(1, 0x14), F(1.0f), 3},
        {0x10019, KzMakeParamId(2, 4), F(-6.0f), 3},
        {0x10019, KzMakeParamId(2, 3), kNanBits, 2},
        {0x10019, KzMakeParamId(13, 1), F(13.0f), 2},
        {0x10019, KzMakeParamId(13, 1), F(12.0f), 0},
        {0x10019, KzMakeParamId(13, 4), 2, 2},
        {0x10019, KzMakeParamId(13, 4), 1, 0},
        {0x10019, KzMakeParamId(13, 2), kNanBits, 0},
        {0x10019, KzMakeParamId(13, 2), F(0.0f), 2},  // feedback gain 1: the loop would not decay
        {0x10019, KzMakeParamId(13, 2), F(-1.0f), 0},
        {0x10019, KzMakeParamId(18, 0), F(1.0f), 1},
        {0x10019, KzMakeParamId(18, 0), kNanBits, 2},
        {0x10019, KzMakeParamId(19, 0), kNanBits, 1},
        {0x10019, KzMakeParamId(0, 5), F(1.0f), 0},
        {0x10019, KzMakeParamId(15, 2), kNanBits, 0},  // whatever section B answers
        {0x10019, KzMakeParamId(7, 2), kNanBits, 2},   // biquad 1's answer
        {0x10019, KzMakeParamId(6, 3), kNanBits, 0},
        {0x10019, KzMakeParamId(11, 2), kNanBits, 0},
        // Four-voice modulated delay 0x21a.
        {0x21a, KzMakeParamId(1, 0x14), F(1.0f), 3},
        {0x21a, KzMakeParamId(3, 64), F(2.5f), 2},
        {0x21a, KzMakeParamId(6, 64), F(2.0f), 0},
        {0x21a, KzMakeParamId(4, 448), F(20000.0f), 2},
        {0x21a, KzMakeParamId(12, 4), 2, 2},
        {0x21a, KzMakeParamId(12, 2), F(0.0f), 2},
        {0x21a, KzMakeParamId(12, 2), F(-0.5f), 0},
        {0x21a, KzMakeParamId(12, 3), kNanBits, 0},
        {0x21a, KzMakeParamId(7, 4), F(-6.0f), 3},
        {0x21a, KzMakeParamId(10, 1), F(1.0f), 0},
        {0x21a, KzMakeParamId(14, 1), F(1.0f), 0},
        {0x21a, KzMakeParamId(15, 1), F(1.0f), 1},
        {0x21a, KzMakeParamId(5, 1), kNanBits, 2},
        // Stereo modulated delay 0x240.
        {0x240, KzMakeParamId(12, 64), F(3.0f), 2},
        {0x240, KzMakeParamId(13, 448), F(20000.0f), 2},
        {0x240, KzMakeParamId(11, 9), F(1.0f), 3},
        {0x240, KzMakeParamId(11, 2), F(-1.0f), 0},
        {0x240, KzMakeParamId(16, 0), F(1.0f), 0},
        {0x240, KzMakeParamId(17, 0), F(1.0f), 1},
        {0x240, KzMakeParamId(14, 9), F(1.0f), 0},
        {0x240, KzMakeParamId(11, 1), kNanBits, 2},
        {0x240, KzMakeParamId(4, 2), kNanBits, 2},  // section 4's answer
    };
    kz_test::ExpectAnswers(answers);
}

TEST(FeedbackOnePole, RefusesEveryFilterWhosePeakGainReachesOne) {
    // Mode 1 puts the pole at -a: its gain peaks at a g / (1 - a) at the Nyquist frequency.
    const KzEngineContext ctx;
    struct Case {
        float level;
        float frequency;
        std::uint32_t mode;
        std::uint32_t answer;
    };
    const Case cases[] = {
        {-0.1f, 0.0f, 0, 0},    {0.0f, 0.0f, 0, 2},    {-0.1f, 5000.0f, 0, 0}, {6.0f, 500.0f, 0, 2},
        {-6.0f, 5000.0f, 1, 0}, {-6.0f, 500.0f, 1, 2}, {-6.0f, 0.0f, 2, 2},
    };
    for (const Case& c : cases) {
        KzFeedbackOnePole f;
        f.SetHost(&ctx);
        EXPECT_EQ(f.Set(c.level, c.frequency, c.mode), c.answer)
            << c.level << " dB " << c.frequency << " Hz mode " << c.mode;
        if (c.answer == 0) {
            const double peak = std::fabs(f.gain) / (1.0 - std::fabs(f.pole));
            EXPECT_LT(peak, 1.0);
            const double a = std::exp(-2.0 * kPi * c.frequency / ctx.rate);
            const double g = std::pow(10.0, c.level / 20.0);
            EXPECT_NEAR(f.pole, c.frequency == 0.0f ? 0.0 : (c.mode == 0 ? a : -a), 1e-6);
            EXPECT_NEAR(f.gain, c.frequency == 0.0f ? g : (c.mode == 0 ? (1 - a) * g : a * g),
                        1e-6);
        }
    }
}

TEST(CompositeModulationBlock, DefaultsDelayByHalfASecondPlusTheLatencyAtHalfGain) {
    BlockRig rig(48000.0f);
    auto block = CreateOnRig(0x10019, rig);
    ASSERT_NE(block, nullptr);
    auto& mod = As<KzCompositeModulationBlock>(block);
    EXPECT_EQ(mod.LineLength(), 144000u);
    EXPECT_NEAR(mod.LatencyOffset(), 48000.0 * 0.0004096, 1e-3);
    EXPECT_NEAR(mod.Limit(), 35156.25 / 48000.0, 1e-7);
    ASSERT_EQ(Set(*block, 13, 2, F(-120.0f)), 0u);  // no repeats in the measured window
    // The impulse enters after the fade-in; the centroid of what comes out lies at 0.5 s plus
    // the latency offset after it.
    constexpr std::uint32_t kAt = 4096;
    double sum = 0.0;
    double moment = 0.0;
    for (std::uint32_t c = 0; c < 240; ++c) {
        rig.FillInput(0, 0.0f);
        if (c == kAt / KZ_BLOCK_FRAMES) {
            rig.In(0)[0] = 1.0f;
        }
        block->Process(KZ_BLOCK_FRAMES);
        if (c == 0) {
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                EXPECT_NEAR(rig.Out(2)[i], std::sin(2.0 * kPi * (i + 1) / 48000.0), 1e-4);
                for (std::uint32_t k = 3; k <= 6; ++k) {
                    EXPECT_EQ(rig.Out(k)[i], 0.0f);
                }
            }
        }
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            ASSERT_EQ(rig.Out(0)[i], rig.Out(1)[i]);
            const double n = static_cast<double>(c * KZ_BLOCK_FRAMES + i);
            sum += rig.Out(0)[i];
            moment += n * rig.Out(0)[i];
        }
    }
    EXPECT_NEAR(sum, 0.5, 1e-4);
    EXPECT_NEAR(moment / sum - kAt, 24000.0 + 48000.0 * 0.0004096, 1e-2);
}

TEST(CompositeModulationBlock, RandomLfosHoldAndSquaringDriveStaysNonNegative) {
    BlockRig rig(48000.0f);
    auto block = CreateOnRig(0x10019, rig);
    auto& mod = As<KzCompositeModulationBlock>(block);
    ASSERT_EQ(Set(*block, 5, 16, 3), 0u);  // LFO 4 becomes a random LFO at 1 Hz
    EXPECT_EQ(mod.Lfo(4).waveform, 3u);
    EXPECT_EQ(mod.Lfo(4).hold, 48000u);
    ASSERT_EQ(Set(*block, 5, 32, F(0.5f)), 0u);
    EXPECT_EQ(mod.Lfo(4).hold, 96000u);          // a new target every 96002 frames
    ASSERT_EQ(Set(*block, 5, 32, F(0.0f)), 0u);  // 0 Hz: holds for ever, no division fault
    EXPECT_EQ(mod.Lfo(4).hold, 0xFFFFFFFFu);
    // Waveform 7 is not taken, but the LFO is prepared again.
    ASSERT_EQ(Set(*block, 1, 0x11, 0), 0u);
    ASSERT_EQ(Set(*block, 1, 0x11, 7), 0u);
    EXPECT_EQ(mod.Lfo(1).waveform, 0u);
    EXPECT_EQ(mod.Lfo(1).stateA, -1.0f);

    ASSERT_EQ(Set(*block, 11, 1, 5), 0u);
    ASSERT_EQ(Set(*block, 11, 2, F(20.0f)), 0u);
    ASSERT_EQ(Set(*block, 4, 64, F(0.001f)), 0u);
    block->Reset();
    for (std::uint32_t c = 0; c < 60; ++c) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            rig.In(0)[i] = static_cast<float>(std::sin(0.05 * (c * KZ_BLOCK_FRAMES + i)));
        }
        block->Process(KZ_BLOCK_FRAMES);
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            ASSERT_TRUE(std::isfinite(rig.Out(0)[i]));
            ASSERT_GE(rig.Out(0)[i], 0.0f) << c << " " << i;
        }
    }
}

// The swept band-pass's words D = gain / q and Q = 1 / q: a q of 0 and gains whose words would
// overflow are refused (2) and leave the words as they were; every value with finite words is
// taken. Whatever was sent, the band-pass then runs on a sine without a value that is no number.
TEST(CompositeModulationBlock, BandPassWordsThatWouldNotBeFiniteAreRefused) {
    struct Setting {
        std::uint32_t index;  // section 6: 1 gain dB, 2 q
        float value;
        std::uint32_t answer;
    };
    struct Case {
        const char* name;
        std::vector<Setting> settings;
    };
    const Case cases[] = {
        {"q of 0", {{2, 0.0f, 2}}},
        {"q of -0", {{2, -0.0f, 2}}},
        {"gain beyond a float", {{1, 800.0f, 2}}},
        {"gain and q whose product overflows", {{1, 600.0f, 0}, {2, 1e-10f, 2}}},
        {"gain whose product with q overflows", {{2, 0.1f, 0}, {1, 770.0f, 2}}},
        {"large but finite words", {{1, 600.0f, 0}, {2, 4.0f, 0}}},
        {"ordinary values", {{1, 6.0f, 0}, {2, 0.7f, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockRig rig(48000.0f);
        auto block = CreateOnRig(0x10019, rig);
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(Set(*block, 4, 64, F(0.001f)), 0u);  // a short read time: the sine gets through
        for (const Setting& setting : c.settings) {
            EXPECT_EQ(Set(*block, 6, setting.index, F(setting.value)), setting.answer)
                << setting.index << " " << setting.value;
        }
        ASSERT_EQ(Set(*block, 6, 5, 1), 0u);  // band-pass on
        block->Reset();
        for (std::uint32_t call = 0; call < 40; ++call) {
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                rig.In(0)[i] =
                    static_cast<float>(0.5 * std::sin(0.13 * (call * KZ_BLOCK_FRAMES + i)));
            }
            block->Process(KZ_BLOCK_FRAMES);
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                ASSERT_FALSE(std::isnan(rig.Out(0)[i])) << "call " << call << " frame " << i;
            }
        }
    }
}

// Mean frequency of a signal from its first and last rising zero crossings (interpolated).
double CrossingFrequency(const std::vector<float>& y, double rate) {
    double first = -1.0;
    double last = -1.0;
    int periods = -1;
    for (std::size_t i = 1; i < y.size(); ++i) {
        if (y[i - 1] < 0.0f && y[i] >= 0.0f) {
            const double t = static_cast<double>(i - 1) + y[i - 1] / (y[i - 1] - y[i]);
            if (first < 0.0) {
                first = t;
            }
            last = t;
            ++periods;
        }
    }
    return periods > 0 ? periods * rate / (last - first) : 0.0;
}

TEST(MultiVoiceModDelayBlock, ATriangleLfoTransposesByItsSlope) {
    // Voice 0 alone, read at 0.1 s plus depth x triangle: the triangle falls over the first half
    // of its 1 Hz period and rises over the second, moving the delay by 4 f d samples a sample
    // (d the depth in seconds): a 1 kHz tone comes out at 1000 (1 + 4 f d), then 1000 (1 - 4 f d).
    constexpr double kRate = 48000.0;
    constexpr double kDepth = 0.01;
    BlockRig rig(static_cast<float>(kRate));
    auto block = CreateOnRig(0x21a, rig);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(As<KzMultiVoiceModDelayBlock>(block).LineLength(), 144000u);
    ASSERT_EQ(Set(*block, 1, 0x10, 0), 0u);  // LFO 0: triangle
    ASSERT_EQ(Set(*block, 1, 0x20, F(1.0f)), 0u);
    ASSERT_EQ(Set(*block, 2, 0, F(0.0f)), 0u);  // weight 1
    ASSERT_EQ(Set(*block, 3, 64, F(0.1f)), 0u);
    ASSERT_EQ(Set(*block, 3, 192, F(static_cast<float>(kDepth))), 0u);
    ASSERT_EQ(Set(*block, 3, 448, F(10000.0f)), 0u);
    ASSERT_EQ(Set(*block, 7, 0, F(0.0f)), 0u);
    for (std::uint32_t k = 1; k < 4; ++k) {
        ASSERT_EQ(Set(*block, 7, k, F(-120.0f)), 0u);
    }
    ASSERT_EQ(Set(*block, 12, 1, F(0.0f)), 0u);
    ASSERT_EQ(Set(*block, 12, 2, F(-120.0f)), 0u);
    block->Reset();

    std::vector<float> y;
    std::vector<float> tap;
    for (std::uint32_t c = 0; c < 375; ++c) {  // 1 s
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            const double n = c * KZ_BLOCK_FRAMES + i;
            rig.In(0)[i] = static_cast<float>(std::sin(2.0 * kPi * 1000.0 * n / kRate));
        }
        block->Process(KZ_BLOCK_FRAMES);
        y.insert(y.end(), rig.Out(0), rig.Out(0) + KZ_BLOCK_FRAMES);
        tap.insert(tap.end(), rig.Out(2), rig.Out(2) + KZ_BLOCK_FRAMES);
    }
    // After a call, output 2 holds voice 0's tap, which is all the output carries.
    for (std::size_t i = 24000; i < y.size(); ++i) {
        ASSERT_NEAR(y[i], tap[i], 1e-4) << i;
    }
    const auto window = [&](double from, double to) {
        return std::vector<float>(y.begin() + static_cast<long>(from * kRate),
                                  y.begin() + static_cast<long>(to * kRate));
    };
    const double shift = 4.0 * 1.0 * kDepth;
    EXPECT_NEAR(CrossingFrequency(window(0.15, 0.45), kRate), 1000.0 * (1.0 + shift), 0.5);
    EXPECT_NEAR(CrossingFrequency(window(0.55, 0.95), kRate), 1000.0 * (1.0 - shift), 0.5);
}

TEST(StereoModDelayBlock, RotorTermsAndPhasesThatWrapForAnySpeed) {
    KzStereoModDelayBlock::Rotor r;
    r.floor = 0.0f;  // AM depth 1
    r.slope = 4.0f;
    EXPECT_EQ(r.Am(0.5f), 0.0f);
    EXPECT_EQ(r.Am(-0.3f), 0.0f);
    EXPECT_FLOAT_EQ(r.Am(1.0f), 1.0f);
    EXPECT_FLOAT_EQ(r.Am(-0.75f), 0.25f);
    EXPECT_FLOAT_EQ(KzStereoModDelayBlock::Shape(0.0f), -1.0f);
    EXPECT_FLOAT_EQ(KzStereoModDelayBlock::Shape(0.5f), 0.0f);
    EXPECT_FLOAT_EQ(KzStereoModDelayBlock::Shape(-1.0f), 1.0f);
    for (const float x : {1.5f, 7.25f, -5.5f, 1000.75f, -3.0f}) {
        const float w = KzStereoModDelayBlock::WrapPhase(x);
        EXPECT_GE(w, -1.0f) << x;
        EXPECT_LE(w, 1.0f) << x;
        const double turns = (static_cast<double>(x) - w) / 2.0;
        EXPECT_NEAR(turns, std::round(turns), 1e-4) << x;
    }

    BlockRig rig(48000.0f);
    auto block = CreateOnRig(0x240, rig);
    ASSERT_NE(block, nullptr);
    auto& smd = As<KzStereoModDelayBlock>(block);
    EXPECT_EQ(smd.LineLength(), 2400u);
    ASSERT_EQ(Set(*block, 11, 1, F(6.0f)), 0u);
    EXPECT_FLOAT_EQ(smd.RotorAt(0).speed.target, 0.00025f);
    for (const float speed : {30000.0f, -250000.0f, 3e37f}) {
        ASSERT_EQ(Set(*block, 11, 5, F(speed)), 0u);
        block->Reset();
        block->Process(KZ_BLOCK_FRAMES);
        EXPECT_GE(smd.RotorAt(1).phase, -1.0f) << speed;
        EXPECT_LE(smd.RotorAt(1).phase, 1.0f) << speed;
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            ASSERT_TRUE(std::isfinite(rig.Out(0)[i]));
        }
    }
}

TEST(StereoModDelayBlock, RotorOneSweepsBothVoicesAlongItsWaveInQuadrature) {
    // A ramp input makes the delay readable: every filter passes, AM depth 0, same = cross = 0,
    // so output 0 = delayed 2x (line A holds 2x) + 2x (branch 2), and the delay is
    // n - (output - 2x[n]) / (2 k). The ramp crosses 0 in the middle of the measured stretch:
    // the lines' fade settles a little below 1 in float, which scales the delayed ramp, and the
    // error that makes grows with the ramp's distance from 0.
    constexpr double kRate = 48000.0;
    constexpr double kSlope = 1e-5;
    constexpr double kBase = 0.01 * kRate;
    constexpr double kDepth = 0.005 * kRate;
    BlockRig rig(static_cast<float>(kRate));
    auto block = CreateOnRig(0x240, rig);
    ASSERT_EQ(Set(*block, 14, 3, F(0.0f)), 0u);  // same
    ASSERT_EQ(Set(*block, 11, 1, F(2.0f)), 0u);  // rotor 1 at 2 Hz
    ASSERT_EQ(Set(*block, 11, 3, F(0.5f)), 0u);  // a quarter turn between the sides
    ASSERT_EQ(Set(*block, 11, 4, F(0.0f)), 0u);
    ASSERT_EQ(Set(*block, 11, 8, F(0.0f)), 0u);
    for (std::uint32_t side : {12u, 13u}) {
        ASSERT_EQ(Set(*block, side, 64, F(0.01f)), 0u);
        ASSERT_EQ(Set(*block, side, 192, F(0.005f)), 0u);
        ASSERT_EQ(Set(*block, side, 448, F(10000.0f)), 0u);
    }
    block->Reset();
    const double latency = kRate * 0.0004096;
    double phase = -1.0;  // rotor 1 in double precision
    double worst = 0.0;
    constexpr double kZeroAt = 600.0 * KZ_BLOCK_FRAMES;
    for (std::uint32_t c = 0; c < 640; ++c) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            rig.In(0)[i] = static_cast<float>(kSlope * (c * KZ_BLOCK_FRAMES + i - kZeroAt));
        }
        block->Process(KZ_BLOCK_FRAMES);
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            phase += 4.0 / kRate;
            if (phase > 1.0) {
                phase -= 2.0;
            }
            if (c < 560) {
                continue;  // the lines' fade-in is still settling
            }
            const double n = c * KZ_BLOCK_FRAMES + i;
            double q = phase + 0.5;
            q = q > 1.0 ? q - 2.0 : q;
            double q2 = q + 0.5;
            q2 = q2 > 1.0 ? q2 - 2.0 : q2;
            const auto shape = [](double p) {
                const double u = 2.0 * std::fabs(p) - 1.0;
                return (2.0 - std::fabs(u)) * u;
            };
            const double expectA = kBase + latency + kDepth * shape(q);
            const double expectB = kBase + latency + kDepth * shape(q2);
            const double x2 = 2.0 * kSlope * (n - kZeroAt);
            const double dA = n - kZeroAt - (rig.Out(0)[i] - x2) / (2.0 * kSlope);
            const double dB = n - kZeroAt - (rig.Out(1)[i] - x2) / (2.0 * kSlope);
            worst = std::fmax(worst, std::fmax(std::fabs(dA - expectA), std::fabs(dB - expectB)));
        }
    }
    EXPECT_LT(worst, 1.0);  // samples, against a sweep of +-240
}

}  // namespace

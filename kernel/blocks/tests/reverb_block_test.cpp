// Reverb blocks: the allpass diffusers, the eight-line feedback network and the half-rate stereo
// reverb. Line lengths, time targets and section coefficients against values computed in double
// precision; answers and refusals (only settings under which a loop would not decay are refused
// or limited, whatever order they arrive in); diffusers as pure delays, as lossless allpasses
// and at gains of +-1; impulse responses that stay finite and decay over a sweep of accepted
// settings at the edges of their ranges, with the measured decay time compared with what the
// settings imply.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/blocks/reverb/allpass_diffuser_blocks.h"
#include "kernel/blocks/reverb/feedback_network_block.h"
#include "kernel/blocks/reverb/stereo_reverb_block.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"

namespace {

using kz_test::BlockRig;
using kz_test::CreateOnRig;
using kz_test::F;

std::uint32_t Set(KzBlock& block, std::uint32_t id, std::uint32_t bits) {
    return block.SetParam(id, &bits);
}

template <class T>
T& As(std::unique_ptr<KzBlock>& block) {
    return *static_cast<T*>(block.get());
}

// Runs `calls` blocks of 128 frames with an impulse at frame 0 of input `bus` and answers what
// output `outBus` held, `perCall` values per call.
std::vector<double> ImpulseResponse(KzBlock& block, BlockRig& rig, std::uint32_t calls,
                                    std::uint32_t outBus, std::uint32_t perCall,
                                    std::uint32_t bus = 0) {
    std::vector<double> y;
    for (std::uint32_t c = 0; c < calls; ++c) {
        rig.FillInput(bus, 0.0f);
        if (c == 0) {
            rig.In(bus)[0] = 1.0f;
        }
        block.Process(KZ_BLOCK_FRAMES);
        y.insert(y.end(), rig.Out(outBus), rig.Out(outBus) + perCall);
    }
    return y;
}

// Time (in samples) for the energy envelope to fall by 60 dB: the slope of a straight line fitted
// to the backward-integrated energy in dB between -5 and -45 dB (a fit rather than two crossings,
// since a sparse echo train makes that curve a staircase). 0 when it never falls that far.
double MeasuredT60(const std::vector<double>& y) {
    std::vector<double> tail(y.size() + 1, 0.0);
    for (std::size_t i = y.size(); i-- > 0;) {
        tail[i] = tail[i + 1] + y[i] * y[i];
    }
    double n = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    bool reached = false;
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double db = 10.0 * std::log10(tail[i] / tail[0] + 1e-300);
        if (db < -45.0) {
            reached = true;
            break;
        }
        if (db <= -5.0) {
            const double x = static_cast<double>(i);
            n += 1.0;
            sx += x;
            sy += db;
            sxx += x * x;
            sxy += x * db;
        }
    }
    if (!reached || n < 2.0) {
        return 0.0;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return -60.0 / slope;
}

// ---- Feedback network 0x204 ----

TEST(FeedbackNetworkBlock, TimeTargetsAndLineLengthsFollowTheDefaultSize) {
    for (const float rate : {44100.0f, 48000.0f}) {
        BlockRig rig(rate);
        auto block = CreateOnRig(0x204, rig);
        ASSERT_NE(block, nullptr);
        auto& fdn = As<KzFeedbackNetworkBlock>(block);
        double t = (54.0 / 340.0) * rate * 0.5;
        for (std::uint32_t i = 0; i < 8; ++i) {
            EXPECT_NEAR(fdn.TimeTarget(i), t, t * 1e-5) << rate << " line " << i;
            EXPECT_EQ(fdn.LineLength(i), static_cast<std::uint32_t>(fdn.TimeTarget(i)) + 1);
            t *= 1.1373;
        }
    }
    // The stated values at 44100 Hz: the first and last targets and lines.
    BlockRig rig(44100.0f);
    auto block = CreateOnRig(0x204, rig);
    auto& fdn = As<KzFeedbackNetworkBlock>(block);
    EXPECT_NEAR(fdn.TimeTarget(0), 3502.06, 0.01);
    EXPECT_NEAR(fdn.TimeTarget(7), 8618.84, 0.01);
    EXPECT_EQ(fdn.LineLength(0), 3503u);
    EXPECT_EQ(fdn.LineLength(7), 8619u);
}

TEST(FeedbackNetworkBlock, Answers) {
    // Every finite decay amount answers 0, those whose gain would lift the loop to unity too.
    const kz_test::ParamAnswer answers[] = {
        {0x204, 1, F(1.0f), 0},  {0x204, 1, F(0.9f), 0},   {0x204, 1, F(0.66f), 0},
        {0x204, 1, F(0.64f), 0}, {0x204, 1, F(0.0f), 0},   {0x204, 1, F(1.34f), 0},
        {0x204, 1, F(1.36f), 0}, {0x204, 1, F(-1e30f), 0}, {0x204, 1, kz_test::kNanBits, 2},
        {0x204, 2, F(-5.0f), 0}, {0x204, 3, F(200.0f), 0}, {0x204, 4, F(-6.0f), 0},
        {0x204, 5, F(1.0f), 2},  {0x204, 0, F(1.0f), 2},   {0x204, 3, kz_test::kDenormalBits, 2},
    };
    kz_test::ExpectAnswers(answers);
}

TEST(FeedbackNetworkBlock, DecayGainsBeyondTheStableRangeAreLimitedBelowIt) {
    // The Hadamard mix is not scaled, so the loop reaches unity at a decay gain 1 - v of
    // 1/sqrt(8): amounts at or past that bound take the largest gain below it, with its sign.
    const double bound = 1.0 / std::sqrt(8.0);
    for (const float amount : {0.64f, 0.0f, -3.0f, 1.36f, 2.0f, 1e30f}) {
        SCOPED_TRACE(amount);
        BlockRig rig(44100.0f);
        auto block = CreateOnRig(0x204, rig);
        ASSERT_EQ(Set(*block, 1, F(amount)), 0u);
        ASSERT_EQ(Set(*block, 2, F(10000.0f)), 0u);  // damping corner far above the content
        block->Reset();
        const double gain = 1.0 - static_cast<double>(amount);
        EXPECT_LT(std::fabs(static_cast<double>(As<KzFeedbackNetworkBlock>(block).DecayGain())),
                  bound);
        EXPECT_GT(std::fabs(static_cast<double>(As<KzFeedbackNetworkBlock>(block).DecayGain())),
                  bound * (1.0 - 1e-6));
        EXPECT_EQ(As<KzFeedbackNetworkBlock>(block).DecayGain() > 0.0f, gain > 0.0);
        // A loop just below unity: the response neither grows nor loses a value.
        const std::vector<double> y = ImpulseResponse(*block, rig, 3000, 0, 64);
        double early = 0.0;
        double late = 0.0;
        for (std::size_t i = 0; i < y.size(); ++i) {
            ASSERT_TRUE(std::isfinite(y[i])) << i;
            double& peak = i < y.size() / 2 ? early : late;
            peak = std::fmax(peak, std::fabs(y[i]));
        }
        EXPECT_LE(late, early);
    }
}

TEST(FeedbackNetworkBlock, DecayAmountOneLeavesOnlyInputOneWithoutTheOutputGain) {
    BlockRig rig(44100.0f);
    auto block = CreateOnRig(0x204, rig);
    ASSERT_EQ(Set(*block, 1, F(1.0f)), 0u);
    ASSERT_EQ(Set(*block, 4, F(12.0f)), 0u);
    block->Reset();
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        rig.In(0)[i] = 0.5f;                                   // injected into the lines
        rig.In(1)[i] = 0.01f * static_cast<float>(1 + i % 8);  // channel j carries (j + 1) / 100
    }
    for (int c = 0; c < 2000; ++c) {
        block->Process(32);  // 16 half-rate frames: the eight-channel buses' whole content
    }
    for (std::uint32_t k = 0; k < 16; ++k) {
        EXPECT_NEAR(rig.Out(0)[k], 0.01 + 0.03 + 0.05 + 0.07, 1e-6) << k;
        EXPECT_NEAR(rig.Out(1)[k], 0.02 + 0.04 + 0.06 + 0.08, 1e-6) << k;
    }
}

TEST(FeedbackNetworkBlock, ImpulseDecaysAtTheRateItsLoopGainImplies) {
    // Every pass through a line of m half-rate samples scales by sqrt(8) x decay gain, so the
    // decay per sample lies between what the shortest and the longest line give.
    for (const float amount : {0.66f, 0.75f, 0.9f, 1.34f}) {
        BlockRig rig(44100.0f);
        auto block = CreateOnRig(0x204, rig);
        auto& fdn = As<KzFeedbackNetworkBlock>(block);
        ASSERT_EQ(Set(*block, 1, F(amount)), 0u);
        ASSERT_EQ(Set(*block, 2, F(10000.0f)), 0u);  // damping corner far above the content
        block->Reset();
        const double loss = -20.0 * std::log10(std::sqrt(8.0) * std::fabs(1.0 - amount));
        const double shortest = 60.0 / loss * fdn.LineLength(0);
        const double longest = 60.0 / loss * fdn.LineLength(7);
        const auto calls = static_cast<std::uint32_t>(1.5 * longest / 64.0) + 200;
        // Input 0 of channel 0 at half-rate frame 0; output 0 sums the even lines.
        const std::vector<double> y = ImpulseResponse(*block, rig, calls, 0, 64);
        for (double v : y) {
            ASSERT_TRUE(std::isfinite(v));
        }
        const double t60 = MeasuredT60(y);
        EXPECT_GE(t60, shortest * 0.9) << amount;
        EXPECT_LE(t60, longest * 1.1) << amount;
    }
}

// ---- Allpass diffusers 0x205 and 0x228 ----

TEST(AllpassDiffuserBlocks, Answers) {
    const kz_test::ParamAnswer answers[] = {
        {0x205, 68, F(0.5f), 1},    {0x205, 63, F(0.5f), 2},     {0x205, 256, F(0.5f), 2},
        {0x205, 196, F(0.5f), 1},   {0x205, 192, F(-0.999f), 0}, {0x205, 192, F(-1.0f), 0},
        {0x205, 192, F(1.0f), 0},   {0x205, 192, F(-1.01f), 2},  {0x205, 193, F(1.01f), 2},
        {0x205, 64, F(-0.001f), 2}, {0x205, 64, F(0.1f), 0},     {0x205, 64, F(0.11f), 0},
        {0x205, 64, F(2.0f), 0},    {0x205, 64, F(1e30f), 0},    {0x205, 64, kz_test::kNanBits, 2},
        {0x228, 64, F(0.0009f), 2}, {0x228, 64, F(0.021f), 2},   {0x228, 64, F(0.02f), 0},
        {0x228, 68, F(0.5f), 1},    {0x228, 192, F(0.7f), 0},    {0x228, 255, F(0.7f), 1},
        {0x228, 192, F(-1.0f), 0},  {0x228, 195, F(1.0f), 0},    {0x228, 194, F(1.001f), 2},
    };
    kz_test::ExpectAnswers(answers);
}

TEST(AllpassDiffuserBlocks, HalfRateTimesFollowTheRuleWithoutAnUpperBound) {
    BlockRig rig(44100.0f);
    auto half = CreateOnRig(0x205, rig);
    auto& diffuser = As<KzAllpassDiffuserBlock>(half);
    struct Case {
        float seconds;
        std::uint32_t length;  // trunc(44100 x t / 2 + 0.5)
    };
    for (const Case c : {Case{0.11f, 2426}, Case{0.5f, 11025}, Case{2.0f, 44100}}) {
        ASSERT_EQ(Set(*half, 64, F(c.seconds)), 0u);
        EXPECT_EQ(diffuser.StageTime(0), c.seconds);
        EXPECT_EQ(diffuser.LineLength(0), c.length) << c.seconds;
    }
    // A time no ring could hold is taken, and the line stays as it was, as when its memory
    // cannot be had; it still runs.
    ASSERT_EQ(Set(*half, 64, F(1e30f)), 0u);
    EXPECT_EQ(diffuser.StageTime(0), 1e30f);
    EXPECT_EQ(diffuser.LineLength(0), 44100u);
    half->Process(KZ_BLOCK_FRAMES);
    EXPECT_TRUE(std::isfinite(rig.Out(0)[0]));
}

TEST(AllpassDiffuserBlocks, GainsOfPlusAndMinusOnePassTheInputScaledByTheGain) {
    // At |g| = 1 a stage's output g x + (1 - g^2) d no longer depends on its line: four stages
    // with gains 1, -1, 1, -1 pass an impulse at once, with its sign kept, and nothing after.
    for (const std::uint32_t type : {0x205u, 0x228u}) {
        BlockRig rig(44100.0f);
        auto block = CreateOnRig(type, rig);
        const float gains[4] = {1.0f, -1.0f, 1.0f, -1.0f};
        for (std::uint32_t k = 0; k < 4; ++k) {
            ASSERT_EQ(Set(*block, 192 + k, F(gains[k])), 0u);
        }
        block->Reset();
        const std::uint32_t perCall = type == 0x205 ? 64 : 128;
        const std::vector<double> y = ImpulseResponse(*block, rig, 40, 0, perCall);
        for (std::size_t i = 0; i < y.size(); ++i) {
            EXPECT_NEAR(y[i], i == 0 ? 1.0 : 0.0, 1e-6) << std::hex << type << std::dec << " " << i;
        }
    }
}

TEST(AllpassDiffuserBlocks, StageTimesMakeTheStatedLineLengths) {
    struct Case {
        float rate;
        std::uint32_t built;        // both types at construction (the half-rate rule)
        std::uint32_t variantRule;  // 0x228 after Update, 1 ms
    };
    for (const Case c : {Case{44100.0f, 22, 44}, Case{48000.0f, 24, 48}}) {
        BlockRig rig(c.rate);
        auto half = CreateOnRig(0x205, rig);
        auto full = CreateOnRig(0x228, rig);
        EXPECT_EQ(As<KzAllpassDiffuserBlock>(half).LineLength(0), c.built);
        EXPECT_EQ(As<KzAllpassDiffuserBlock>(full).LineLength(0), c.built);
        full->Update();
        EXPECT_EQ(As<KzAllpassDiffuserBlock>(full).LineLength(3), c.variantRule);
    }
    // A time too short for one half-rate sample is stored as 0 and keeps the line.
    BlockRig rig(44100.0f);
    auto half = CreateOnRig(0x205, rig);
    ASSERT_EQ(Set(*half, 65, F(0.01f)), 0u);
    ASSERT_EQ(Set(*half, 65, F(0.00002f)), 0u);
    EXPECT_EQ(As<KzAllpassDiffuserBlock>(half).StageTime(1), 0.0f);
    EXPECT_EQ(As<KzAllpassDiffuserBlock>(half).LineLength(1), 221u);
}

TEST(AllpassDiffuserBlocks, WithGainsZeroTheyDelayByTheSumOfTheirLines) {
    for (const std::uint32_t type : {0x205u, 0x228u}) {
        BlockRig rig(44100.0f);
        auto block = CreateOnRig(type, rig);
        block->Update();
        const float times[4] = {0.001f, 0.002f, 0.003f, 0.005f};
        std::uint32_t total = 0;
        for (std::uint32_t k = 0; k < 4; ++k) {
            ASSERT_EQ(Set(*block, 64 + k, F(times[k])), 0u);
            total += As<KzAllpassDiffuserBlock>(block).LineLength(k);
        }
        block->Reset();
        const std::uint32_t perCall = type == 0x205 ? 64 : 128;
        const std::vector<double> y = ImpulseResponse(*block, rig, 20, 0, perCall);
        for (std::size_t i = 0; i < y.size(); ++i) {
            EXPECT_NEAR(y[i], i == total ? 1.0 : 0.0, 1e-6) << std::hex << type << std::dec << i;
        }
    }
}

TEST(AllpassDiffuserBlocks, ImpulseResponseKeepsItsEnergyForGainsUpToTheEdges) {
    // An allpass passes all energy: the squared impulse response sums to 1 (once its tail has
    // died away), for gains across the accepted range.
    for (const float g : {-0.9f, -0.5f, 0.3f, 0.9f}) {
        BlockRig rig(48000.0f);
        auto block = CreateOnRig(0x228, rig);
        for (std::uint32_t k = 0; k < 4; ++k) {
            ASSERT_EQ(Set(*block, 64 + k, F(0.001f + 0.0013f * static_cast<float>(k))), 0u);
            ASSERT_EQ(Set(*block, 192 + k, F(g)), 0u);
        }
        block->Reset();
        const std::vector<double> y = ImpulseResponse(*block, rig, 1500, 0, 128);
        double energy = 0.0;
        for (double v : y) {
            ASSERT_TRUE(std::isfinite(v));
            energy += v * v;
        }
        EXPECT_NEAR(energy, 1.0, 1e-3) << g;
    }
}

// ---- Stereo reverb 0x221 ----

TEST(StereoReverbBlock, LinesDelayTargetsAndSectionCoefficients) {
    struct Case {
        float rate;
        std::uint32_t mainLine;
        std::uint32_t allpassLine;
        float delayTarget;
    };
    for (const Case c :
         {Case{44100.0f, 68355, 220, 11025.0f}, Case{48000.0f, 74400, 240, 12000.0f}}) {
        BlockRig rig(c.rate);
        auto block = CreateOnRig(0x221, rig);
        ASSERT_NE(block, nullptr);
        const KzReverbTank& tank = As<KzStereoReverbBlock>(block).Tank(1);
        EXPECT_EQ(tank.mainLine.Length(), c.mainLine);
        EXPECT_EQ(tank.allpass.Length(), c.allpassLine);
        EXPECT_FLOAT_EQ(tank.delay.target, c.delayTarget);
    }
    // The section design in double precision, as a reference for the default prototype.
    const double a = 0.2, b = 0.1, scale = 5.12e-5, rate = 44100.0;
    const double s = a + b + 1.0;
    const double o = std::sqrt(std::fabs((b - a - 1.0) * scale * scale * 4.0 * s)) / (2.0 * s);
    const double t =
        -(o * scale * b) / ((b + 2.0) * o * o + (b - 2.0) * scale * scale) * (2.0 / 3.0);
    const double period = 2.0 / rate;
    const double denom = period * o + o * o * t + period * period * t;
    const double a2 = (o * o * t - period * o + period * period * t) / denom;
    const double a1 = (2.0 * period * period * t - 2.0 * o * o * t) / denom;
    EXPECT_NEAR(a2, -0.00138, 1e-5);
    EXPECT_NEAR(a1, -0.0377, 1e-4);

    BlockRig rig(44100.0f);
    auto block = CreateOnRig(0x221, rig);
    const KzReverbTank& tank = As<KzStereoReverbBlock>(block).Tank(0);
    // Float evaluation of an ill-conditioned difference: a few parts in a thousand.
    EXPECT_NEAR(tank.a2, a2, 1e-5);
    EXPECT_NEAR(tank.a1, a1, 1e-4);
    // A prototype outside the stability triangle falls back.
    ASSERT_EQ(Set(*block, KzMakeParamId(3, 1), F(1.0f)), 0u);
    ASSERT_EQ(Set(*block, KzMakeParamId(3, 2), F(0.0f)), 0u);
    EXPECT_EQ(tank.a2, 0.2f);
    EXPECT_EQ(tank.a1, 0.1f);
}

TEST(StereoReverbBlock, Answers) {
    const kz_test::ParamAnswer answers[] = {
        {0x221, KzMakeParamId(3, 8), F(1.0f), 2},
        {0x221, KzMakeParamId(5, 3), F(1.0f), 3},
        {0x221, KzMakeParamId(5, 65), F(-6.0f), 0},
        {0x221, KzMakeParamId(6, 1), F(1.0f), 0},
        {0x221, KzMakeParamId(10, 1), F(1.0f), 1},
        {0x221, KzMakeParamId(3, 1), kz_test::kNanBits, 2},
        {0x221, KzMakeParamId(7, 2), kz_test::kNanBits, 2},  // handed to output filter A
        {0x221, KzMakeParamId(7, 2), F(1000.0f), 0},
        // Only states under which a loop would not decay are refused: a decay gain above 1 (a
        // negative time), damping that lifts the damping stage's gain to 1 (decay 0: |J| must
        // stay below 0.5), an allpass gain beyond 1 in magnitude. A time of 0 gives decay 0.
        {0x221, KzMakeParamId(3, 4), F(0.0f), 0},
        {0x221, KzMakeParamId(4, 4), F(-1.0f), 2},
        {0x221, KzMakeParamId(3, 4), F(2.0f), 0},
        {0x221, KzMakeParamId(3, 5), F(1.0f), 0},
        {0x221, KzMakeParamId(4, 5), F(-1.0f), 0},
        {0x221, KzMakeParamId(3, 5), F(1.01f), 2},
        {0x221, KzMakeParamId(3, 5), F(-0.99f), 0},
        {0x221, KzMakeParamId(3, 7), F(-20.0f), 2},
        {0x221, KzMakeParamId(3, 7), F(-3.0f), 0},
        {0x221, KzMakeParamId(3, 6), F(1.5f), 0},
        {0x221, KzMakeParamId(3, 6), F(-0.5f), 0},
        {0x221, KzMakeParamId(3, 6), F(1e30f), 0},
        {0x221, KzMakeParamId(3, 6), F(0.05f), 0},
    };
    kz_test::ExpectAnswers(answers);
}

// A tank's decay and damping are taken as a pair, whichever arrives first: a damping that would
// not decay against the decay the tank has (a preset's damping before its decay time) answers 2
// and waits for the decay, and the loop takes both once they decay together, so the order does
// not change the result. A pair that would not decay is never run.
TEST(StereoReverbBlock, DecayAndDampingArriveInEitherOrder) {
    struct Case {
        const char* name;
        float decaySeconds;
        float dampingDb;
        bool stable;
    };
    // Delay 0.5 s and allpass 0.01 s: decay d = exp(-6.907755 x 0.51 / time); damping
    // J = 1 - 10^(dB / 20); the pair decays while |d - J| + |J| < 1.
    const Case cases[] = {
        {"strong damping, long decay", 20.0f, -12.0f, true},  // d 0.84, J 0.75: 0.66
        {"damping just inside against decay 0", 1.0f, -6.02f, true},
        {"light damping", 0.5f, -1.0f, true},
        {"damping that never decays", 2.0f, -40.0f, false},  // d 0.17, J 0.99: 1.81
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockRig dampingFirstRig(44100.0f);
        BlockRig decayFirstRig(44100.0f);
        BlockRig decayOnlyRig(44100.0f);
        auto dampingFirst = CreateOnRig(0x221, dampingFirstRig);
        auto decayFirst = CreateOnRig(0x221, decayFirstRig);
        auto decayOnly = CreateOnRig(0x221, decayOnlyRig);
        const std::uint32_t last = c.stable ? 0u : 2u;
        for (std::uint32_t section : {3u, 4u}) {
            const KzParamId decay = KzMakeParamId(section, 4);
            const KzParamId damping = KzMakeParamId(section, 7);
            ASSERT_EQ(Set(*dampingFirst, damping, F(c.dampingDb)), c.dampingDb < -6.03f ? 2u : 0u);
            EXPECT_EQ(Set(*dampingFirst, decay, F(c.decaySeconds)), last);
            ASSERT_EQ(Set(*decayFirst, decay, F(c.decaySeconds)), 0u);
            EXPECT_EQ(Set(*decayFirst, damping, F(c.dampingDb)), last);
            ASSERT_EQ(Set(*decayOnly, decay, F(c.decaySeconds)), 0u);
        }
        for (auto* block : {dampingFirst.get(), decayFirst.get(), decayOnly.get()}) {
            block->Reset();
        }
        const std::vector<double> a = ImpulseResponse(*dampingFirst, dampingFirstRig, 200, 0, 128);
        const std::vector<double> b = ImpulseResponse(*decayFirst, decayFirstRig, 200, 0, 128);
        const std::vector<double> plain = ImpulseResponse(*decayOnly, decayOnlyRig, 200, 0, 128);
        for (const std::vector<double>* y : {&a, &b}) {
            for (double v : *y) {
                ASSERT_TRUE(std::isfinite(v));
            }
        }
        if (c.stable) {
            EXPECT_EQ(As<KzStereoReverbBlock>(dampingFirst).Tank(0).decay,
                      As<KzStereoReverbBlock>(decayFirst).Tank(0).decay);
            EXPECT_EQ(a, b);
            EXPECT_NE(a, plain);  // the damping took effect
        } else {
            // Each loop kept a pair it had (no decay, or the decay without the damping).
            EXPECT_EQ(b, plain);
        }
    }
}

TEST(StereoReverbBlock, OddCallsWriteEveryFrameAndTheOutputsAgree) {
    BlockRig rig(44100.0f);
    auto block = CreateOnRig(0x221, rig);
    ASSERT_EQ(Set(*block, KzMakeParamId(3, 3), F(0.01f)), 0u);
    ASSERT_EQ(Set(*block, KzMakeParamId(3, 4), F(1.0f)), 0u);
    std::uint32_t seed = 5;
    for (std::uint32_t call = 0; call < 6; ++call) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            seed = seed * 1664525u + 1013904223u;
            rig.In(0)[i] = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
        }
        rig.FillOutputs(-7.0f);
        block->Process(127);
        const std::uint32_t halfFrames = call % 2 == 0 ? 63 : 64;
        for (std::uint32_t i = 0; i < 127; ++i) {
            EXPECT_NE(rig.Out(0)[i], -7.0f) << call << " " << i;
            EXPECT_NE(rig.Out(2)[i], -7.0f) << call << " " << i;
            EXPECT_EQ(rig.Out(0)[i], rig.Out(1)[i]);
        }
        EXPECT_NE(rig.Out(3)[halfFrames - 1], -7.0f) << call;
        EXPECT_EQ(rig.Out(3)[halfFrames], -7.0f) << call;
    }
}

TEST(StereoReverbBlock, DecayTimeMeasuredFromTheTankMatchesTheSetting) {
    // The decay per pass assumes a loop of delay + allpass seconds. A Schroeder allpass of M
    // samples and gain g delays between M (1 - |g|) / (1 + |g|) and M (1 + |g|) / (1 - |g|)
    // depending on frequency, and the twenty sections add a few samples each, so the measured
    // time lies between what the shortest and the longest loop give.
    struct Case {
        float decay;    // s
        float delay;    // s
        float allpass;  // s
        float gain;
    };
    const Case cases[] = {
        {0.3f, 0.02f, 0.01f, 0.0f},
        {1.0f, 0.1f, 0.01f, 0.6f},
        {2.5f, 0.2f, 0.02f, -0.6f},
        {0.05f, 0.002f, 0.001f, 0.3f},
    };
    constexpr double kHalfRate = 24000.0;
    constexpr double kSectionsDelay = 20.0 * 3.0;  // samples, an upper bound at low frequencies
    for (const Case& c : cases) {
        BlockRig rig(48000.0f);
        auto block = CreateOnRig(0x221, rig);
        ASSERT_EQ(Set(*block, KzMakeParamId(3, 3), F(c.delay)), 0u);
        ASSERT_EQ(Set(*block, KzMakeParamId(3, 6), F(c.allpass)), 0u);
        ASSERT_EQ(Set(*block, KzMakeParamId(3, 5), F(c.gain)), 0u);
        ASSERT_EQ(Set(*block, KzMakeParamId(3, 4), F(c.decay)), 0u);
        block->Reset();
        const auto calls = static_cast<std::uint32_t>(c.decay * 2.5f * 48000.0f / 128.0f) + 100;
        const std::vector<double> y = ImpulseResponse(*block, rig, calls, 3, 64);
        for (double v : y) {
            ASSERT_TRUE(std::isfinite(v));
        }
        const double d = std::floor(c.delay * kHalfRate);
        const double m = std::floor(c.allpass * kHalfRate);
        const double g = std::fabs(c.gain);
        const double nominal = (c.delay + c.allpass) * kHalfRate;
        const double shortest = c.decay * (d + m * (1.0 - g) / (1.0 + g)) / nominal;
        const double longest = c.decay * (d + m * (1.0 + g) / (1.0 - g) + kSectionsDelay) / nominal;
        const double t60 = MeasuredT60(y) / kHalfRate;
        EXPECT_GE(t60, shortest * 0.95) << c.decay;
        EXPECT_LE(t60, longest * 1.05) << c.decay;
    }
}

TEST(StereoReverbBlock, ImpulseResponsesStayFiniteAndDecayAtTheEdgesOfTheAcceptedSettings) {
    struct Setting {
        std::uint32_t index;
        float value;
    };
    // Each case: tank settings applied to both tanks, in order (decay after damping).
    const std::vector<std::vector<Setting>> cases = {
        {{1, 0.999f}, {2, 0.998f}, {4, 0.2f}},
        {{1, -0.999f}, {2, 0.0f}, {4, 0.2f}},
        {{5, 0.999f}, {6, 0.001f}, {4, 0.2f}},
        {{5, -0.999f}, {6, 1.0f}, {3, 0.001f}, {4, 0.5f}},
        {{3, 0.001f}, {7, -3.0f}, {4, 0.3f}},
        {{3, 3.5f}, {4, 20.0f}},  // beyond the line: reads its oldest sample
        {{7, -6.02f}, {4, 1e-4f}},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        BlockRig rig(44100.0f);
        auto block = CreateOnRig(0x221, rig);
        for (std::uint32_t section : {3u, 4u}) {
            for (const Setting& s : cases[n]) {
                ASSERT_EQ(Set(*block, KzMakeParamId(section, s.index), F(s.value)), 0u)
                    << "case " << n << " index " << s.index;
            }
        }
        block->Reset();
        const std::vector<double> y = ImpulseResponse(*block, rig, 4000, 0, 128);
        double head = 0.0;
        double tail = 0.0;
        for (std::size_t i = 0; i < y.size(); ++i) {
            ASSERT_TRUE(std::isfinite(y[i])) << "case " << n << " frame " << i;
            (i < y.size() / 2 ? head : tail) += y[i] * y[i];
        }
        EXPECT_LT(tail, head * 0.5 + 1e-12) << "case " << n;
    }
}

}  // namespace

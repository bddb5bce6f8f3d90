// KzReverbTank::Run (a block's frames at once, the cascade as a wavefront when every delay allows
// it) against the same frames through Step one at a time. Outputs and the state left behind must
// match bit for bit over runs long enough to wrap both lines several times, with the delay, the
// decay, the sections and the allpass gain changed between runs: delays that glide through the
// wavefront's limit, below one sample, past the line's length and NaN, runs of 0, 1 and an odd
// number of frames, and ordinary, silent, denormal, near-overflow and over-range input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>

#include "kernel/blocks/reverb/reverb_tank.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace {

using kz_test::IdentitySignal;
using kz_test::IdentitySignalAt;
using kz_test::SameBits;

constexpr float kRate = 2000.0f;  // main line 3100 samples, allpass line 10

struct RunSettings {
    float delayTarget;  // half-rate samples
    float decay;
    float protoA;
    float allpassGain;
    std::uint32_t frames;
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Each row is held for several runs; the delay glides (pole 0.9) toward its target meanwhile.
constexpr RunSettings kSchedule[] = {
    {500.0f, 0.9f, 0.2f, 0.5f, 64},     {40.0f, 0.7f, 0.3f, -0.6f, 65},
    {20.0f, 0.8f, 0.2f, 0.3f, 64},      {19.0f, 0.8f, 0.2f, 0.3f, 64},
    {3.0f, 0.6f, 0.1f, 0.0f, 17},       {0.5f, 0.9f, 0.2f, 0.5f, 64},
    {9000.0f, 0.5f, 0.4f, 0.9f, 1},     {3099.5f, 0.9f, 0.2f, 0.5f, 64},
    {kNaN, 0.9f, 0.2f, 0.5f, 64},       {1234.0f, 0.95f, -0.3f, 0.2f, 0},
    {2500.0f, 0.95f, 0.25f, -0.2f, 63},
};

void Configure(KzReverbTank& tank, const RunSettings& s) {
    tank.delay.coefficient = 0.9f;
    tank.delay.target = s.delayTarget;
    tank.delay.increment = (1.0f - tank.delay.coefficient) * s.delayTarget;
    tank.decay = s.decay;
    tank.protoA = s.protoA;
    tank.DesignSections(kRate);
    tank.allpass.gain = s.allpassGain;
}

void ExpectSameState(const KzReverbTank& a, const KzReverbTank& b) {
    EXPECT_EQ(a.mainLine.Position(), b.mainLine.Position());
    EXPECT_EQ(a.allpass.Position(), b.allpass.Position());
    EXPECT_TRUE(SameBits(a.delay.state, b.delay.state));
    EXPECT_TRUE(SameBits(a.previous, b.previous));
    for (std::uint32_t s = 0; s < KzReverbTank::kSections; ++s) {
        EXPECT_TRUE(SameBits(a.p[s], b.p[s])) << "section " << s;
        EXPECT_TRUE(SameBits(a.q[s], b.q[s])) << "section " << s;
    }
}

class ReverbTankRunIdentity : public testing::TestWithParam<IdentitySignal> {};

TEST_P(ReverbTankRunIdentity, RunMatchesStepFrameByFrame) {
    KzReverbTank whole;
    KzReverbTank single;
    for (KzReverbTank* tank : {&whole, &single}) {
        tank->allpassSeconds = 0.01f;
        tank->SizeLines(nullptr, kRate, false);
        tank->Clear();
        tank->delay.state = 500.0f;
    }
    ASSERT_TRUE(whole.HasLines());
    std::uint32_t frame = 0;
    std::uint32_t mismatches = 0;
    for (std::uint32_t run = 0; run < 440; ++run) {
        const RunSettings& settings = kSchedule[(run / 10) % std::size(kSchedule)];
        Configure(whole, settings);
        Configure(single, settings);
        float h[KzReverbTank::kMaxFrames];
        float j[KzReverbTank::kMaxFrames];
        for (std::uint32_t k = 0; k < settings.frames; ++k, ++frame) {
            h[k] = IdentitySignalAt(GetParam(), frame);
            j[k] = 0.05f * std::sin(0.001f * static_cast<float>(frame));
        }
        float out[KzReverbTank::kMaxFrames];
        whole.Run(h, j, out, settings.frames);
        for (std::uint32_t k = 0; k < settings.frames; ++k) {
            const float expected = single.Step(h[k], j[k]);
            if (!SameBits(out[k], expected) && ++mismatches <= 5) {
                ADD_FAILURE() << "run " << run << " frame " << k << ": " << out[k] << " vs "
                              << expected;
            }
        }
        ExpectSameState(whole, single);
    }
    EXPECT_EQ(0u, mismatches);
    EXPECT_GT(frame, 6u * 3100u);  // both lines wrapped many times
}

INSTANTIATE_TEST_SUITE_P(Signals, ReverbTankRunIdentity,
                         testing::Values(IdentitySignal::kNoise, IdentitySignal::kSilence,
                                         IdentitySignal::kDenormals, IdentitySignal::kHuge,
                                         IdentitySignal::kOverRange),
                         [](const testing::TestParamInfo<IdentitySignal>& info) {
                             std::string name = kz_test::IdentitySignalName(info.param);
                             for (char& c : name) {
                                 if (c == '-') {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

}  // namespace

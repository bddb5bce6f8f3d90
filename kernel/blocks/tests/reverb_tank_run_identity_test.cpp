// KzReverbTank::Run (a block's frames at once, the cascade as a wavefront when every delay allows
// it) and RunPair (two tanks side by side) against the same frames through Step one at a time.
// Outputs and the state left behind must match bit for bit over runs long enough to wrap both
// lines several times, with the delay, the decay, the sections and the allpass gain changed
// between runs: delays that glide through the wavefront's limit, below one sample, past the
// line's length and NaN, runs of 0 to 65 frames (fewer frames than the wavefront has stages,
// so that filling and draining overlap, and more), and ordinary, silent, denormal, near-overflow
// and over-range input. In a pair the tanks follow different settings, so that one may run as a
// wavefront while the other goes frame by frame.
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
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Each row is held for several runs; the delay glides (pole 0.9) toward its target meanwhile.
constexpr RunSettings kSchedule[] = {
    {500.0f, 0.9f, 0.2f, 0.5f},    {40.0f, 0.7f, 0.3f, -0.6f},     {20.0f, 0.8f, 0.2f, 0.3f},
    {19.0f, 0.8f, 0.2f, 0.3f},     {3.0f, 0.6f, 0.1f, 0.0f},       {0.5f, 0.9f, 0.2f, 0.5f},
    {9000.0f, 0.5f, 0.4f, 0.9f},   {3099.5f, 0.9f, 0.2f, 0.5f},    {kNaN, 0.9f, 0.2f, 0.5f},
    {1234.0f, 0.95f, -0.3f, 0.2f}, {2500.0f, 0.95f, 0.25f, -0.2f},
};
constexpr std::uint32_t kRowRuns = 10;

// Frames of each run, in turn (the count is prime to kRowRuns, so every row sees each length):
// runs shorter than the wavefront's four stages (filling and draining overlap), at and just past
// them, and longer.
constexpr std::uint32_t kRunFrames[] = {64, 65, 0, 1, 2, 3, 4, 5, 6, 7, 18, 19, 20, 21, 33, 63, 64};

const RunSettings& SettingsOf(std::uint32_t run, std::uint32_t tank) {
    return kSchedule[(run / kRowRuns + 3 * tank) % std::size(kSchedule)];
}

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

// Tanks as the block leaves them: lines sized and cleared, the delay smoother at 500 samples.
void Prepare(KzReverbTank& tank) {
    tank.allpassSeconds = 0.01f;
    tank.SizeLines(nullptr, kRate, false);
    tank.Clear();
    tank.delay.state = 500.0f;
}

class ReverbTankRunIdentity : public testing::TestWithParam<IdentitySignal> {
  protected:
    // Runs kTanks tanks through Run (one) or RunPair (two) and the same number through Step,
    // over the whole schedule.
    template <std::uint32_t kTanks>
    void CompareOverSchedule() {
        KzReverbTank whole[kTanks];
        KzReverbTank single[kTanks];
        for (std::uint32_t t = 0; t < kTanks; ++t) {
            Prepare(whole[t]);
            Prepare(single[t]);
            ASSERT_TRUE(whole[t].HasLines());
        }
        std::uint32_t frame = 0;
        std::uint32_t mismatches = 0;
        for (std::uint32_t run = 0; run < 66 * kRowRuns; ++run) {
            const std::uint32_t frames = kRunFrames[run % std::size(kRunFrames)];
            float h[KzReverbTank::kMaxFrames];
            float j[kTanks][KzReverbTank::kMaxFrames];
            float out[kTanks][KzReverbTank::kMaxFrames];
            for (std::uint32_t k = 0; k < frames; ++k) {
                h[k] = IdentitySignalAt(GetParam(), frame + k);
                for (std::uint32_t t = 0; t < kTanks; ++t) {
                    j[t][k] = (0.05f - 0.02f * static_cast<float>(t)) *
                              std::sin(0.001f * static_cast<float>(frame + k));
                }
            }
            for (std::uint32_t t = 0; t < kTanks; ++t) {
                Configure(whole[t], SettingsOf(run, t));
                Configure(single[t], SettingsOf(run, t));
            }
            if constexpr (kTanks == 1) {
                whole[0].Run(h, j[0], out[0], frames);
            } else {
                KzReverbTank::RunPair(whole, h, {j[0], j[1]}, {out[0], out[1]}, frames);
            }
            for (std::uint32_t t = 0; t < kTanks; ++t) {
                for (std::uint32_t k = 0; k < frames; ++k) {
                    const float expected = single[t].Step(h[k], j[t][k]);
                    if (!SameBits(out[t][k], expected) && ++mismatches <= 5) {
                        ADD_FAILURE() << "tank " << t << " run " << run << " frame " << k << ": "
                                      << out[t][k] << " vs " << expected;
                    }
                }
                ExpectSameState(whole[t], single[t]);
            }
            frame += frames;
        }
        EXPECT_EQ(0u, mismatches);
        EXPECT_GT(frame, 4u * 3100u);  // both lines wrapped many times
    }
};

TEST_P(ReverbTankRunIdentity, RunMatchesStepFrameByFrame) {
    CompareOverSchedule<1>();
}

TEST_P(ReverbTankRunIdentity, RunPairMatchesStepFrameByFrame) {
    CompareOverSchedule<2>();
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

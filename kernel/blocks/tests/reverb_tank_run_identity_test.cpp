// KzReverbTank::Run (a block's frames at once, the cascade as a wavefront when every delay allows
// it) and RunPair (two tanks side by side) against the same frames through Step one at a time.
// Outputs and the state left behind must match bit for bit over runs long enough to wrap both
// lines several times, with the delay, the decay, the sections and the allpass gain changed
// between runs: delays that glide through the wavefront's limit, below one sample, past the
// line's length and NaN, runs of 0 to 65 frames (fewer frames than the wavefront has stages,
// so that filling and draining overlap, and more), and ordinary, silent, denormal, near-overflow
// and over-range input. In a pair the tanks follow different settings, so that one may run as a
// wavefront while the other goes frame by frame. Some rows hold the delay settled (a run's reads
// all at one delay); the lines come in several sizes: allpass lines of 1 to 5 samples (shorter
// than, as long as and longer than four frames) and main lines shorter than a run.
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

struct LineSizes {
    float rate;
    float allpassSeconds;
};

// Main line trunc(rate / 2 x 3.1) samples, allpass line trunc(rate / 2 x seconds).
constexpr LineSizes kLineSizes[] = {
    {2000.0f, 0.01f},    // 3100 and 10
    {2000.0f, 0.001f},   // 3100 and 1
    {2000.0f, 0.0025f},  // 3100 and 2
    {2000.0f, 0.0035f},  // 3100 and 3
    {2000.0f, 0.0045f},  // 3100 and 4
    {2000.0f, 0.0055f},  // 3100 and 5
    {80.0f, 0.1f},       // 124 and 4
    {40.0f, 0.15f},      // 62 (shorter than a run) and 3
};

struct RunSettings {
    float delayTarget;  // half-rate samples
    float decay;
    float protoA;
    float allpassGain;
    bool settled = false;  // the delay smoother held at its target
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Each row is held for several runs; the delay glides (pole 0.9) toward its target meanwhile.
constexpr RunSettings kSchedule[] = {
    {500.0f, 0.9f, 0.2f, 0.5f},        {40.0f, 0.7f, 0.3f, -0.6f},
    {20.0f, 0.8f, 0.2f, 0.3f},         {19.0f, 0.8f, 0.2f, 0.3f},
    {3.0f, 0.6f, 0.1f, 0.0f},          {0.5f, 0.9f, 0.2f, 0.5f},
    {9000.0f, 0.5f, 0.4f, 0.9f},       {3099.5f, 0.9f, 0.2f, 0.5f},
    {kNaN, 0.9f, 0.2f, 0.5f},          {1234.0f, 0.95f, -0.3f, 0.2f},
    {2500.0f, 0.95f, 0.25f, -0.2f},    {500.0f, 0.9f, 0.2f, 0.5f, true},
    {40.0f, 0.7f, 0.3f, -0.6f, true},  {3.0f, 0.6f, 0.1f, 0.0f, true},
    {3099.5f, 0.9f, 0.2f, 0.5f, true}, {60.0f, 0.8f, 0.2f, 0.3f, true},
};
constexpr std::uint32_t kRowRuns = 10;

// Frames of each run, in turn (the count is prime to kRowRuns, so every row sees each length):
// runs shorter than the wavefront's four stages (filling and draining overlap), at and just past
// them, and longer.
constexpr std::uint32_t kRunFrames[] = {64, 65, 0, 1, 2, 3, 4, 5, 6, 7, 18, 19, 20, 21, 33, 63, 64};

const RunSettings& SettingsOf(std::uint32_t run, std::uint32_t tank) {
    return kSchedule[(run / kRowRuns + 3 * tank) % std::size(kSchedule)];
}

void Configure(KzReverbTank& tank, const RunSettings& s, float rate) {
    tank.delay.coefficient = s.settled ? 0.0f : 0.9f;
    tank.delay.target = s.delayTarget;
    tank.delay.increment = (1.0f - tank.delay.coefficient) * s.delayTarget;
    if (s.settled) {
        tank.delay.state = s.delayTarget;
    }
    tank.decay = s.decay;
    tank.protoA = s.protoA;
    tank.DesignSections(rate);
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
void Prepare(KzReverbTank& tank, const LineSizes& sizes) {
    tank.allpassSeconds = sizes.allpassSeconds;
    tank.SizeLines(nullptr, sizes.rate, false);
    tank.Clear();
    tank.delay.state = 500.0f;
}

class ReverbTankRunIdentity : public testing::TestWithParam<IdentitySignal> {
  protected:
    // Runs kTanks tanks through Run (one) or RunPair (two) and the same number through Step,
    // over the whole schedule, for each size of the lines.
    template <std::uint32_t kTanks>
    void CompareOverSchedule() {
        for (const LineSizes& sizes : kLineSizes) {
            SCOPED_TRACE(testing::Message()
                         << "rate " << sizes.rate << ", allpass " << sizes.allpassSeconds << " s");
            CompareOverSchedule<kTanks>(sizes);
        }
    }

    template <std::uint32_t kTanks>
    void CompareOverSchedule(const LineSizes& sizes) {
        KzReverbTank whole[kTanks];
        KzReverbTank single[kTanks];
        for (std::uint32_t t = 0; t < kTanks; ++t) {
            Prepare(whole[t], sizes);
            Prepare(single[t], sizes);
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
                Configure(whole[t], SettingsOf(run, t), sizes.rate);
                Configure(single[t], SettingsOf(run, t), sizes.rate);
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
        EXPECT_GT(frame, 4u * whole[0].mainLine.Length());  // both lines wrapped many times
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

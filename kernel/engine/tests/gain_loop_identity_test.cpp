// The gain stage's and the gain smoother's frame loops against the per-frame member loops kept
// here as the reference: outputs, smoother states and meters must match bit for bit over gain,
// balance, mono, inversion, mute and accumulate settings, with ordinary, silent, denormal and
// over-range signals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kernel/engine/audio/gain_smoother.h"
#include "kernel/engine/gain_stage_block.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace {

using kz_test::IdentitySignal;
using kz_test::IdentitySignalAt;
using kz_test::SameBits;

constexpr IdentitySignal kSignals[] = {IdentitySignal::kNoise, IdentitySignal::kSilence,
                                       IdentitySignal::kDenormals, IdentitySignal::kOverRange};

void ExpectSameMeter(const KzPeakMeter& a, const KzPeakMeter& b) {
    EXPECT_TRUE(SameBits(a.peak(), b.peak()));
    EXPECT_EQ(a.overCount(), b.overCount());
    EXPECT_EQ(a.clipped(), b.clipped());
}

// The gain stage's loop with the smoothers and meters stepped as members, frame by frame.
struct StageReference {
    KzParamSmoother left;
    KzParamSmoother right;
    KzPeakMeter meterA;
    KzPeakMeter meterB;

    void Process(bool mono, float* l, float* r, std::uint32_t frames) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float sL = left.Step();
            const float sR = right.Step();
            float a;
            float b;
            if (!mono) {
                a = (l[i] + KZ_ANTI_DENORMAL) * sL;
                b = (r[i] + KZ_ANTI_DENORMAL) * sR;
            } else {
                const float m = (l[i] + r[i]) * 0.5f + KZ_ANTI_DENORMAL;
                a = m * sL;
                b = m * sR;
            }
            l[i] = a;
            r[i] = b;
            meterA.Feed(std::fabs(a));
            meterB.Feed(std::fabs(b));
        }
    }
};

struct StageSetting {
    float gainDb;
    float balance;
    std::uint8_t invert;
    std::uint8_t mute;
    bool mono;
};

TEST(GainLoopIdentity, GainStageMatchesTheMemberLoop) {
    // Changes between blocks: unmute and fade in, boost into clipping, balance, invert, mono,
    // mute again.
    constexpr StageSetting kSettings[] = {
        {0.0f, 0.0f, 0, 0, false},   {12.0f, 0.0f, 0, 0, false}, {-6.0f, -0.5f, 0, 0, false},
        {3.0f, 0.75f, 1, 0, false},  {0.0f, 0.0f, 0, 0, true},   {20.0f, -1.0f, 1, 0, true},
        {-40.0f, 1.0f, 0, 0, false}, {0.0f, 0.0f, 0, 1, false},
    };
    KzEngineContext ctx;
    ctx.rate = 48000.0f;
    ctx.invRate = 1.0f / 48000.0f;
    for (IdentitySignal signal : kSignals) {
        SCOPED_TRACE(kz_test::IdentitySignalName(signal));
        float left[KZ_BLOCK_FRAMES];
        float right[KZ_BLOCK_FRAMES];
        KzGainStageBlock stage(&ctx, left, right);
        stage.Update();
        std::uint32_t frame = 0;
        for (const StageSetting& s : kSettings) {
            stage.SetGain(s.gainDb);
            stage.SetBalance(s.balance);
            stage.SetInvert(s.invert);
            stage.SetMute(s.mute);
            stage.SetMono(s.mono);
            // Blocks of several lengths, each from the stage's own state: gliding, then (after
            // some 30 blocks) settled where a step maps each smoother onto itself, which takes
            // the stage's vector path; lengths around a group of four.
            std::uint32_t settledBlocks = 0;
            for (std::uint32_t frames :
                 {128u, 1u,   37u,  128u, 128u, 128u, 128u, 128u, 128u, 128u, 128u,
                  128u, 128u, 128u, 128u, 128u, 128u, 128u, 128u, 128u, 128u, 128u,
                  128u, 128u, 128u, 128u, 128u, 128u, 128u, 128u, 128u, 128u, 128u,
                  128u, 128u, 128u, 128u, 128u, 1u,   3u,   4u,   5u,   37u,  127u}) {
                const KzParamSmoother& a = stage.leftSmoother;
                const KzParamSmoother& b = stage.rightSmoother;
                settledBlocks += SameBits(a.state * a.coefficient + a.increment, a.state) &&
                                         SameBits(b.state * b.coefficient + b.increment, b.state)
                                     ? 1
                                     : 0;
                for (std::uint32_t i = 0; i < frames; ++i) {
                    left[i] = IdentitySignalAt(signal, frame + i, 0);
                    right[i] = IdentitySignalAt(signal, frame + i, 1);
                }
                frame += frames;
                float refLeft[KZ_BLOCK_FRAMES];
                float refRight[KZ_BLOCK_FRAMES];
                std::memcpy(refLeft, left, sizeof left);
                std::memcpy(refRight, right, sizeof right);
                StageReference ref{stage.leftSmoother, stage.rightSmoother, stage.meterA,
                                   stage.meterB};
                ref.Process(s.mono, refLeft, refRight, frames);
                stage.Process(frames);
                ASSERT_EQ(0, std::memcmp(left, refLeft, frames * sizeof(float)));
                ASSERT_EQ(0, std::memcmp(right, refRight, frames * sizeof(float)));
                EXPECT_TRUE(SameBits(stage.leftSmoother.state, ref.left.state));
                EXPECT_TRUE(SameBits(stage.rightSmoother.state, ref.right.state));
                ExpectSameMeter(stage.meterA, ref.meterA);
                ExpectSameMeter(stage.meterB, ref.meterB);
            }
            EXPECT_GT(settledBlocks, 0u);  // the settled path ran
        }
    }
}

// The gain smoother's loop with the meter fed as a member, sample by sample.
void SmootherReference(KzGainSmoother& g, const float* in, std::uint32_t count, float* out,
                       bool accumulate) {
    if (out == nullptr || out == in) {
        out = const_cast<float*>(in);
        accumulate = false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        g.section.state = g.section.coefficient * g.section.state + g.section.increment;
        const float v = (in[i] + KZ_ANTI_DENORMAL) * g.section.state;
        if (accumulate) {
            out[i] += v;
        } else {
            out[i] = v;
        }
        g.meter.Feed(std::fabs(v));
    }
}

TEST(GainLoopIdentity, GainSmootherMatchesTheMemberLoop) {
    enum class Out { kSeparate, kAccumulate, kInPlace, kNull };
    constexpr float kGains[] = {1.0f, 4.0f, 0.25f, KZ_ANTI_DENORMAL, 1.0f};
    for (IdentitySignal signal : kSignals) {
        for (Out mode : {Out::kSeparate, Out::kAccumulate, Out::kInPlace, Out::kNull}) {
            SCOPED_TRACE(std::string(kz_test::IdentitySignalName(signal)) + ", output mode " +
                         std::to_string(static_cast<int>(mode)));
            KzGainSmoother smoother;
            ASSERT_EQ(smoother.SetSampleRate(48000.0f), KZ_S_OK);
            KzGainSmoother reference = smoother;
            std::uint32_t frame = 0;
            std::uint32_t settledGains = 0;
            for (float gain : kGains) {
                smoother.storedGain = reference.storedGain = gain;
                smoother.SetMute(false);
                reference.SetMute(false);
                // Long enough that the state settles where a step maps it onto itself.
                for (std::uint32_t count : {48u, 1u, 288u, 4800u, 48u}) {
                    std::vector<float> in(count);
                    std::vector<float> out(count);
                    for (std::uint32_t i = 0; i < count; ++i) {
                        in[i] = IdentitySignalAt(signal, frame + i, 0);
                        out[i] = IdentitySignalAt(IdentitySignal::kNoise, frame + i, 1);
                    }
                    frame += count;
                    std::vector<float> refIn(in);
                    std::vector<float> refOut(out);
                    const bool accumulate = mode == Out::kAccumulate;
                    float* dst = mode == Out::kInPlace ? in.data()
                                 : mode == Out::kNull  ? nullptr
                                                       : out.data();
                    float* refDst = mode == Out::kInPlace ? refIn.data()
                                    : mode == Out::kNull  ? nullptr
                                                          : refOut.data();
                    smoother.Process(in.data(), count, dst, accumulate);
                    SmootherReference(reference, refIn.data(), count, refDst, accumulate);
                    ASSERT_EQ(0, std::memcmp(in.data(), refIn.data(), count * sizeof(float)));
                    ASSERT_EQ(0, std::memcmp(out.data(), refOut.data(), count * sizeof(float)));
                    EXPECT_TRUE(SameBits(smoother.section.state, reference.section.state));
                    ExpectSameMeter(smoother.meter, reference.meter);
                }
                const KzSmoothingSection& q = smoother.section;
                settledGains += SameBits(q.coefficient * q.state + q.increment, q.state) ? 1 : 0;
            }
            EXPECT_GT(settledGains, 0u);  // the settled path ran
        }
    }
}

// The meter at the edges of its block-wise feed: blocks whose loudest sample sits just below,
// exactly at or over full scale, over-range runs that cross a 64-sample chunk or a call, NaNs
// and infinities among quiet samples, a peak pinned at full scale before a quiet block, and
// blocks of every length around a group of four and a chunk.
TEST(GainLoopIdentity, GainSmootherMeterMatchesAtFullScaleAndAcrossBlocks) {
    const float below = std::nextafter(1.0f, 0.0f);
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float gain;
        std::vector<float> pattern;  // repeated through the input
        bool fromTarget;             // starts on its gain (as a bank after a rate update)
    };
    const Case kCases[] = {
        {"just below full scale", 1.0f, {0.5f, -below, 0.25f, below}, false},
        {"exactly full scale", 1.0f, {0.5f, 1.0f, -0.25f, 0.1f, below}, true},
        {"full scale held", 1.0f, {1.0f}, true},
        {"exactly full scale while gliding", 1.0f, {0.5f, 1.0f, -0.25f, 0.1f, below}, false},
        {"runs of three over", 2.0f, {0.1f, 0.9f, -0.8f, 0.7f, 0.1f}, false},
        {"runs of four over", 2.0f, {0.1f, 0.9f, -0.8f, 0.7f, 0.6f, 0.1f}, true},
        {"long run over", 4.0f, {0.9f}, false},
        {"NaN among quiet", 1.0f, {0.1f, nan, -0.3f, 0.2f, -nan}, false},
        {"infinity among quiet", 0.5f, {0.1f, inf, -0.3f, -inf}, false},
        {"quiet after clipping", 1.0f, {0.0f, 0.01f}, false},
        {"denormal gain", KZ_ANTI_DENORMAL, {0.5f, -0.75f}, false},
    };
    constexpr std::uint32_t kCounts[] = {1, 1, 3, 4, 5, 63, 64, 65, 130, 7, 200};
    for (const Case& c : kCases) {
        for (bool accumulate : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (accumulate ? ", accumulating" : ""));
            KzGainSmoother smoother;
            ASSERT_EQ(smoother.SetSampleRate(48000.0f), KZ_S_OK);
            // A clipped, pinned meter to begin with, as a loud block before leaves it.
            for (std::uint32_t i = 0; i < 5; ++i) {
                smoother.meter.Feed(2.0f);
            }
            smoother.storedGain = c.gain;
            smoother.SetMute(false);
            if (c.fromTarget) {
                smoother.section.state = smoother.section.target;
            }
            KzGainSmoother reference = smoother;
            std::uint32_t position = 0;
            // Twice through the counts: first while the gain glides, then settled on it.
            for (std::uint32_t round = 0; round < 2; ++round) {
                for (std::uint32_t count : kCounts) {
                    std::vector<float> in(count);
                    std::vector<float> out(count);
                    for (std::uint32_t i = 0; i < count; ++i, ++position) {
                        in[i] = c.pattern[position % c.pattern.size()];
                        out[i] = 0.125f * static_cast<float>(i % 5);
                    }
                    std::vector<float> refOut(out);
                    smoother.Process(in.data(), count, out.data(), accumulate);
                    SmootherReference(reference, in.data(), count, refOut.data(), accumulate);
                    ASSERT_EQ(0, std::memcmp(out.data(), refOut.data(), count * sizeof(float)));
                    EXPECT_TRUE(SameBits(smoother.section.state, reference.section.state));
                    ExpectSameMeter(smoother.meter, reference.meter);
                    if (count % 2 == 1) {
                        // A read starts a new interval from a peak of 0, as the level meters'
                        // reads do between sets.
                        KzMeterEntry got{};
                        KzMeterEntry want{};
                        smoother.meter.ReadDb(&got);
                        reference.meter.ReadDb(&want);
                        EXPECT_EQ(got.clip, want.clip);
                        EXPECT_TRUE(SameBits(got.db, want.db));
                    }
                }
                // Settle the gain between the rounds (both alike, long blocks of silence).
                std::vector<float> silence(48000, 0.0f);
                std::vector<float> refSilence(silence);
                smoother.Process(silence.data(), 48000, nullptr, false);
                SmootherReference(reference, refSilence.data(), 48000, nullptr, false);
                ExpectSameMeter(smoother.meter, reference.meter);
                const KzSmoothingSection& q = smoother.section;
                EXPECT_TRUE(SameBits(q.coefficient * q.state + q.increment, q.state));
            }
        }
    }
}

}  // namespace

// The frame loop of the oversampled oscillator (both half-band stages in the generator's loop,
// state in locals; a silent generator's phases stepped alone and settled stages filled) against
// the loop it replaced, kept here as the reference. Two blocks built alike, one through each
// loop: every output and the state left behind must match bit for bit over runs of 128, 7, 0, 1
// and 65 frames, with settings changed between runs and ordinary, silent, denormal,
// near-overflow and over-range input. (The pitch shifter's loop is checked in
// oscillator_pitch_loop_identity_test.cpp.)
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "kernel/blocks/shaper/oversampled_oscillator_block.h"
#include "kernel/blocks/tests/support/loop_identity.h"

namespace {

using kz_test::SameBits;

template <class T>
bool SameBytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool SameStage(const KzHalfBandStage& a, const KzHalfBandStage& b) {
    return SameBits(a.yA, b.yA) && SameBits(a.xA, b.xA) && SameBits(a.y1, b.y1) &&
           SameBits(a.y2, b.y2) && SameBits(a.x1, b.x1) && SameBits(a.x2, b.x2);
}

}  // namespace

struct KzOversampledOscillatorReferenceLoop {
    using Block = KzOversampledOscillatorBlock;

    // Four scalar samples per frame into the oversampled buffer, then the stage cascade.
    static void Process(KzBlock& base, std::uint32_t frames) {
        Block& b = static_cast<Block&>(base);
        const float* frequency = b.in[0];
        float* dst = b.out[0];
        const std::uint32_t n = frames < KZ_BLOCK_FRAMES ? frames : KZ_BLOCK_FRAMES;
        const KzDualSawLevels levels = b.levels_;
        KzDualSawOscillator osc = b.oscillator_;
        std::uint32_t frequencyCounter = b.frequencyCounter_;
        std::uint32_t sweepCounter = b.sweepCounter_;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (frequencyCounter > b.timing_.frequencyPeriod) {
                frequencyCounter = 0;
                const float half = frequency[i] * 0.5f;
                b.baseIncrement_[0] = half * b.frequencyFactor_[0];
                b.baseIncrement_[1] = half * b.frequencyFactor_[1];
            }
            ++frequencyCounter;
            if (sweepCounter > b.timing_.sweepPeriod) {
                sweepCounter = 0;
                const float e1 = b.sweep_[0].Step();
                const float e2 = b.sweep_[1].Step();
                const float f1 = b.baseIncrement_[0];
                const float f2 = b.baseIncrement_[1];
                osc.phase1.increment = f1 + (e1 - 1.0f) * f1 * b.sweepDepth_[0];
                osc.phase2.increment = f2 + (e2 - 1.0f) * f2 * b.sweepDepth_[1];
            }
            ++sweepCounter;
            float* four = b.oversampled_ + Block::kFactor * i;
            for (std::uint32_t k = 0; k < Block::kFactor; ++k) {
                four[k] = osc.Sample(levels);
            }
        }
        b.oscillator_ = osc;
        b.frequencyCounter_ = frequencyCounter;
        b.sweepCounter_ = sweepCounter;
        KzRunStageCascade(b.stage1_, b.stage2_, b.oversampled_, b.twice_, dst, n);
    }

    // Whether both stages have settled into their cycle on the silent generator's samples: the
    // first back where it was after a frame (two steps), the second after two frames.
    static bool StagesSettledOnSilence(KzBlock& base) {
        const Block& b = static_cast<const Block&>(base);
        KzHalfBandStage s1 = b.stage1_;
        KzHalfBandStage s2 = b.stage2_;
        const float e = s1.Step(KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL);
        const float o = s1.Step(KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL);
        s2.Step(e, o);
        s2.Step(e, o);
        return SameStage(s1, b.stage1_) && SameStage(s2, b.stage2_);
    }

    static void ExpectSameState(KzBlock& first, KzBlock& second) {
        Block& a = static_cast<Block&>(first);
        Block& b = static_cast<Block&>(second);
        EXPECT_TRUE(SameBytes(a.sweep_, b.sweep_));
        EXPECT_TRUE(SameBytes(a.baseIncrement_, b.baseIncrement_));
        EXPECT_TRUE(SameBytes(a.oscillator_, b.oscillator_));
        EXPECT_EQ(a.frequencyCounter_, b.frequencyCounter_);
        EXPECT_EQ(a.sweepCounter_, b.sweepCounter_);
        EXPECT_TRUE(SameBytes(a.oversampled_, b.oversampled_));
        EXPECT_TRUE(SameBytes(a.twice_, b.twice_));
        EXPECT_TRUE(SameStage(a.stage1_, b.stage1_));
        EXPECT_TRUE(SameStage(a.stage2_, b.stage2_));
    }
};

namespace {

using kz_test::IdentitySignal;
using kz_test::LoopCase;
using kz_test::SetFloat;

kz_test::LoopRunOptions OversampledOscillatorOptions() {
    kz_test::LoopRunOptions options;
    options.rate = 44100.0f;
    return options;
}

void PitchOscillatorSettings(KzBlock& block, std::uint32_t run) {
    const float r = static_cast<float>(run);
    SetFloat(block, 1, 1.0f + 0.5f * r);
    SetFloat(block, 2, run % 2 == 0 ? 3.0f : 0.7f);
    SetFloat(block, 3, run % 3 == 1 ? 0.0f : 0.9f);
    SetFloat(block, 4, -0.6f + 0.1f * r);
    SetFloat(block, 5, run % 2 == 0 ? 0.8f : -1.0f);
    SetFloat(block, 6, 0.4f);
    SetFloat(block, 7, run % 2 == 0 ? 400.0f : 20.0f);
    SetFloat(block, 8, 90.0f);
    SetFloat(block, 9, run % 4 == 3 ? 0.0f : 1.5f);
    SetFloat(block, 10, 0.5f);
}

// The levels at zero (of either sign, the offset following the pulses) but in run 5, which
// sounds the second sawtooth: the silent generator's runs, and its return from a sounding run.
void SilentOscillatorSettings(KzBlock& block, std::uint32_t run) {
    SetFloat(block, 1, 1.0f + 0.5f * static_cast<float>(run));
    SetFloat(block, 2, run % 2 == 0 ? 3.0f : 0.7f);
    SetFloat(block, 3, run % 2 == 0 ? 0.0f : -0.0f);
    SetFloat(block, 4, run == 5 ? 0.3f : 0.0f);
    SetFloat(block, 5, run % 3 == 0 ? -0.0f : 0.0f);
    SetFloat(block, 6, 0.0f);
    SetFloat(block, 7, run % 2 == 0 ? 400.0f : 20.0f);
    SetFloat(block, 9, run % 4 == 3 ? 0.0f : 1.5f);
}

class PitchOscillatorIdentity : public testing::TestWithParam<LoopCase> {};

TEST_P(PitchOscillatorIdentity, LoopMatchesReplacedLoop) {
    kz_test::RunLoopIdentity(GetParam(), OversampledOscillatorOptions());
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, PitchOscillatorIdentity,
    testing::Values(LoopCase{
        "OversampledOscillator", 0x247, 1, 1, &KzOversampledOscillatorReferenceLoop::Process,
        &PitchOscillatorSettings, &KzOversampledOscillatorReferenceLoop::ExpectSameState}),
    kz_test::LoopCaseName());

// The silent generator, long enough for its stages to settle: under the signals that keep the
// phases finite the settled stages' fills must have run (huge input takes the phases past
// finite, and the full generator runs instead).
TEST(PitchOscillatorIdentity, SilentOscillatorMatchesReplacedLoop) {
    kz_test::LoopRunOptions options = OversampledOscillatorOptions();
    options.passes = 6;
    std::uint32_t settledSignals = 0;
    options.afterRun = [&settledSignals](KzBlock& fresh, std::uint32_t signal) {
        if (KzOversampledOscillatorReferenceLoop::StagesSettledOnSilence(fresh)) {
            settledSignals |= 1u << signal;
        }
    };
    kz_test::RunLoopIdentity(
        LoopCase{"SilentOversampledOscillator", 0x247, 1, 1,
                 &KzOversampledOscillatorReferenceLoop::Process, &SilentOscillatorSettings,
                 &KzOversampledOscillatorReferenceLoop::ExpectSameState},
        options);
    const std::uint32_t finite = (1u << static_cast<std::uint32_t>(IdentitySignal::kNoise)) |
                                 (1u << static_cast<std::uint32_t>(IdentitySignal::kSilence)) |
                                 (1u << static_cast<std::uint32_t>(IdentitySignal::kDenormals)) |
                                 (1u << static_cast<std::uint32_t>(IdentitySignal::kOverRange));
    EXPECT_EQ(finite, settledSignals & finite);
}

}  // namespace

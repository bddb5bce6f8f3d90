// The frame loops of the pitch shifter (windows, speed, phase, counter and smoothers in locals)
// and the oversampled oscillator (both half-band stages in the generator's loop, state in locals)
// against the loops they replaced, kept here as the reference. Two blocks built alike, one through
// each loop: every output and the state left behind must match bit for bit over runs of 128, 7,
// 0, 1 and 65 frames, with settings changed between runs and ordinary, silent, denormal,
// near-overflow and over-range input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernel/blocks/pitch/pitch_shift_block.h"
#include "kernel/blocks/shaper/oversampled_oscillator_block.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/pitch_shift_state.h"
#include "kernel/engine/tests/support/identity_signals.h"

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

struct KzPitchShiftReferenceLoop {
    using Block = KzPitchShiftBlock;

    // The frame loop with every smoother, window, the speed, phase and counter as members.
    static void Process(KzBlock& base, std::uint32_t frames) {
        Block& b = static_cast<Block&>(base);
        const float* src = b.in[0];
        const float* control = b.in[1];
        float* dst = b.out[0];
        for (std::uint32_t n = 0; n < frames; ++n) {
            const float g = b.inputGain_.Step();
            b.line_.Write(g * src[n]);
            const std::int32_t k = b.intervalCounter_;
            b.intervalCounter_ = k + 1;
            if (k > b.interval_) {
                b.intervalCounter_ = 0;
                const float c = control[n];
                const float s = b.shift_.Step();
                const float v = s * c;
                b.speed_ = std::isfinite(v) ? v : 0.0f;
                const float w = c != 0.0f ? 1.0f / c : Block::kMaxWindow;
                b.pendingWindow_ = w < Block::kMaxWindow ? w : Block::kMaxWindow;
            }
            float v = b.phase_ + 1.0f;
            Block::WrapPhase(v);
            v += b.speed_;
            if (Block::WrapPhase(v)) {
                b.windowA_ = b.pendingWindow_;
            }
            b.phase_ += b.speed_;
            if (Block::WrapPhase(b.phase_)) {
                b.windowB_ = b.pendingWindow_;
            }
            const float delayA = (v + 1.0f) * b.windowA_;
            const float delayB = (b.phase_ + 1.0f) * b.windowB_;
            const float tapA = b.line_.Read(delayA);
            const float tapB = b.line_.Read(delayB);
            const float weightA = std::fabs(b.phase_);
            dst[n] = (1.0f - weightA) * tapB + weightA * tapA;
        }
    }

    static void ExpectSameState(KzBlock& first, KzBlock& second) {
        KzPitchShiftStateProbe::ExpectSame(static_cast<Block&>(first), static_cast<Block&>(second));
    }
};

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

// Input 1, the control, for the pitch shifter: a frequency that changes sign, reaches 0 and
// overflows the speed now and then, so the windows, wrap and speed guards all run.
float PitchControl(IdentitySignal signal, std::uint32_t i) {
    switch (i / 37 % 4) {
        case 0:
            return 0.01f + 0.002f * static_cast<float>(i % 5);
        case 1:
            return kz_test::IdentitySignalAt(signal, i, 1);
        case 2:
            return 0.0f;
        default:
            return -0.02f;
    }
}

// Input 0 carries the identity signal; input 1 the pitch shifter's control (the oscillator reads
// only input 0).
kz_test::LoopRunOptions PitchOscillatorOptions() {
    kz_test::LoopRunOptions options;
    options.rate = 44100.0f;
    options.signals.at = [](std::uint32_t signal, std::uint32_t i, std::uint32_t channel) {
        const auto s = static_cast<IdentitySignal>(signal);
        return channel == 0 ? kz_test::IdentitySignalAt(s, i) : PitchControl(s, i);
    };
    return options;
}

void PitchShiftSettings(KzBlock& block, std::uint32_t run) {
    SetFloat(block, 2, run % 2 == 0 ? 7.0f : -12.0f);
    SetFloat(block, 3, run % 3 == 0 ? 24.0f : 3.0f);
    SetFloat(block, 1, run == 6 ? 1e30f : 0.25f * static_cast<float>(run % 5));
}

void OscillatorSettings(KzBlock& block, std::uint32_t run) {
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

class PitchOscillatorIdentity : public testing::TestWithParam<LoopCase> {};

TEST_P(PitchOscillatorIdentity, LoopMatchesReplacedLoop) {
    kz_test::RunLoopIdentity(GetParam(), PitchOscillatorOptions());
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, PitchOscillatorIdentity,
    testing::Values(LoopCase{"PitchShift", 0x242, 2, 1, &KzPitchShiftReferenceLoop::Process,
                             &PitchShiftSettings, &KzPitchShiftReferenceLoop::ExpectSameState},
                    LoopCase{"OversampledOscillator", 0x247, 1, 1,
                             &KzOversampledOscillatorReferenceLoop::Process, &OscillatorSettings,
                             &KzOversampledOscillatorReferenceLoop::ExpectSameState}),
    kz_test::LoopCaseName());

}  // namespace

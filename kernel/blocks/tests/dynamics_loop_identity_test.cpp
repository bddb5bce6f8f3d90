// The dynamics loops with their state in locals (the four compressors, the peak limiter, the
// look-ahead ducker and the threshold attenuator) against the frame-by-frame loops on the blocks'
// members that they replaced, kept here as the reference. Two blocks built alike, one through
// each loop: every output and the state left behind must match bit for bit over runs of 128, 7,
// 0, 1 and 65 frames, with settings changed between runs (both gain laws of the compressors, the
// limiter's release stages) and ordinary, silent, denormal, near-overflow and over-range input.
// Then each block run in place (output bus = input bus) against the same block on its own buses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

#include "kernel/blocks/dynamics/compressor_blocks.h"
#include "kernel/blocks/dynamics/lookahead_ducker_block.h"
#include "kernel/blocks/dynamics/peak_limiter_block.h"
#include "kernel/blocks/envelope/threshold_attenuator_block.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/loop_state.h"

// The loops as they were, on the blocks' own members.
struct KzDynamicsLoopReference {
    // ---- Compressors ----

    static float GainFor(const KzCompressorBlock& b, float env) {
        // Unity gain unless the slope is nonzero and env is above threshold_; the negated compare
        // also gives unity for a NaN env. Otherwise the gain is 10^((log10(env) −
        // logThreshold_)·slope_): with a log difference of 1 and a slope of −0.75 that is 10^−0.75
        // ≈ 0.178.
        if (b.slope_ == 0.0f || !(env > b.threshold_)) {
            return 1.0f;
        }
        return std::pow(10.0f, (std::log10(env) - b.logThreshold_) * b.slope_);
    }

    // Detects on the input-scaled signal, |g·detection|, plus KZ_ANTI_DENORMAL so silence never
    // feeds an exact 0. The release coefficient is chosen while the envelope is above the new
    // value (falling), the attack one otherwise, and it is set before Step so this frame already
    // uses it.
    static float Follow(KzCompressorBlock& b, float g, float detection) {
        const float r = std::fabs(g * detection) + KZ_ANTI_DENORMAL;
        b.envelope_.coefficient =
            b.envelope_.state > r ? b.releaseCoefficient_ : b.attackCoefficient_;
        return GainFor(b, b.envelope_.Step(r));
    }

    // Every section is redesigned at the start of each call from its current settings. Per frame:
    // sections 0 and 1 filter the input, the follower detects on that filtered signal, the gain is
    // applied to the filtered signal, and sections 2 and 3 run after it; the unfiltered input
    // never reaches the output.
    static void Sidechain(KzBlock& base, std::uint32_t frames) {
        KzCompressorBlock& b = static_cast<KzCompressorBlock&>(base);
        const float* src = b.in[0];
        float* dst = b.out[0];
        for (KzBiquadSection& s : b.sections_) {
            s.Design();
        }
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float g = b.input_.Step();
            const float filtered =
                b.sections_[1].ProcessSample(b.sections_[0].ProcessSample(src[i]));
            const float gain = Follow(b, g, filtered);
            const float m = b.makeup_.Step();
            const float y = g * filtered * gain * m;
            dst[i] = b.sections_[3].ProcessSample(b.sections_[2].ProcessSample(y));
        }
    }

    // All four sections run in series on the detection path only; the output is the unfiltered x
    // times the input gain, the computed gain and the makeup.
    static void SidechainVariant(KzBlock& base, std::uint32_t frames) {
        KzCompressorBlock& b = static_cast<KzCompressorBlock&>(base);
        const float* src = b.in[0];
        float* dst = b.out[0];
        for (KzBiquadSection& s : b.sections_) {
            s.Design();
        }
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float x = src[i];
            const float g = b.input_.Step();
            float d = b.sections_[0].ProcessSample(x);
            d = b.sections_[1].ProcessSample(d);
            d = b.sections_[2].ProcessSample(d);
            d = b.sections_[3].ProcessSample(d);
            const float gain = Follow(b, g, d);
            const float m = b.makeup_.Step();
            dst[i] = g * x * gain * m;
        }
    }

    static void Keyed(KzBlock& base, std::uint32_t frames) {
        KzCompressorBlock& b = static_cast<KzCompressorBlock&>(base);
        const float* src = b.in[0];
        // The key falls back to input 0 when input 1 is unbound, making this a plain compressor on
        // its own input; the key goes to Follow signed, and Follow takes its magnitude.
        const float* key = b.in[1] != nullptr ? b.in[1] : b.in[0];
        float* dst = b.out[0];
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float g = b.input_.Step();
            const float gain = Follow(b, g, key[i]);
            const float m = b.makeup_.Step();
            dst[i] = g * src[i] * gain * m;
        }
    }

    static void Linked(KzBlock& base, std::uint32_t frames) {
        KzCompressorBlock& b = static_cast<KzCompressorBlock&>(base);
        const float* in0 = b.in[0];
        // Input 1 falls back to input 0; input 2 is optional and contributes 0 when unbound.
        const float* in1 = b.in[1] != nullptr ? b.in[1] : b.in[0];
        const float* in2 = b.in[2];
        float* out0 = b.out[0];
        float* out1 = b.out[1];
        float* out2 = b.out[2];
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float g = b.input_.Step();
            // One gain from the larger magnitude of inputs 0 and 1 is applied to all three
            // channels, so input 2 is scaled but never detected.
            const float gain = Follow(b, g, std::max(std::fabs(in0[i]), std::fabs(in1[i])));
            const float m = b.makeup_.Step();
            const float x0 = in0[i];
            const float x1 = in1[i];
            const float x2 = in2 != nullptr ? in2[i] : 0.0f;
            // Each output is written only when bound; output 2 also needs input 2, so an unbound
            // input 2 leaves output 2 untouched rather than zeroed.
            if (out0 != nullptr) {
                out0[i] = g * x0 * gain * m;
            }
            if (out1 != nullptr) {
                out1[i] = g * x1 * gain * m;
            }
            if (out2 != nullptr && in2 != nullptr) {
                out2[i] = g * x2 * gain * m;
            }
        }
    }

    static void ExpectSameCompressor(KzBlock& fresh, KzBlock& reference) {
        const KzCompressorBlock& a = static_cast<KzCompressorBlock&>(fresh);
        const KzCompressorBlock& b = static_cast<KzCompressorBlock&>(reference);
        EXPECT_TRUE(kz_test::SameBits(a.envelope_.state, b.envelope_.state));
        EXPECT_TRUE(kz_test::SameBits(a.envelope_.coefficient, b.envelope_.coefficient));
        EXPECT_TRUE(kz_test::SameBits(a.input_.state, b.input_.state));
        EXPECT_TRUE(kz_test::SameBits(a.makeup_.state, b.makeup_.state));
        for (std::uint32_t k = 0; k < 4; ++k) {
            EXPECT_TRUE(kz_test::SameWords(a.sections_[k].Words(), b.sections_[k].Words()))
                << "section " << k;
        }
    }

    // ---- Peak limiter ----

    static void PeakLimiter(KzBlock& base, std::uint32_t frames) {
        KzPeakLimiterBlock& b = static_cast<KzPeakLimiterBlock&>(base);
        using B = KzPeakLimiterBlock;
        const float* inL = b.in[0];
        const float* inR = b.in[1];
        float* outL = b.out[0];
        float* outR = b.out[1];
        // The window check runs once per call, before the frames are added, so windows are whole
        // calls rather than exact frame counts. With an interval of 100 and calls of 65 frames,
        // the counter reads 65, then 130, and the renewal happens at the start of the third call.
        if (b.blockCounter_ > B::kPeakInterval) {
            b.blockCounter_ = 0;
            b.heldPeak_ = b.recentPeak_;
            b.recentPeak_ = B::kLevelFloor;
        }
        b.blockCounter_ += frames;
        // p starts at 0 and takes the larger signed sample of the two channels, so a call whose
        // samples are all at or below 0 gives p = 0.
        float p = 0.0f;
        for (std::uint32_t i = 0; i < frames; ++i) {
            p = std::max(p, std::max(inL[i], inR[i]));
        }
        // The call's peak is scaled by the input gain and kKnee, capped at kPeakLimit, and then
        // raises both the held and the recent peak.
        p = p * b.inputGain_ * B::kKnee;
        p = std::min(p, B::kPeakLimit);
        b.heldPeak_ = std::max(b.heldPeak_, p);
        b.recentPeak_ = std::max(b.recentPeak_, p);
        // The release stage is picked once per call by comparing the held peak with level_ times
        // each threshold, first match from stage 1 down; stage 4 is the default.
        float releaseRate = b.releaseRate4_;
        if (b.heldPeak_ > b.level_ * b.threshold1_) {
            releaseRate = b.releaseRate1_;
        } else if (b.heldPeak_ > b.level_ * b.threshold2_) {
            releaseRate = b.releaseRate2_;
        } else if (b.heldPeak_ > b.level_ * b.threshold3_) {
            releaseRate = b.releaseRate3_;
        }
        // One-pole coefficient exp(−2π·rate/Rate), computed in double and narrowed before the
        // float exp; a rate of 20 at 8000 Hz gives exp(−0.0157) ≈ 0.984.
        const float c =
            std::exp(static_cast<float>((static_cast<double>(releaseRate) * -2.0) *
                                        3.141592653589793 / static_cast<double>(b.Rate())));
        for (std::uint32_t i = 0; i < frames; ++i) {
            // level_ moves toward the held peak each frame. Above kKnee the gain comes from
            // KneeGain; otherwise the fixed kMakeup applies and level_ is kept from falling below
            // kLevelFloor.
            b.level_ = (1.0f - c) * b.heldPeak_ + c * b.level_;
            // Both inputs are read before the outputs are written, so a bus bound as both input
            // and output still feeds the delay its original sample.
            const float l = inL[i];
            const float r = inR[i];
            if (b.level_ > B::kKnee) {
                const float gain = B::KneeGain(b.level_);
                outL[i] = gain * b.leftDelay_[0];
                outR[i] = gain * b.rightDelay_[0];
            } else {
                outL[i] = b.leftDelay_[0] * B::kMakeup;
                outR[i] = b.rightDelay_[0] * B::kMakeup;
                if (b.level_ < B::kLevelFloor) {
                    b.level_ = B::kLevelFloor;
                }
            }
            // Two-slot delay: each output uses the sample from two frames earlier, stored already
            // scaled by kKnee.
            b.leftDelay_[0] = b.leftDelay_[1];
            b.leftDelay_[1] = l * B::kKnee;
            b.rightDelay_[0] = b.rightDelay_[1];
            b.rightDelay_[1] = r * B::kKnee;
        }
    }

    // Read by the settled-level test after each run.
    static float LimiterLevel(KzBlock& base) {
        return static_cast<KzPeakLimiterBlock&>(base).level_;
    }

    static void ExpectSamePeakLimiter(KzBlock& fresh, KzBlock& reference) {
        const KzPeakLimiterBlock& a = static_cast<KzPeakLimiterBlock&>(fresh);
        const KzPeakLimiterBlock& b = static_cast<KzPeakLimiterBlock&>(reference);
        EXPECT_TRUE(kz_test::SameBits(a.level_, b.level_));
        EXPECT_TRUE(kz_test::SameBits(a.heldPeak_, b.heldPeak_));
        EXPECT_TRUE(kz_test::SameBits(a.recentPeak_, b.recentPeak_));
        EXPECT_EQ(a.blockCounter_, b.blockCounter_);
        // The delay slots are compared byte for byte.
        EXPECT_EQ(0, std::memcmp(a.leftDelay_, b.leftDelay_, sizeof a.leftDelay_));
        EXPECT_EQ(0, std::memcmp(a.rightDelay_, b.rightDelay_, sizeof a.rightDelay_));
    }

    // ---- Look-ahead ducker ----

    static void Ducker(KzBlock& base, std::uint32_t frames) {
        KzLookaheadDuckerBlock& b = static_cast<KzLookaheadDuckerBlock&>(base);
        const float* src = b.in[0];
        float* dst = b.out[0];
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float x = src[i];
            const float m = std::fabs(x);
            // A trigger needs the magnitude above peak_·triggerFactor_ and the hold nearly over (≤
            // 1). With holdLength_ 3 the counter runs 3, 2, 1, and a new trigger can land on the
            // frame that would take it to 0; a trigger restarts the hold and sets the attack step.
            if (m > b.peak_ * b.triggerFactor_ && b.holdCounter_ <= 1) {
                b.holdCounter_ = b.holdLength_;
                b.step_ = b.attackStep_;
            } else if (b.holdCounter_ > 0) {
                --b.holdCounter_;
            }
            // peak_ is a leaky sum, not a maximum: each frame adds |x| to the decayed value, plus
            // KZ_ANTI_DENORMAL so it stays above 0 in silence.
            b.peak_ = b.peak_ * b.peakDecay_ + m + KZ_ANTI_DENORMAL;
            // Once the gain drops below floor_ the step switches to release; this runs after the
            // trigger check, so it overrides a trigger on that same frame.
            if (b.gain_ < b.floor_) {
                b.step_ = b.releaseStep_;
            }
            const float v = b.gain_ + b.step_;
            // The stored gain is clamped to [−1, 1], but this frame's output uses the unclamped v;
            // TapFull is passed x on every frame.
            b.gain_ = v > 0.0f ? std::min(v, 1.0f) : std::max(v, -1.0f);
            dst[i] = v * b.line_.TapFull(x);
        }
    }

    static void ExpectSameDucker(KzBlock& fresh, KzBlock& reference) {
        KzLookaheadDuckerBlock& a = static_cast<KzLookaheadDuckerBlock&>(fresh);
        KzLookaheadDuckerBlock& b = static_cast<KzLookaheadDuckerBlock&>(reference);
        EXPECT_TRUE(kz_test::SameBits(a.peak_, b.peak_));
        EXPECT_TRUE(kz_test::SameBits(a.gain_, b.gain_));
        EXPECT_TRUE(kz_test::SameBits(a.step_, b.step_));
        EXPECT_EQ(a.holdCounter_, b.holdCounter_);
        kz_test::ExpectSameLine(a.line_, b.line_);
    }

    // ---- Threshold attenuator ----

    static void Attenuator(KzBlock& base, std::uint32_t frames) {
        KzThresholdAttenuatorBlock& b = static_cast<KzThresholdAttenuatorBlock&>(base);
        const float* x = b.in[0];
        float* y = b.out[0];
        for (std::uint32_t i = 0; i < frames; ++i) {
            // Follows |x| plus KZ_ANTI_DENORMAL; the output factor is 1 minus how far the followed
            // level exceeds threshold_. A level of 0.3 with a threshold of 0.1 gives 0.8, and at
            // or below the threshold the factor is 1. It is not clamped, so an excess above 1
            // makes it negative.
            const float m = std::fabs(x[i]) + KZ_ANTI_DENORMAL;
            const float over = b.level_.Step(m) - b.threshold_;
            y[i] = (1.0f - (over > 0.0f ? over : 0.0f)) * x[i];
        }
    }

    // Only the follower's state is compared; threshold_ comes from the same settings on both
    // blocks.
    static void ExpectSameAttenuator(KzBlock& fresh, KzBlock& reference) {
        const KzThresholdAttenuatorBlock& a = static_cast<KzThresholdAttenuatorBlock&>(fresh);
        const KzThresholdAttenuatorBlock& b = static_cast<KzThresholdAttenuatorBlock&>(reference);
        EXPECT_TRUE(kz_test::SameBits(a.level_.state, b.level_.state));
    }
};

namespace {

using kz_test::LoopCase;
using kz_test::SetBits;
using kz_test::SetFloat;
using R = KzDynamicsLoopReference;

// The computer's ids 1 to 6 from `base`: a ratio of 1 (no reduction) every third run and
// thresholds low enough that the rest reduce, fast and slow times, makeup and input gains.
void ComputerSettings(KzBlock& block, KzParamId base, std::uint32_t run) {
    // Values cycle on run % 2 and run % 3, so any six consecutive runs cover every pairing. Run 0:
    // threshold −24, ratio 1, attack 0.001, release 0.3, makeup 6, input gain 3. Run 1: −6, ratio
    // 5, attack 0, release 0.02, makeup −3. Run 2: ratio 6, input gain −12.
    SetFloat(block, base + KzCompressorBlock::kThreshold, run % 2 == 0 ? -24.0f : -6.0f);
    SetFloat(block, base + KzCompressorBlock::kRatio, run % 3 == 0 ? 1.0f : 4.0f + run);
    SetFloat(block, base + KzCompressorBlock::kAttack, run % 2 == 0 ? 0.001f : 0.0f);
    SetFloat(block, base + KzCompressorBlock::kRelease, run % 3 == 1 ? 0.02f : 0.3f);
    SetFloat(block, base + KzCompressorBlock::kMakeup, run % 2 == 0 ? 6.0f : -3.0f);
    SetFloat(block, base + KzCompressorBlock::kInputGain, run % 3 == 2 ? -12.0f : 3.0f);
}

// The type goes in as an integer bit pattern; gain 4 and Q 0.9 are the same for every section.
void SectionSettings(KzBlock& block, std::uint32_t section, std::uint32_t type, float hz) {
    SetBits(block, KzMakeParamId(section, KzBiquadSection::kParamType), type);
    SetFloat(block, KzMakeParamId(section, KzBiquadSection::kParamFrequency), hz);
    SetFloat(block, KzMakeParamId(section, KzBiquadSection::kParamGain), 4.0f);
    SetFloat(block, KzMakeParamId(section, KzBiquadSection::kParamQ), 0.9f);
}

// A sectioned form: the section holding its computer, and its sections A to D (designed in
// run 0), one of which moves between two frequencies from run to run.
struct SectionedForm {
    // Section number of the compressor settings; ComputerSettings gets KzMakeParamId(computer, 0)
    // as its base.
    std::uint32_t computer;
    // Section numbers of A to D, in order.
    std::uint32_t sections[4];
    std::uint32_t types[4];
    float hz[4];
    std::uint32_t moving;  // which of A to D
    // Frequency the moving section takes on odd runs; even runs restore its hz entry.
    float movedHz;
};

// Computer in section 3 and filters in sections 1, 2, 4 and 5; index 2 moves section 4 between
// 2500 and 700 Hz.
constexpr SectionedForm kSidechain{
    3,
    {1, 2, 4, 5},
    {KZ_BIQUAD_HIGHPASS1, KZ_BIQUAD_PEAK_CONSTANT_Q, KZ_BIQUAD_LOWPASS2, KZ_BIQUAD_HIGH_SHELF1},
    {120.0f, 900.0f, 2500.0f, 1500.0f},
    2,
    700.0f};
// Computer in section 5 and filters in sections 1 to 4; index 1 moves section 2 between 1000 and
// 400 Hz.
constexpr SectionedForm kSidechainVariant{
    5,
    {1, 2, 3, 4},
    {KZ_BIQUAD_HIGHPASS2, KZ_BIQUAD_BANDPASS, KZ_BIQUAD_LOW_SHELF1, KZ_BIQUAD_LOWPASS1},
    {200.0f, 1000.0f, 300.0f, 3000.0f},
    1,
    400.0f};

// Templated on a reference to a constexpr form, so each form yields its own plain function whose
// address fits the settings slot of a LoopCase.
template <const SectionedForm& kForm>
void SectionedSettings(KzBlock& block, std::uint32_t run) {
    // The ratio of a sectioned form must exceed 1: a ratio of 1 stays at the one set before.
    ComputerSettings(block, KzMakeParamId(kForm.computer, 0), run);
    // Type, frequency, gain and Q of all four sections are set only in run 0; later runs change
    // just the moving frequency, alternating with run parity.
    if (run == 0) {
        for (std::uint32_t k = 0; k < 4; ++k) {
            SectionSettings(block, kForm.sections[k], kForm.types[k], kForm.hz[k]);
        }
    }
    const std::uint32_t k = kForm.moving;
    SetFloat(block, KzMakeParamId(kForm.sections[k], KzBiquadSection::kParamFrequency),
             run % 2 == 0 ? kForm.hz[k] : kForm.movedHz);
}

// Computer ids start at 0 for the keyed form; the linked case reuses this.
void KeyedSettings(KzBlock& block, std::uint32_t run) {
    ComputerSettings(block, 0, run);
}

// The linked form with its second output unbound: the loop that checks each output.
void LinkedOneUnboundSettings(KzBlock& block, std::uint32_t run) {
    ComputerSettings(block, 0, run);
    // Cleared after the settings on every run and on both blocks of a case, so both loops must
    // skip output 1; in the in-place test this same clearing makes the comparison skip that
    // output.
    block.out[1] = nullptr;
}

// Thresholds that put the held peak in each release stage in turn, rates that move and an
// input gain that lifts the peak past the knee or keeps it below.
void PeakLimiterSettings(KzBlock& block, std::uint32_t run) {
    // Each value alternates on run % 2 or run % 3, so successive runs move the held peak between
    // release stages; parameter 4 stays at 0.5 throughout.
    SetFloat(block, 0, run % 2 == 0 ? 2.0f : 6.0f);
    SetFloat(block, 2, run % 3 == 0 ? 1.0f : 3.0f);
    SetFloat(block, 4, 0.5f);
    SetFloat(block, 1, run % 2 == 0 ? 1200.0f : 90.0f);
    SetFloat(block, 5, run % 3 == 1 ? 0.0f : 20.0f);
    SetFloat(block, 7, run % 2 == 0 ? -8.0f : 3.0f);
}

void DuckerSettings(KzBlock& block, std::uint32_t run) {
    // Parameter 1 changes on every run; parameter 2 is 0 on runs divisible by 3 and 0.005
    // otherwise.
    SetFloat(block, 1, run % 2 == 0 ? 12.0f : 3.0f);
    SetFloat(block, 2, run % 3 == 0 ? 0.0f : 0.005f);
}

void AttenuatorSettings(KzBlock& block, std::uint32_t run) {
    SetFloat(block, 1, run % 2 == 0 ? -30.0f : -6.0f);
    SetFloat(block, 2, run % 3 == 0 ? 0.01f : 0.5f);
}

// Each row holds a name, a block type, the input and output bus counts, the reference loop, its
// settings function and the state comparison. The linked type appears twice, once with output 1
// cleared.
const LoopCase kCases[] = {
    {"SidechainCompressor", 0x243, 1, 1, &R::Sidechain, &SectionedSettings<kSidechain>,
     &R::ExpectSameCompressor},
    {"SidechainCompressorVariant", 0x1001d, 1, 1, &R::SidechainVariant,
     &SectionedSettings<kSidechainVariant>, &R::ExpectSameCompressor},
    {"KeyedCompressor", 0x21f, 2, 1, &R::Keyed, &KeyedSettings, &R::ExpectSameCompressor},
    {"LinkedCompressor", 0x10022, 3, 3, &R::Linked, &KeyedSettings, &R::ExpectSameCompressor},
    {"LinkedCompressorOneUnbound", 0x10022, 3, 3, &R::Linked, &LinkedOneUnboundSettings,
     &R::ExpectSameCompressor},
    {"PeakLimiter", 0x10015, 2, 2, &R::PeakLimiter, &PeakLimiterSettings,
     &R::ExpectSamePeakLimiter},
    {"LookaheadDucker", 0x241, 1, 1, &R::Ducker, &DuckerSettings, &R::ExpectSameDucker},
    {"ThresholdAttenuator", 0x104, 1, 1, &R::Attenuator, &AttenuatorSettings,
     &R::ExpectSameAttenuator},
};

// Parameterised over kCases; LoopCaseName supplies the instance names.
class DynamicsLoopIdentity : public testing::TestWithParam<LoopCase> {};

TEST_P(DynamicsLoopIdentity, LoopMatchesMemberLoop) {
    // Two passes: the limiter's held peak renews every 100 frames and the ducker's hold spans
    // more than one pass at this rate.
    kz_test::LoopRunOptions options;
    options.passes = 2;
    options.update = true;
    kz_test::RunLoopIdentity(GetParam(), options);
}

// The new loop on in-place buses (each output bound to the input of the same number) gives
// the bits it gives on separate buses.
TEST_P(DynamicsLoopIdentity, InPlaceMatchesSeparateBuses) {
    const LoopCase& c = GetParam();
    // Two rigs at 8000 Hz, one for each block, so neither block touches the other's buffers.
    kz_test::BlockRig separateRig(8000.0f);
    kz_test::BlockRig inPlaceRig(8000.0f);
    std::unique_ptr<KzBlock> separate = kz_test::CreateOnRig(c.type, separateRig);
    std::unique_ptr<KzBlock> inPlace = kz_test::CreateOnRig(c.type, inPlaceRig);
    ASSERT_NE(separate, nullptr);
    ASSERT_NE(inPlace, nullptr);
    separate->Update();
    inPlace->Update();
    // Each output k of the in-place block is rebound to its rig's input k, so the block writes
    // over the samples it reads.
    for (std::uint32_t k = 0; k < c.outputs; ++k) {
        inPlace->out[k] = inPlaceRig.In(k);
    }
    std::uint32_t frame = 0;
    // Run lengths come from kLoopRuns; both blocks get the same settings before each run.
    for (std::uint32_t run = 0; run < std::size(kz_test::kLoopRuns); ++run) {
        c.settings(*separate, run);
        c.settings(*inPlace, run);
        // Inputs are refilled on both rigs every run because the in-place block overwrote its own.
        // A full block of noise is written even when the run processes fewer frames, and frame
        // advances by the run length so the signal continues.
        for (std::uint32_t k = 0; k < c.inputs; ++k) {
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                separateRig.In(k)[i] = inPlaceRig.In(k)[i] =
                    kz_test::IdentitySignalAt(kz_test::IdentitySignal::kNoise, frame + i, k);
            }
        }
        const std::uint32_t frames = kz_test::kLoopRuns[run];
        frame += frames;
        separate->Process(frames);
        inPlace->Process(frames);
        for (std::uint32_t k = 0; k < c.outputs; ++k) {
            // An output cleared by the settings is skipped; a run of 0 frames compares 0 bytes and
            // passes.
            if (separate->out[k] == nullptr) {
                continue;
            }
            // The in-place result lives in the in-place rig's input buffer.
            ASSERT_EQ(0, std::memcmp(separateRig.Out(k), inPlaceRig.In(k), frames * sizeof(float)))
                << "run " << run << ", output " << k;
        }
    }
}

// A steady input (a constant, silence, a constant below the floor's reach) holds the held peak,
// and the limiter's level settles where its step maps it onto itself (or onto the floor): whole
// runs then keep one level. Runs around every edge of a group of four frames.
TEST(PeakLimiterLoopIdentity, SettledLevelMatchesMemberLoop) {
    const LoopCase c{"PeakLimiter",
                     0x10015,
                     2,
                     2,
                     &R::PeakLimiter,
                     &kz_test::NoLoopSettings,
                     &R::ExpectSamePeakLimiter};
    kz_test::LoopRunOptions options;
    options.runs = kz_test::kLaneEdgeRuns;
    options.passes = 8;
    options.update = true;
    options.signals.count = 3;
    // Three steady signals: channel 0 at the listed level and channel 1 at half of it (0.5 and
    // 0.25, silence, 1e-6 and 5e-7); the frame argument is ignored.
    options.signals.at = [](std::uint32_t signal, std::uint32_t, std::uint32_t channel) {
        static constexpr float kLevels[] = {0.5f, 0.0f, 1e-6f};
        return channel == 0 ? kLevels[signal] : 0.5f * kLevels[signal];
    };
    options.signals.name = [](std::uint32_t signal) {
        static constexpr const char* kNames[] = {"constant", "silence", "tiny constant"};
        return kNames[signal];
    };
    // before starts at 0.0f and is compared with the first run's level like any other.
    float before = 0.0f;
    std::uint32_t held = 0;
    // Called with the fresh block after each run; counts the runs whose level has the same bits as
    // the run before.
    options.afterRun = [&](KzBlock& fresh, std::uint32_t) {
        const float level = R::LimiterLevel(fresh);
        held += kz_test::SameBits(level, before) ? 1 : 0;
        before = level;
    };
    kz_test::RunLoopIdentity(c, options);
    // The count must exceed three per entry of kLaneEdgeRuns, so the settled level has to hold
    // across many whole runs, not just a few.
    EXPECT_GT(held, 3 * std::size(kz_test::kLaneEdgeRuns));
}

// LoopCaseName supplies each instance's name from its row.
INSTANTIATE_TEST_SUITE_P(Blocks, DynamicsLoopIdentity, testing::ValuesIn(kCases),
                         kz_test::LoopCaseName());

}  // namespace

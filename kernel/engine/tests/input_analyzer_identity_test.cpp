// The input analyser against its element-by-element loop, kept here as the reference: histories
// shifted entry by entry and every follower stepped on every frame. Outputs and the state the
// accessors show must match bit for bit over every pair of test signals, long silences (where
// the low-passes settle on a subnormal), changes between them, every sample coding, short and
// odd block lengths, and a reset in the middle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "kernel/engine/audio/input_converters.h"
#include "kernel/engine/input/input_analyzer.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace {

using kz_test::IdentitySignal;
using kz_test::IdentitySignalAt;
using kz_test::SameBits;

// The analyser as it was, frame by frame.
class ReferenceAnalyzer {
  public:
    // Taken from the analyser so that both histories have the same length and both means divide by
    // the same count.
    static constexpr std::uint32_t kHistory = KzInputAnalyzer::kHistory;

    // Every follower and low-pass is given the host before Reset reads the rate from it.
    explicit ReferenceAnalyzer(const KzEngineContext* ctx) : host_(ctx) {
        for (KzGainParamSmoother* s :
             {&lp1_, &lp2_, &e2_, &smoothA_, &smoothL_, &smoothH_, &smoothR_, &smoothO_}) {
            s->SetHost(ctx);
        }
    }

    // Must leave exactly the state the analyser's own Reset leaves, or the bits part at the first
    // frame. At 48 kHz, release is exp(-100π/48000) ≈ 0.99348 and blendStep is 1/3072, so a full
    // blend ramp takes 3072 frames. Attack, exp(-π), does not depend on the rate.
    void Reset() {
        lp1_.SetFrequency(40.0f);
        lp2_.SetFrequency(40.0f);
        lp1_.Reset();
        lp2_.Reset();
        e2_.Reset();
        blend_ = 0.0f;
        const double rate = host_->rate;
        attack_ = std::exp(static_cast<float>(-std::numbers::pi));
        release_ = std::exp(static_cast<float>(-100.0 * std::numbers::pi / rate));
        blendStep_ = static_cast<float>(1.0 / (0.064 * rate));
        frameCounter_ = 0;
        lowHold_ = lowHoldNext_ = highHold_ = highHoldNext_ = KZ_ANTI_DENORMAL;
        ratioHold_ = ratioHoldNext_ = KZ_ANTI_DENORMAL;
        smoothA_.coefficient = 0.55f;
        smoothL_.coefficient = smoothH_.coefficient = smoothR_.coefficient = 0.999f;
        smoothO_.coefficient = 0.55f;
        for (KzGainParamSmoother* s : {&smoothA_, &smoothL_, &smoothH_, &smoothR_, &smoothO_}) {
            s->state = KZ_ANTI_DENORMAL;
        }
        for (std::uint32_t i = 0; i < kHistory; ++i) {
            coef_[i] = 0.55f;
            blendHistory_[i] = delay0_[i] = delay1_[i] = KZ_ANTI_DENORMAL;
        }
    }

    // The hold counter moves by whole blocks before any frame is processed. When it passes
    // kHoldFrames, the current holds take the maxima gathered since the last swap and the next
    // holds start again. This makes the swap timing depend on block lengths, which the analyser
    // must share.
    void Analyze(const std::uint8_t* source, std::uint32_t frames, KzSampleCoding coding,
                 float* out) {
        frameCounter_ += frames;
        if (frameCounter_ > KzInputAnalyzer::kHoldFrames) {
            frameCounter_ = 0;
            lowHold_ = lowHoldNext_;
            highHold_ = highHoldNext_;
            ratioHold_ = ratioHoldNext_;
            lowHoldNext_ = highHoldNext_ = ratioHoldNext_ = KZ_ANTI_DENORMAL;
        }
        // Bytes per sample set the stride: frames are interleaved pairs, 2 * bytes apart.
        const std::uint32_t bytes = KzSampleBytes(coding);
        for (std::uint32_t i = 0; i < frames; ++i, source += 2 * bytes) {
            float x0;
            float x1;
            if (coding == KzSampleCoding::Pcm16) {
                x0 = KzPcm16ToFloat(source);
                x1 = KzPcm16ToFloat(source + 2);
            } else if (coding == KzSampleCoding::Pcm24) {
                x0 = KzPcm24ToFloat(source);
                x1 = KzPcm24ToFloat(source + 3);
            } else {
                x0 = KzLoadFloat(source);
                x1 = KzLoadFloat(source + 4);
                // Float samples that fail KzIsAcceptableFloat enter as 0.
                x0 = KzIsAcceptableFloat(x0) ? x0 : 0.0f;
                x1 = KzIsAcceptableFloat(x1) ? x1 : 0.0f;
            }
            out[i] = Frame(x0, x1);
        }
    }

    // These are the public fields the fixture compares with the analyser's accessors after every
    // block.
    float blend_ = 0.0f;
    std::uint32_t frameCounter_ = 0;
    float lowHold_ = 0.0f;
    float lowHoldNext_ = 0.0f;
    float highHold_ = 0.0f;
    float ratioHold_ = 0.0f;
    KzGainParamSmoother smoothO_;

  private:
    // Drops the oldest entry at index 0 and writes v at the end, moving each entry one place in
    // turn.
    static void Push(float (&h)[kHistory], float v) {
        for (std::uint32_t i = 0; i + 1 < kHistory; ++i) {
            h[i] = h[i + 1];
        }
        h[kHistory - 1] = v;
    }
    // Adds the entries in index order, starting at 0. Float addition order affects the result, so
    // the analyser's mean must sum in the same order.
    static float Mean(const float (&h)[kHistory]) {
        float sum = 0.0f;
        for (float v : h) {
            sum += v;
        }
        return sum / static_cast<float>(kHistory);
    }
    // Rises fast with coefficient 0.043 while the hold is above the state, and falls slowly with
    // 0.995 otherwise.
    static void Follow(KzGainParamSmoother& s, float hold) {
        s.coefficient = hold > s.state ? 0.043f : 0.995f;
        s.Step(hold);
    }

    // The order matters. smoothA_ uses the coefficient from the previous frame. The history is
    // then shifted with its last entry repeated, and only after that is the new coefficient
    // written over the end.
    float Frame(float x0, float x1) {
        const float y0 = lp1_.Step(x0);
        const float h0 = x0 - y0;
        // The second channel is scaled by 1/16 before its low-pass and before its level is
        // compared with the first channel's.
        const float m = 0.0625f * x1;
        const float y1 = lp2_.Step(m);
        const float h1 = m - y1;
        smoothA_.coefficient = coef_[kHistory - 1];
        const float a = smoothA_.Step(h0 + KZ_ANTI_DENORMAL);
        const float p = std::fabs(a) + 1e-4f;
        lowHold_ = p > lowHold_ ? p : lowHold_;
        lowHoldNext_ = p > lowHoldNext_ ? p : lowHoldNext_;
        Follow(smoothL_, lowHold_);
        const float q = std::fabs(h0 - a) + 1e-6f;
        highHold_ = q > highHold_ ? q : highHold_;
        highHoldNext_ = q > highHoldNext_ ? q : highHoldNext_;
        Follow(smoothH_, highHold_);
        const float v = smoothH_.state / smoothL_.state;
        ratioHold_ = v > ratioHold_ ? v : ratioHold_;
        ratioHoldNext_ = v > ratioHoldNext_ ? v : ratioHoldNext_;
        smoothR_.coefficient = ratioHold_ > smoothR_.state ? 0.043f : 0.995f;
        Push(coef_, coef_[kHistory - 1]);
        const float r = smoothR_.Step(ratioHold_);
        // e = 12r². Below 0.706 the coefficient is 0.75 - e; for example, r = 0.1 gives e = 0.12
        // and a coefficient of 0.63. Otherwise the coefficient is 0.043.
        const float e = 12.0f * (r * r);
        coef_[kHistory - 1] = e < 0.706f ? 0.75f - e : 0.043f;
        const float kO = Mean(coef_);
        const float level1 = std::fabs(x1);
        // The envelope uses attack while the level rises and release while it falls.
        e2_.coefficient = level1 > e2_.state ? attack_ : release_;
        e2_.Step(level1);
        const float d = std::fabs(std::fabs(x0) - 0.0625f * level1);
        const float g = 1.4125f * e2_.state;
        // The blend snaps to 0 when g is at least 1 (an envelope of about 0.708 or more) or when
        // the channels differ by over 0.15. It ramps up while g is below 0.5, holds otherwise, and
        // is capped at 1.
        if (g >= 1.0f || d > 0.15f) {
            blend_ = 0.0f;
        } else if (g < 0.5f) {
            blend_ += blendStep_;
            if (blend_ > 1.0f) {
                blend_ = 1.0f;
            }
        }
        Push(blendHistory_, blend_);
        const float b = Mean(blendHistory_) + KZ_ANTI_DENORMAL;
        Push(delay0_, h0);
        Push(delay1_, h1);
        // After the pushes, index 0 is the oldest entry. The output therefore crossfades delayed
        // values of h0 and h1 by the averaged blend.
        const float u =
            (delay0_[0] + KZ_ANTI_DENORMAL) * (1.0f - b) + (delay1_[0] + KZ_ANTI_DENORMAL) * b;
        // The output smoother's coefficient is the mean of the coefficient history.
        smoothO_.coefficient = kO;
        return smoothO_.Step(u);
    }

    const KzEngineContext* host_;
    KzGainParamSmoother lp1_, lp2_, e2_, smoothA_, smoothL_, smoothH_, smoothR_;
    float attack_ = 0.0f, release_ = 0.0f, blendStep_ = 0.0f;
    float highHoldNext_ = 0.0f, ratioHoldNext_ = 0.0f;
    float coef_[kHistory] = {};
    float blendHistory_[kHistory] = {};
    float delay0_[kHistory] = {};
    float delay1_[kHistory] = {};
};

// One stretch of input: a signal on each channel for a number of frames.
struct Stretch {
    // The signal index on each channel continues from the fixture's clock, not from 0.
    IdentitySignal ch0;
    IdentitySignal ch1;
    std::uint32_t frames;
};

class InputAnalyzerIdentity : public ::testing::Test {
  protected:
    // Both output buses point at separate arrays, and each must match the reference's single
    // output. The host is set before either Reset reads the rate.
    InputAnalyzerIdentity() {
        ctx_.rate = 48000.0f;
        ctx_.invRate = 1.0f / 48000.0f;
        float* buses[KZ_BLOCK_BUSES] = {out0_, out1_};
        analyzer_.SetHost(&ctx_);
        analyzer_.BindBuses(nullptr, buses);
        analyzer_.Reset();
        reference_.Reset();
    }

    // Codes the stretch's samples and runs both analysers over it in blocks of `block` frames,
    // comparing after every block.
    void Run(const Stretch& s, KzSampleCoding coding, std::uint32_t block) {
        const std::uint32_t bytes = KzSampleBytes(coding);
        // One buffer sized for a full block is reused for every chunk, including the shorter last
        // one.
        std::vector<std::uint8_t> raw(2 * bytes * block);
        for (std::uint32_t done = 0; done < s.frames; done += block) {
            const std::uint32_t n = std::min(block, s.frames - done);
            for (std::uint32_t i = 0; i < n; ++i) {
                const float x[2] = {IdentitySignalAt(s.ch0, clock_ + i, 0),
                                    IdentitySignalAt(s.ch1, clock_ + i, 1)};
                for (std::uint32_t c = 0; c < 2; ++c) {
                    std::uint8_t* p = &raw[(2 * i + c) * bytes];
                    if (coding == KzSampleCoding::Float32) {
                        std::memcpy(p, &x[c], 4);
                        continue;
                    }
                    // Integer codings clamp to [-1, 1], scale and round half away from zero. For
                    // example, 0.5 in Pcm16 gives lround(16383.5) = 16384.
                    const double top = coding == KzSampleCoding::Pcm16 ? 32767.0 : 8388607.0;
                    const auto v = static_cast<std::int32_t>(std::lround(
                        std::fmax(-1.0, std::fmin(1.0, static_cast<double>(x[c]))) * top));
                    std::memcpy(p, &v, bytes);  // little-endian: the low bytes
                }
            }
            clock_ += n;
            // Both analysers read the same coded bytes, so any difference comes from the
            // processing alone.
            analyzer_.Analyze(raw.data(), n, coding);
            reference_.Analyze(raw.data(), n, coding, expected_);
            for (std::uint32_t i = 0; i < n; ++i) {
                ASSERT_TRUE(SameBits(out0_[i], expected_[i]) && SameBits(out1_[i], expected_[i]))
                    << "frame " << clock_ - n + i;
            }
            // State is compared after every block, so a failure names the first block where the
            // two diverge.
            ASSERT_TRUE(SameBits(analyzer_.blend(), reference_.blend_));
            ASSERT_EQ(analyzer_.frameCounter(), reference_.frameCounter_);
            ASSERT_TRUE(SameBits(analyzer_.lowHold(), reference_.lowHold_));
            ASSERT_TRUE(SameBits(analyzer_.lowHoldNext(), reference_.lowHoldNext_));
            ASSERT_TRUE(SameBits(analyzer_.highHold(), reference_.highHold_));
            ASSERT_TRUE(SameBits(analyzer_.ratioHold(), reference_.ratioHold_));
            ASSERT_TRUE(SameBits(analyzer_.output(), reference_.smoothO_.state));
        }
    }

    KzEngineContext ctx_;
    KzInputAnalyzer analyzer_;
    ReferenceAnalyzer reference_{&ctx_};
    float out0_[KZ_BLOCK_FRAMES] = {};
    float out1_[KZ_BLOCK_FRAMES] = {};
    float expected_[KZ_BLOCK_FRAMES] = {};
    // Counts every frame fed since construction. A Reset does not restart it, so the signals never
    // repeat a stretch.
    std::uint32_t clock_ = 0;
};

constexpr IdentitySignal kAnalyzerSignals[] = {IdentitySignal::kNoise, IdentitySignal::kSilence,
                                               IdentitySignal::kDenormals, IdentitySignal::kHuge,
                                               IdentitySignal::kOverRange};
constexpr IdentitySignal kSilence = IdentitySignal::kSilence;

// Every pair of signals after a silence long enough for the low-passes to settle on a
// subnormal, then silence again, as floats in blocks of 128 and of 37 frames.
TEST_F(InputAnalyzerIdentity, EveryPairOfSignalsAroundLongSilences) {
    // Covers all 25 ordered pairs of signals at both block lengths, with state carried across
    // pairs.
    for (std::uint32_t block : {128u, 37u}) {
        for (IdentitySignal a : kAnalyzerSignals) {
            for (IdentitySignal b : kAnalyzerSignals) {
                Run({kSilence, kSilence, 16000}, KzSampleCoding::Float32, block);
                Run({a, b, 1500}, KzSampleCoding::Float32, block);
                Run({a, kSilence, 16000}, KzSampleCoding::Float32, block);
                Run({kSilence, b, 3000}, KzSampleCoding::Float32, block);
                // Stops at the first mismatch and names the pair and the block length.
                ASSERT_FALSE(HasFatalFailure())
                    << IdentitySignalName(a) << " / " << IdentitySignalName(b) << ", " << block;
            }
        }
    }
}

// Silences long enough for the whole analyser to settle (its low-passes reach their subnormal
// fixed points after some 20,000 frames at 48 kHz), in every coding and blocks of several
// lengths, with signals between and one channel silent alone: the blocks it leaves out once
// settled give the reference's bits.
TEST_F(InputAnalyzerIdentity, SettledSilenceGivesTheSameBits) {
    for (KzSampleCoding coding :
         {KzSampleCoding::Float32, KzSampleCoding::Pcm16, KzSampleCoding::Pcm24}) {
        for (std::uint32_t block : {128u, 3u, 37u}) {
            // Read before the silence, so the check shows the settled path ran during this run.
            const std::uint64_t before = analyzer_.settledFrames();
            Run({kSilence, kSilence, 60000}, coding, block);
            EXPECT_GT(analyzer_.settledFrames(), before);  // the settled path ran
            Run({IdentitySignal::kNoise, IdentitySignal::kOverRange, 2000}, coding, block);
            Run({IdentitySignal::kNoise, kSilence, 30000}, coding, block);
            // The last silence always uses blocks of 128, whatever the loop's block length.
            Run({kSilence, kSilence, 40000}, coding, 128);
            ASSERT_FALSE(HasFatalFailure()) << static_cast<int>(coding) << ", " << block;
        }
    }
}

// The integer codings, one-frame blocks, and a reset while the followers sit on a subnormal.
TEST_F(InputAnalyzerIdentity, IntegerCodingsShortBlocksAndAReset) {
    for (KzSampleCoding coding : {KzSampleCoding::Pcm16, KzSampleCoding::Pcm24}) {
        Run({IdentitySignal::kNoise, kSilence, 20000}, coding, 128);
        Run({kSilence, kSilence, 300}, coding, 1);
        // Both are reset at the same point while the clock keeps counting, so the stream after the
        // reset carries on and does not start over.
        analyzer_.Reset();
        reference_.Reset();
        Run({IdentitySignal::kOverRange, IdentitySignal::kNoise, 2000}, coding, 128);
        ASSERT_FALSE(HasFatalFailure());
    }
}

}  // namespace

// The shaper curves, the oversampled shaper's front end and the preamp's mix and level loops
// against the loops they replaced, kept here as the reference: every curve (and the unshaped
// numbers) with several knees and each factor's sample counts, then the shaper and the preamp
// with settings changed between blocks (the shaper with the oversampler's SSE2 loops and, where
// the processor has 32 vector registers, those built for them), blocks of 0, 1, 7 and 128
// frames, and ordinary, silent, denormal, near-overflow, over-range and non-finite input.
// Outputs must match bit for bit, and so must the state left behind, shown by the level follower
// and by every later block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/preamp/preamp_block.h"
#include "kernel/blocks/preamp/section_cascade.h"
#include "kernel/blocks/shaper/dc_blocker.h"
#include "kernel/blocks/shaper/oversampled_shaper_block.h"
#include "kernel/blocks/shaper/oversampler.h"
#include "kernel/blocks/shaper/shaper_curves.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/engine/db_law.h"
#include "kernel/engine/delay_line.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace {

using kz_test::BlockRig;
using kz_test::IdentitySignal;
using kz_test::IdentitySignalAt;
using kz_test::SameBits;
using kz_test::SetFloat;

constexpr IdentitySignal kShaperFrontSignals[] = {IdentitySignal::kNoise, IdentitySignal::kSilence,
                                                  IdentitySignal::kDenormals, IdentitySignal::kHuge,
                                                  IdentitySignal::kOverRange};
constexpr std::uint32_t kFrameCounts[] = {128, 1, 7, 0, 128, 7, 128};

// The identity signals, plus (as signal index 5) noise at twice full scale with NaN and
// infinities sprinkled in: the curves pass them on, and the front end makes them from huge input.
constexpr std::uint32_t kShaperFrontSignalCount = 6;

const char* ShaperFrontSignalName(std::uint32_t s) {
    return s < 5 ? kz_test::IdentitySignalName(kShaperFrontSignals[s]) : "non-finite";
}

float ShaperFrontSignalAt(std::uint32_t s, std::uint32_t i, std::uint32_t channel = 0) {
    if (s < 5) {
        return IdentitySignalAt(kShaperFrontSignals[s], i, channel);
    }
    if (i % 13 == 5) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    if (i % 17 == 3) {
        return i % 2 == 0 ? std::numeric_limits<float>::infinity()
                          : -std::numeric_limits<float>::infinity();
    }
    return 2.0f * IdentitySignalAt(IdentitySignal::kNoise, i, channel);
}

void ExpectSameSamples(const float* got, const float* want, std::uint32_t n, const char* what) {
    for (std::uint32_t i = 0; i < n; ++i) {
        ASSERT_TRUE(SameBits(got[i], want[i]))
            << what << " sample " << i << ": " << got[i] << " against " << want[i];
    }
}

KzEngineContext ShaperFrontHost(float rate) {
    KzEngineContext ctx;
    ctx.rate = rate;
    ctx.invRate = 1.0f / rate;
    return ctx;
}

// ---- The curves ----

// KzShaperCurve's sample loops as they were, over the public curve functions, with the same
// state set up the same way.
struct CurveReference {
    std::uint32_t curve = KZ_SHAPER_CURVE_QUADRATIC;
    KzKnee knee = KzKnee::Default();
    KzLevelSoftClip clip;
    float p5 = 0.0f;
    float p6 = 0.0f;
    std::uint32_t counter = 0;
    KzGainParamSmoother follower;
    KzShaperStage highPass;

    explicit CurveReference(const KzEngineContext* host) {
        follower.frequency = KzShaperCurve::kFollowerFrequency;
        follower.SetHost(host);
        follower.Update();
        highPass.SetHost(host);
        follower.Reset();
        highPass.Reset();
    }

    void RunLevelClip(float* x, std::uint32_t n, std::uint32_t factor) {
        for (std::uint32_t i = 0; i < n; ++i) {
            const float y = clip.Apply(x[i]);
            x[i] = y;
            if (++counter >= factor) {
                counter = 0;
                const float level = follower.Step(y < 0.0f ? -y : y);
                clip.SetShape(level, p5, p6);
            }
        }
    }

    void Run(float* x, std::uint32_t n, std::uint32_t factor) {
        switch (curve) {
            case KZ_SHAPER_CURVE_QUADRATIC:
                for (std::uint32_t i = 0; i < n; ++i) {
                    x[i] = KzQuadraticCurve(x[i]);
                }
                break;
            case KZ_SHAPER_CURVE_CUBIC:
                for (std::uint32_t i = 0; i < n; ++i) {
                    x[i] = KzCubicCurve(x[i]);
                }
                break;
            case KZ_SHAPER_CURVE_QUINTIC:
                for (std::uint32_t i = 0; i < n; ++i) {
                    x[i] = KzQuinticCurve(x[i]);
                }
                break;
            case KZ_SHAPER_CURVE_LEVEL_CLIP:
                RunLevelClip(x, n, factor);
                break;
            case KZ_SHAPER_CURVE_RECTIFIER:
                for (std::uint32_t i = 0; i < n; ++i) {
                    x[i] = KzCubicCurve(x[i]);
                }
                highPass.Run(x, n);
                for (std::uint32_t i = 0; i < n; ++i) {
                    x[i] = x[i] * x[i];
                }
                break;
            case KZ_SHAPER_CURVE_KNEE:
                for (std::uint32_t i = 0; i < n; ++i) {
                    x[i] = knee.Symmetric(x[i]);
                }
                break;
            case KZ_SHAPER_CURVE_ASYMMETRIC_KNEE:
                for (std::uint32_t i = 0; i < n; ++i) {
                    x[i] = knee.Asymmetric(x[i]);
                }
                break;
            default:
                break;
        }
    }
};

TEST(ShaperFrontIdentity, CurvesMatchTheSampleLoops) {
    const KzEngineContext host = ShaperFrontHost(48000.0f);
    constexpr float kKneeDb[] = {KzKnee::kDefaultDb, -20.0f, -0.25f};
    // P5, P6 for curve 4, changed between calls so that its shape moves; the follower is set
    // fast enough that the level it feeds back changes within a block.
    constexpr float kShapes[][2] = {{0.0f, 0.0f}, {2.0f, 0.5f}, {0.7f, 1.5f}};
    for (std::uint32_t id = 0; id <= 8; ++id) {
        for (float kneeDb : kKneeDb) {
            for (std::uint32_t factor : {1u, 2u, 4u, 6u}) {
                for (std::uint32_t s = 0; s < kShaperFrontSignalCount; ++s) {
                    SCOPED_TRACE("curve " + std::to_string(id) + ", knee " +
                                 std::to_string(kneeDb) + " dB, factor " + std::to_string(factor) +
                                 ", " + ShaperFrontSignalName(s));
                    KzShaperCurve curve;
                    curve.SetHost(&host);
                    curve.Reset();
                    ASSERT_EQ(curve.SetFollowerFrequency(3000.0f), KZ_ENGINE_OK);
                    CurveReference ref(&host);
                    ref.follower.SetFrequency(3000.0f);
                    KzKnee knee;
                    ASSERT_TRUE(KzKnee::FromDb(kneeDb, knee));
                    curve.SetKnee(knee);
                    ref.knee = knee;
                    curve.SetCurve(id);
                    ref.curve = id;
                    std::uint32_t at = 0;
                    std::uint32_t call = 0;
                    // Whole blocks of each frame count, then counts that end inside a frame.
                    std::vector<std::uint32_t> counts;
                    for (std::uint32_t frames : kFrameCounts) {
                        counts.push_back(frames * factor);
                    }
                    for (std::uint32_t odd : {5u, 13u, 3u, 64u}) {
                        counts.push_back(odd);
                    }
                    for (std::uint32_t count : counts) {
                        const float* shape = kShapes[call++ % 3];
                        curve.SetP5(shape[0]);
                        curve.SetP6(shape[1]);
                        ref.p5 = shape[0];
                        ref.p6 = shape[1];
                        std::vector<float> x(count);
                        for (std::uint32_t i = 0; i < count; ++i) {
                            x[i] = ShaperFrontSignalAt(s, at + i);
                        }
                        at += count;
                        std::vector<float> want(x);
                        curve.Run(x.data(), count, factor);
                        ref.Run(want.data(), count, factor);
                        ExpectSameSamples(x.data(), want.data(), count, "curve");
                        ASSERT_TRUE(SameBits(curve.Level(), ref.follower.state));
                    }
                }
            }
        }
    }
}

// ---- The oversampled shaper ----

// The shaper's processing as it was (the front end frame by frame with the latency tap stepped
// per frame), over the same oversampler, curve and DC blocker.
struct ShaperReference {
    KzGainParamSmoother driveSmoother;
    KzGainParamSmoother biasLowPass;
    KzShaperCurve curve;
    KzDelayLine latencyLine{KzOversampledShaperBlock::kMaxLatency};
    std::uint32_t latency = 1;
    KzDcBlocker dcBlocker;
    KzOversampler oversampler;
    float drive = 1.0f;
    float bias = KZ_ANTI_DENORMAL;

    ShaperReference(const KzEngineContext* host, std::uint32_t factor) {
        driveSmoother.frequency = KzOversampledShaperBlock::kDriveSmoothing;
        biasLowPass.frequency = KzOversampledShaperBlock::kBiasSmoothing;
        driveSmoother.SetHost(host);
        biasLowPass.SetHost(host);
        curve.SetHost(host);
        dcBlocker.SetHost(host);
        driveSmoother.Update();
        biasLowPass.Update();
        dcBlocker.Update();
        KzOversamplingSetup setup;
        EXPECT_TRUE(KzFindOversamplingSetup(factor, host->rate, setup));
        oversampler.SetSetup(setup);
        latency = setup.latency;
        driveSmoother.Reset();
        biasLowPass.Reset();
        curve.Reset();
        latencyLine.Clear();
        dcBlocker.Reset();
        oversampler.Reset();
    }

    void Process(const float* src, float* shaped, float* dry, std::uint32_t n) {
        const float target = drive;
        const float beta = bias;
        KzGainParamSmoother e0 = driveSmoother;
        KzGainParamSmoother b0 = biasLowPass;
        float* base = oversampler.Base();
        for (std::uint32_t i = 0; i < n; ++i) {
            const float x = src[i];
            const float e = e0.Step(target);
            const float f = e * x + 1e-10f;
            float h = (beta * f + 1e-10f) * f;
            if (h > e || h < -e) {
                h = h > 0.0f ? e : -e;
            }
            base[i] = f + b0.Step(h);
            dry[i] = latencyLine.TapInteger(x, latency);
        }
        driveSmoother.state = e0.state;
        biasLowPass.state = b0.state;
        const std::uint32_t factor = oversampler.Factor();
        float* oversampled = oversampler.Upsample(n);
        curve.Run(oversampled, factor * n, factor);
        oversampler.Downsample(n, shaped);
        dcBlocker.Run(shaped, n);
    }
};

struct ShaperSetting {
    float driveDb;
    float beta;
    float biasHz;
    std::uint32_t curve;
};

// Where the block's input and outputs lie: apart, the dry output over the input, or the shaped
// output over the input (as the preamp runs it).
enum class Buses { kApart, kDryOverInput, kShapedOverInput };

const char* BusesName(Buses b) {
    switch (b) {
        case Buses::kApart:
            return "apart";
        case Buses::kDryOverInput:
            return "dry over input";
        case Buses::kShapedOverInput:
            return "shaped over input";
    }
    return "?";
}

TEST(ShaperFrontIdentity, OversampledShaperMatchesTheFrameLoop) {
    // Drive changes glide for many blocks, then settle; a large beta makes the bias term hit
    // its limit; a fast bias low-pass makes its state move.
    constexpr ShaperSetting kSettings[] = {
        {0.0f, 0.0f, 0.1f, 1},  {18.0f, 4.0f, 200.0f, 2},   {-12.0f, -3.0f, 5.0f, 4},
        {6.0f, 0.5f, 50.0f, 6}, {30.0f, 40.0f, 1000.0f, 1},
    };
    // The oversampler's loops built for 32 vector registers, where the processor has them, and
    // its SSE2 loops.
    std::vector<bool> wideLoops = {false};
    if (KzWideVectorsAvailable()) {
        wideLoops.push_back(true);
    }
    for (const bool wide : wideLoops) {
        for (std::uint32_t factor : {1u, 2u, 4u, 6u}) {
            for (Buses buses : {Buses::kApart, Buses::kDryOverInput, Buses::kShapedOverInput}) {
                for (std::uint32_t s = 0; s < kShaperFrontSignalCount; ++s) {
                    SCOPED_TRACE(std::string(wide ? "32 registers, " : "SSE2, ") + "factor " +
                                 std::to_string(factor) + ", " + BusesName(buses) + ", " +
                                 ShaperFrontSignalName(s));
                    const KzEngineContext host = ShaperFrontHost(48000.0f);
                    float bus[3][KZ_BLOCK_FRAMES] = {};
                    float* src = bus[0];
                    // A block reads a whole set of bus pointers.
                    float* const outs[KZ_BLOCK_BUSES] = {
                        buses == Buses::kShapedOverInput ? bus[0] : bus[1],
                        buses == Buses::kDryOverInput ? bus[0] : bus[2]};
                    float* const ins[KZ_BLOCK_BUSES] = {src};
                    KzOversampledShaperBlock block(&host, ins, outs);
                    block.AllowWideVectors(wide);
                    ASSERT_EQ(block.WideVectors(), wide);
                    ASSERT_EQ(kz_test::SetBits(block, 8, factor), KZ_ENGINE_OK);
                    ASSERT_EQ(block.Factor(), factor);
                    ShaperReference ref(&host, factor);
                    ASSERT_EQ(block.Latency(), ref.latency);
                    std::uint32_t at = 0;
                    for (const ShaperSetting& setting : kSettings) {
                        SetFloat(block, 2, setting.driveDb);
                        SetFloat(block, 3, setting.beta);
                        SetFloat(block, 4, setting.biasHz);
                        kz_test::SetBits(block, 1, setting.curve);
                        ref.drive = KzGainFromDbNoFloor(setting.driveDb) + KZ_ANTI_DENORMAL;
                        ref.bias = setting.beta + KZ_ANTI_DENORMAL;
                        ref.biasLowPass.SetFrequency(setting.biasHz);
                        ref.curve.SetCurve(setting.curve);
                        // The odd counts while the drive glides, then long enough to settle.
                        std::vector<std::uint32_t> counts(std::begin(kFrameCounts),
                                                          std::end(kFrameCounts));
                        counts.insert(counts.end(), 80, KZ_BLOCK_FRAMES);
                        counts.insert(counts.end(), {7u, 1u, 0u, 128u});
                        for (std::uint32_t frames : counts) {
                            float refSrc[KZ_BLOCK_FRAMES];
                            float refShaped[KZ_BLOCK_FRAMES];
                            float refDry[KZ_BLOCK_FRAMES];
                            for (std::uint32_t i = 0; i < frames; ++i) {
                                src[i] = refSrc[i] = ShaperFrontSignalAt(s, at + i);
                            }
                            at += frames;
                            block.Process(frames);
                            ref.Process(refSrc, refShaped, refDry, frames);
                            ExpectSameSamples(outs[0], refShaped, frames, "shaped");
                            ExpectSameSamples(outs[1], refDry, frames, "dry");
                            if (HasFatalFailure()) {
                                return;
                            }
                        }
                    }
                }
            }
        }
    }
}

// ---- The preamp ----

// The preamp's processing as it was (mix and level smoothers stepped frame by frame), over the
// same sections and the same shaper, set up as the block sets up its own.
struct PreampReference {
    float bus[2][KZ_BLOCK_FRAMES] = {};
    float* outs[KZ_BLOCK_BUSES] = {bus[0], bus[1]};
    KzSectionCascade<4> pre;
    KzSectionCascade<4> post;
    KzOversampledShaperBlock shaper;
    KzParamSmoother dry;
    KzParamSmoother wet;
    KzParamSmoother level;

    explicit PreampReference(const KzEngineContext* host) : shaper(host, outs, outs) {
        pre.SetHost(host);
        post.SetHost(host);
        const float mix = KzGainFromDbNoFloor(KzPreampBlock::kDefaultMixDb);
        dry.Start3ms(host, mix);
        wet.Start3ms(host, mix);
        level.SetHost(host);
        level.SetTarget(1.0f);
        pre.Reset();
        post.Reset();
        // The block's Update.
        pre.Update();
        post.Update();
        dry.Update();
        wet.Update();
        level.Update();
        shaper.Update();
        pre.Reset();
        post.Reset();
        for (KzParamSmoother* s : {&dry, &wet, &level}) {
            s->state = s->target;
        }
        shaper.Reset();
    }

    void Process(const float* src, std::uint32_t n) {
        float* out = bus[0];
        const float* dryPath = bus[1];
        pre.Design();
        post.Design();
        pre.Run(src, out, n);
        shaper.Process(n);
        KzParamSmoother dryGain = dry;
        KzParamSmoother wetGain = wet;
        for (std::uint32_t i = 0; i < n; ++i) {
            const float d = dryGain.Step();
            const float w = wetGain.Step();
            out[i] = (dryPath[i] + KZ_ANTI_DENORMAL) * d + (out[i] + KZ_ANTI_DENORMAL) * w;
        }
        dry.state = dryGain.state;
        wet.state = wetGain.state;
        post.Run(out, out, n);
        KzParamSmoother l = level;
        for (std::uint32_t i = 0; i < n; ++i) {
            out[i] = l.Step() * out[i];
        }
        level.state = l.state;
    }
};

struct PreampSetting {
    float dryDb;
    float wetDb;
    float levelDb;
    float preGainDb;  // section 1's gain
    float driveDb;    // the shaper's drive
};

KzParamId PreampId(std::uint32_t section, std::uint32_t p) {
    return (section << 10) | p;
}

TEST(ShaperFrontIdentity, PreampMatchesTheFrameLoops) {
    // Each change glides; the last setting holds long enough for all three gains to settle,
    // then one gain moves alone.
    constexpr PreampSetting kSettings[] = {
        {-12.0f, -12.0f, 0.0f, 0.0f, 0.0f},   {0.0f, -30.0f, 6.0f, 9.0f, 12.0f},
        {-40.0f, 3.0f, -20.0f, -6.0f, 24.0f}, {-6.0f, -6.0f, -3.0f, 3.0f, 6.0f},
        {-6.0f, -6.0f, 10.0f, 3.0f, 6.0f},
    };
    for (std::uint32_t s = 0; s < kShaperFrontSignalCount; ++s) {
        SCOPED_TRACE(ShaperFrontSignalName(s));
        BlockRig rig(48000.0f);
        KzPreampBlock block(&rig.ctx, rig.inputs, rig.outputs);
        block.Update();
        PreampReference ref(&rig.ctx);
        // Section 1 as a peaking filter, on both sides.
        const auto setSection = [&](std::uint32_t p, float v) {
            SetFloat(block, PreampId(1, p), v);
            const std::uint32_t bits = KzBitsFromFloat(v);
            ref.pre.Section(0)->SetParam(p, &bits);
        };
        setSection(1, 2.0f);
        setSection(2, 800.0f);
        setSection(4, 0.7f);
        std::uint32_t at = 0;
        for (const PreampSetting& setting : kSettings) {
            SetFloat(block, PreampId(6, 1), setting.dryDb);
            SetFloat(block, PreampId(6, 2), setting.wetDb);
            SetFloat(block, PreampId(12, 1), setting.levelDb);
            setSection(3, setting.preGainDb);
            SetFloat(block, PreampId(5, 2), setting.driveDb);
            SetFloat(ref.shaper, 2, setting.driveDb);
            ref.dry.SetTarget(KzGainFromDbNoFloor(setting.dryDb));
            ref.wet.SetTarget(KzGainFromDbNoFloor(setting.wetDb));
            ref.level.SetTarget(KzGainFromDbNoFloor(setting.levelDb));
            std::vector<std::uint32_t> counts(std::begin(kFrameCounts), std::end(kFrameCounts));
            counts.insert(counts.end(), 40, KZ_BLOCK_FRAMES);
            counts.insert(counts.end(), {1u, 7u, 0u});
            for (std::uint32_t frames : counts) {
                float refSrc[KZ_BLOCK_FRAMES];
                for (std::uint32_t i = 0; i < frames; ++i) {
                    rig.In(0)[i] = refSrc[i] = ShaperFrontSignalAt(s, at + i);
                }
                at += frames;
                block.Process(frames);
                ref.Process(refSrc, frames);
                ExpectSameSamples(rig.Out(0), ref.bus[0], frames, "output 0");
                ExpectSameSamples(rig.Out(1), ref.bus[1], frames, "output 1");
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

}  // namespace

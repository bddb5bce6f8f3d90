// Four-frame loops against the frame-by-frame loops they replaced, kept here as the reference:
//  - the crossfade mixers (gains in locals, settled smoothers splatted rather than stepped) must
//    leave the same bits on every output bus and in every smoother over runs of 128, 7, 0, 1 and
//    65 frames, with the crossfade, wet amount, routing, mono wet input and bypass changed
//    between runs, on ordinary, silent, denormal, huge and over-range input, and the same when
//    the outputs overwrite inputs in place;
//  - the table shaper (each lane's two points loaded as one pair) must give the same bits at
//    positions over every segment of every curve, the wrap from the last point to the first,
//    exact points, the ends of the range and beyond, and NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/mix/crossfade_mixer_block.h"
#include "kernel/blocks/preamp/simple_shaper_blocks.h"
#include "kernel/blocks/preamp/table_shaper_curves.h"
#include "kernel/blocks/tests/support/loop_identity.h"

struct KzMixShapeReferenceLoop {
    using M = KzCrossfadeMixerBlock;

    static void Crossfade(KzBlock& base, std::uint32_t frames) {
        M& b = static_cast<M&>(base);
        float* const* in = b.in;
        float* const* out = b.out;
        const float* wetRight = b.stereo_ != 0 ? in[3] : in[2];
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float dry0 = in[0][i];
            const float dry1 = in[1][i];
            const float wet0 = in[2][i];
            const float wet1 = wetRight[i];
            const float third = in[4][i];
            const float g0 = b.s_[M::kDry0].Step();
            const float w0 = b.s_[M::kWet0].Step();
            const float o0 = g0 * dry0 + w0 * wet0;
            const float g1 = b.s_[M::kDry1].Step();
            const float w1 = b.s_[M::kWet1].Step();
            const float o1 = g1 * dry1 + w1 * wet1;
            const float a = b.s_[M::kShare0].Step();
            const float c = b.s_[M::kShare1].Step();
            const float d = b.s_[M::kThird].Step();
            out[0][i] = o0;
            out[1][i] = o1;
            out[2][i] = a * o0 + c * o1 + d * third;
        }
    }

    static void TriplePair(KzBlock& base, std::uint32_t frames) {
        M& b = static_cast<M&>(base);
        float* const* in = b.in;
        float* const* out = b.out;
        const float* wetRight = b.stereo_ != 0 ? in[3] : in[2];
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float dry0 = in[0][i];
            const float dry1 = in[1][i];
            const float wet0 = in[2][i];
            const float wet1 = wetRight[i];
            const float dry2 = in[4][i];
            const float wet2 = in[5][i];
            const float g0 = b.s_[M::kDry0].Step();
            const float w0 = b.s_[M::kWet0].Step();
            const float g1 = b.s_[M::kDry1].Step();
            const float w1 = b.s_[M::kWet1].Step();
            out[0][i] = g0 * dry0 + w0 * wet0;
            out[1][i] = g1 * dry1 + w1 * wet1;
            out[2][i] = g0 * dry2 + w0 * wet2;
        }
    }

    static void ExpectSameState(KzBlock& fresh, KzBlock& reference) {
        const M& a = static_cast<M&>(fresh);
        const M& b = static_cast<M&>(reference);
        for (std::uint32_t k = 0; k < M::kSmoothers; ++k) {
            EXPECT_TRUE(kz_test::SameBits(a.s_[k].state, b.s_[k].state)) << "smoother " << k;
        }
    }

    static void TableShaper(KzBlock& base, std::uint32_t frames) {
        KzTableShaperBlock& b = static_cast<KzTableShaperBlock&>(base);
        const float* src = b.in[0];
        float* dst = b.out[0];
        const float* t = b.curve_;
        const float first = t[0];
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float v = KzReadTableCurve(t, src[i]);
            dst[i] = (first + (v - first) * b.mix_) * b.gain_;
        }
    }

    // Whether the first n smoothers would step onto their own bits: the next run's gains are
    // their states throughout.
    static bool Settled(KzBlock& base, std::uint32_t n) {
        const M& b = static_cast<M&>(base);
        for (std::uint32_t k = 0; k < n; ++k) {
            const KzParamSmoother& s = b.s_[k];
            if (!KzSameBits(s.state * s.coefficient + s.increment, s.state)) {
                return false;
            }
        }
        return true;
    }
};

namespace {

using kz_test::LoopCase;
using kz_test::SetBits;
using kz_test::SetFloat;

// Runs 0-5 move targets (crossfade, sum routing, wet amount, mono wet, bypass and back); runs
// 6 and 7 hold them, so the gains settle and later runs take the settled path.
void MixerSettings(KzBlock& block, std::uint32_t run) {
    switch (run) {
        case 0:
            block.SetEnabled(1);
            SetFloat(block, 1, 0.25f);
            break;
        case 1:
            SetBits(block, 3, 1);
            break;
        case 2:
            SetFloat(block, 2, 0.6f);
            break;
        case 3:
            SetBits(block, 4, 1);
            break;
        case 4:
            block.SetEnabled(0);
            break;
        case 5:
            block.SetEnabled(1);
            SetFloat(block, 1, 0.9f);
            SetBits(block, 3, 0);
            SetBits(block, 4, 0);
            break;
        default:
            break;
    }
}

struct MixerCase {
    LoopCase loop;
    std::uint32_t steppedSmoothers;  // the smoothers its loop steps
};

void PrintTo(const MixerCase& c, std::ostream* os) {
    *os << c.loop.name;
}

struct MixerCaseName {
    template <class ParamInfo>
    std::string operator()(const ParamInfo& info) const {
        return info.param.loop.name;
    }
};

class MixerLoopIdentity : public testing::TestWithParam<MixerCase> {};

// At 2 kHz the 3 ms glides settle within a run, so both the gliding and the settled path run,
// and a glide that settles part way through a run hands over to the settled path at the next.
TEST_P(MixerLoopIdentity, LoopMatchesMemberLoop) {
    const MixerCase& c = GetParam();
    std::uint32_t settledRuns = 0;
    kz_test::LoopRunOptions options;
    options.rate = 2000.0f;
    options.passes = 2;
    options.update = true;
    options.afterRun = [&](KzBlock& fresh, std::uint32_t) {
        settledRuns += KzMixShapeReferenceLoop::Settled(fresh, c.steppedSmoothers) ? 1 : 0;
    };
    kz_test::RunLoopIdentity(c.loop, options);
    EXPECT_GT(settledRuns, 0u);
}

// Outputs written over input buses (out0 on the wet input, out1 on dry input 0, out2 on the
// third input): each frame's inputs are read before its outputs are written.
TEST_P(MixerLoopIdentity, OutputsOverInputsMatchMemberLoop) {
    const MixerCase& c = GetParam();
    kz_test::BlockRig newRig(2000.0f);
    kz_test::BlockRig oldRig(2000.0f);
    std::unique_ptr<KzBlock> fresh = kz_test::CreateOnRig(c.loop.type, newRig);
    std::unique_ptr<KzBlock> reference = kz_test::CreateOnRig(c.loop.type, oldRig);
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(reference, nullptr);
    for (kz_test::BlockRig* rig : {&newRig, &oldRig}) {
        float* outputs[KZ_BLOCK_BUSES] = {rig->In(2), rig->In(0), rig->In(4)};
        (rig == &newRig ? fresh : reference)->BindBuses(rig->inputs, outputs);
    }
    std::uint32_t frame = 0;
    for (std::uint32_t run = 0; run < std::size(kz_test::kLoopRuns); ++run) {
        MixerSettings(*fresh, run);
        MixerSettings(*reference, run);
        for (std::uint32_t k = 0; k < c.loop.inputs; ++k) {
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                newRig.In(k)[i] = oldRig.In(k)[i] =
                    kz_test::IdentitySignalAt(kz_test::IdentitySignal::kNoise, frame + i, k);
            }
        }
        frame += kz_test::kLoopRuns[run];
        fresh->Process(kz_test::kLoopRuns[run]);
        c.loop.reference(*reference, kz_test::kLoopRuns[run]);
        for (std::uint32_t k = 0; k < c.loop.inputs; ++k) {
            ASSERT_EQ(0, std::memcmp(newRig.In(k), oldRig.In(k), KZ_BLOCK_FRAMES * sizeof(float)))
                << "run " << run << ", bus " << k;
        }
        KzMixShapeReferenceLoop::ExpectSameState(*fresh, *reference);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, MixerLoopIdentity,
    testing::Values(MixerCase{{"CrossfadeMixer", 0x211, 5, 3, &KzMixShapeReferenceLoop::Crossfade,
                               &MixerSettings, &KzMixShapeReferenceLoop::ExpectSameState},
                              KzCrossfadeMixerBlock::kSmoothers},
                    MixerCase{{"CrossfadeMixerVariant", 0x10013, 5, 3,
                               &KzMixShapeReferenceLoop::Crossfade, &MixerSettings,
                               &KzMixShapeReferenceLoop::ExpectSameState},
                              KzCrossfadeMixerBlock::kSmoothers},
                    MixerCase{{"TriplePairMix", 0x11e, 6, 3, &KzMixShapeReferenceLoop::TriplePair,
                               &MixerSettings, &KzMixShapeReferenceLoop::ExpectSameState},
                              4}),
    MixerCaseName());

// Table positions: a sweep from -2 to 18 in steps that land on fractions all over each segment
// and now and then on a point; and the edges, cycled: either side of -1, 0, every point from 14
// to 16, far outside, the infinities, NaN and a denormal.
float TablePositionAt(std::uint32_t signal, std::uint32_t i, std::uint32_t) {
    if (signal == 0) {
        return -2.0f + static_cast<float>(i % 401) * 0.05f;
    }
    static const float kEdges[] = {-1.0f,     -0.99999994f, -0.5f,  -0.0f,  0.0f,
                                   0.25f,     14.999999f,   15.0f,  15.5f,  15.999999f,
                                   16.0f,     16.000002f,   1e30f,  -1e30f, INFINITY,
                                   -INFINITY, NAN,          1e-45f, 7.0f,   7.999999f};
    return kEdges[i % std::size(kEdges)];
}

// Every curve of the rate, mixed wholly, partly and not at all.
void TableShaperSettings(KzBlock& block, std::uint32_t run) {
    SetFloat(block, 1, static_cast<float>(1 + run % KZ_TABLE_CURVES_PER_RATE));
    SetFloat(block, 2, run % 3 == 0 ? 1.0f : (run % 3 == 1 ? 0.3f : 0.0f));
}

TEST(TableShaperLoopIdentity, LoopMatchesPointByPointLoop) {
    kz_test::LoopRunOptions options;
    options.rate = 48000.0f;  // a rate with curves
    options.update = true;
    options.signals.count = 2;
    options.signals.at = &TablePositionAt;
    options.signals.name = [](std::uint32_t signal) { return signal == 0 ? "sweep" : "edges"; };
    kz_test::RunLoopIdentity({"TableShaper", 0x232, 1, 1, &KzMixShapeReferenceLoop::TableShaper,
                              &TableShaperSettings, &kz_test::NoLoopState},
                             options);
}

}  // namespace

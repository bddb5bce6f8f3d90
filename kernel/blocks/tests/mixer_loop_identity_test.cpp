// The crossfade mixers' frame loops (gains in locals four frames at a time, settled smoothers
// splatted rather than stepped) against the loops that stepped the member smoothers frame by
// frame, kept here as the reference. Both blocks of a case must leave the same bits on every
// output bus and in every smoother over runs of 128, 7, 0, 1 and 65 frames, with the crossfade,
// wet amount, routing, mono wet input and bypass changed between runs, on ordinary, silent,
// denormal, huge and over-range input; and the same when the outputs overwrite inputs in place.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/mix/crossfade_mixer_block.h"
#include "kernel/blocks/tests/support/loop_identity.h"

struct KzMixerReferenceLoop {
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
        settledRuns += KzMixerReferenceLoop::Settled(fresh, c.steppedSmoothers) ? 1 : 0;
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
        KzMixerReferenceLoop::ExpectSameState(*fresh, *reference);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, MixerLoopIdentity,
    testing::Values(MixerCase{{"CrossfadeMixer", 0x211, 5, 3, &KzMixerReferenceLoop::Crossfade,
                               &MixerSettings, &KzMixerReferenceLoop::ExpectSameState},
                              KzCrossfadeMixerBlock::kSmoothers},
                    MixerCase{
                        {"CrossfadeMixerVariant", 0x10013, 5, 3, &KzMixerReferenceLoop::Crossfade,
                         &MixerSettings, &KzMixerReferenceLoop::ExpectSameState},
                        KzCrossfadeMixerBlock::kSmoothers},
                    MixerCase{{"TriplePairMix", 0x11e, 6, 3, &KzMixerReferenceLoop::TriplePair,
                               &MixerSettings, &KzMixerReferenceLoop::ExpectSameState},
                              4}),
    MixerCaseName());

}  // namespace

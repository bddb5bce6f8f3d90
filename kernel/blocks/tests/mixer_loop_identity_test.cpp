// The crossfade mixers' frame loops (gains in locals four frames at a time, settled smoothers
// splatted rather than stepped) against the loops that stepped the member smoothers frame by
// frame, kept as the reference in the test support. Both blocks of a case must leave the same bits
// on every output bus and in every smoother over runs of 128, 7, 0, 1 and 65 frames, with the
// crossfade, wet amount, routing, mono wet input and bypass changed between runs, on ordinary,
// silent, denormal, huge and over-range input; and the same when the outputs overwrite inputs in
// place.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/mixer_reference_loop.h"

namespace {

using kz_test::LoopCase;
using kz_test::SetBits;
using kz_test::SetFloat;

// Runs 0-5 move targets (crossfade, sum routing, wet amount, mono wet, bypass and back); runs
// 6 and 7 hold them, so the gains settle and later runs take the settled path.
void MixerSettings(KzBlock& block, std::uint32_t run) {
    KzMixerReferenceLoop::Settings(block, run);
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

// The gain stages' and the fader's frame loops (a settled smoother's state applied four frames at
// a time, the fader's meters fed a lane's largest magnitude while it stays below the clip
// threshold) against the loops that stepped the member smoothers and fed the meters frame by
// frame, kept as the reference in the test support. Both blocks of a case must leave the same bits
// on every output bus, in every smoother and in every meter, over runs around every four-frame edge
// with the gains gliding, settling midway through a run and settled; on ordinary, silent, denormal,
// huge and over-range input (the last two push the meters past full scale); and the same with
// outputs written over input buses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <string>

#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/settled_gain_reference.h"

namespace {

using kz_test::LoopCase;
using kz_test::SetBits;
using kz_test::SetFloat;
using SettledGainRef = KzSettledGainReference;

// Targets move in runs 0, 4 and 9 and hold in between, so runs glide, settle midway and run
// settled; the polarity flips with the target in run 9.
void GainSettings(KzBlock& block, std::uint32_t run) {
    if (run == 0 || run == 4) {
        SetFloat(block, 1, run == 0 ? 6.0f : -20.0f);
    } else if (run == 9) {
        SetBits(block, 2, 1);
        SetFloat(block, 3, 0.4f);
    }
}

void LevelSettings(KzBlock& block, std::uint32_t run) {
    if (run == 0 || run == 4 || run == 9) {
        SetFloat(block, 2, run == 4 ? 3.0f : -12.0f);
    }
}

void LinearGainSettings(KzBlock& block, std::uint32_t run) {
    if (run == 0 || run == 4 || run == 9) {
        SetFloat(block, 1, run == 4 ? -2.0f : 0.25f);
    }
}

void TripleGainSettings(KzBlock& block, std::uint32_t run) {
    if (run == 0 || run == 4 || run == 9) {
        SetFloat(block, 3, run == 4 ? 0.9f : 0.1f);
    }
}

// Both channels unmuted with gains above unity (so loud input meters past full scale), balance
// and mono mode moved, a mute, and the meters read now and then.
void FaderSettings(KzBlock& block, std::uint32_t run) {
    constexpr std::uint32_t kChangeRuns[] = {0, 4, 7, 9, 11};
    for (std::uint32_t change = 0; change < std::size(kChangeRuns); ++change) {
        if (run == kChangeRuns[change]) {
            SettledGainRef::FaderChange(block, change);
        }
    }
}

struct GainCase {
    LoopCase loop;
    // Input bus each output is bound to for the in-place test.
    std::uint32_t inPlace[4];
};

void PrintTo(const GainCase& c, std::ostream* os) {
    *os << c.loop.name;
}

struct GainCaseName {
    template <class ParamInfo>
    std::string operator()(const ParamInfo& info) const {
        return info.param.loop.name;
    }
};

class SettledGainLoopIdentity : public testing::TestWithParam<GainCase> {};

// At 2 kHz the 3 ms glides settle within a run (and runs after it take the settled path); at
// 48 kHz they glide on through the short runs.
TEST_P(SettledGainLoopIdentity, LoopMatchesMemberLoop) {
    const GainCase& c = GetParam();
    std::uint32_t settledRuns = 0;
    for (float rate : {2000.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        kz_test::LoopRunOptions options;
        options.rate = rate;
        options.runs = kz_test::kLaneEdgeRuns;
        options.passes = 3;
        options.update = true;
        options.afterRun = [&](KzBlock& fresh, std::uint32_t) {
            settledRuns += SettledGainRef::Settled(fresh, c.loop.type) ? 1 : 0;
        };
        kz_test::RunLoopIdentity(c.loop, options);
    }
    EXPECT_GT(settledRuns, 0u);
}

// Outputs written over input buses: each frame's inputs are read before its outputs are written.
TEST_P(SettledGainLoopIdentity, OutputsOverInputsMatchMemberLoop) {
    const GainCase& c = GetParam();
    kz_test::BlockRig newRig(2000.0f);
    kz_test::BlockRig oldRig(2000.0f);
    std::unique_ptr<KzBlock> fresh = kz_test::CreateOnRig(c.loop.type, newRig);
    std::unique_ptr<KzBlock> reference = kz_test::CreateOnRig(c.loop.type, oldRig);
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(reference, nullptr);
    for (kz_test::BlockRig* rig : {&newRig, &oldRig}) {
        float* outputs[KZ_BLOCK_BUSES] = {};
        for (std::uint32_t k = 0; k < c.loop.outputs; ++k) {
            outputs[k] = rig->In(c.inPlace[k]);
        }
        (rig == &newRig ? fresh : reference)->BindBuses(rig->inputs, outputs);
    }
    fresh->Update();
    reference->Update();
    std::uint32_t frame = 0;
    for (std::uint32_t pass = 0; pass < 2; ++pass) {
        for (std::uint32_t run = 0; run < std::size(kz_test::kLaneEdgeRuns); ++run) {
            const std::uint32_t frames = kz_test::kLaneEdgeRuns[run];
            c.loop.settings(*fresh, run);
            c.loop.settings(*reference, run);
            for (std::uint32_t k = 0; k < c.loop.inputs; ++k) {
                for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                    newRig.In(k)[i] = oldRig.In(k)[i] =
                        kz_test::IdentitySignalAt(pass == 0 ? kz_test::IdentitySignal::kNoise
                                                            : kz_test::IdentitySignal::kOverRange,
                                                  frame + i, k);
                }
            }
            frame += frames;
            fresh->Process(frames);
            c.loop.reference(*reference, frames);
            for (std::uint32_t k = 0; k < c.loop.inputs; ++k) {
                ASSERT_EQ(0,
                          std::memcmp(newRig.In(k), oldRig.In(k), KZ_BLOCK_FRAMES * sizeof(float)))
                    << "pass " << pass << ", run " << run << ", bus " << k;
            }
            c.loop.expectSameState(*fresh, *reference);
            ASSERT_FALSE(testing::Test::HasFailure()) << "pass " << pass << ", run " << run;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, SettledGainLoopIdentity,
    testing::Values(GainCase{{"Gain", 0x80, 1, 1, &SettledGainRef::Gain, &GainSettings,
                              &SettledGainRef::ExpectSameGain},
                             {0}},
                    GainCase{{"Level", 0x207, 1, 1, &SettledGainRef::Gain, &LevelSettings,
                              &SettledGainRef::ExpectSameGain},
                             {0}},
                    GainCase{{"LinearGain", 0x225, 1, 1, &SettledGainRef::Gain, &LinearGainSettings,
                              &SettledGainRef::ExpectSameGain},
                             {0}},
                    GainCase{{"TripleGain", 0x40b, 3, 3, &SettledGainRef::TripleGain,
                              &TripleGainSettings, &SettledGainRef::ExpectSameTripleGain},
                             {0, 2, 1}},
                    GainCase{{"Fader", 0x11b, 4, 2, &SettledGainRef::Fader, &FaderSettings,
                              &SettledGainRef::ExpectSameFader},
                             {3, 0}}),
    GainCaseName());

}  // namespace

// The preamp's chain run as a pipeline over chunks of frames against the stages run one after
// another over the whole block (pre-equaliser, shaper, mix, post-equaliser, level), kept here as
// the reference. Every curve at the default factor and every factor with a stateless and a
// stateful curve; equaliser, mix, level and shaper settings changed between runs, then held until
// the gains settle; runs of 0 to 128 frames, including counts on both sides of the chunk and
// lane sizes; the identity signals, and NaN and infinite input. Outputs and the state left behind
// must match bit for bit, and the block run on shared buses must give what it gives on its own.
// Where the processor has 32 vector registers, the loop built for them against the SSE2 pipeline
// the same way.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/preamp/preamp_block.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/preamp_reference_loop.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace {

using kz_test::LoopCase;
using kz_test::SetBits;
using kz_test::SetFloat;
using kz_test::SetPreampSection;
constexpr auto Id = kz_test::PreampId;

// Counts below, at and above the four-frame lanes and the chunks, empty runs, and full blocks
// held long enough (runs 13 to 42) for the gains and the shaper's drive to settle; then counts
// whose last chunk ends before, at and just after the frames the post-equaliser steps behind
// the decimators (4) and the sections' delay (3).
const std::vector<std::uint32_t> kRuns = [] {
    std::vector<std::uint32_t> runs = {128, 7, 0, 1, 3, 4, 5, 8, 127, 15, 16, 17, 33};
    runs.insert(runs.end(), 30, KZ_BLOCK_FRAMES);
    runs.insert(runs.end(), {65, 1, 128, 3, 128, 0, 127, 128, 2, 6, 35, 36, 39, 71, 100, 128});
    return runs;
}();

// Curve and factor for the whole test, the rest changed between runs: a first setting, a second
// one that glides (section gains and frequencies, mix, level, drive), then held until run 43,
// after which only the level moves and then only the wet gain.
template <std::uint32_t Curve, std::uint32_t Factor>
void Settings(KzBlock& b, std::uint32_t run) {
    if (run == 0) {
        EXPECT_EQ(SetBits(b, Id(5, 8), Factor), KZ_ENGINE_OK);
        SetBits(b, Id(5, 1), Curve);
        SetFloat(b, Id(5, 7), 3000.0f);  // a fast level follower for curve 4
        SetFloat(b, Id(5, 4), 200.0f);   // a bias low-pass that moves
        SetFloat(b, Id(5, 3), 2.0f);
        SetPreampSection(b, 1, KZ_BIQUAD_HIGHPASS2, 90.0f, 0.0f, 0.7f);
        SetPreampSection(b, 2, KZ_BIQUAD_PEAK_CONSTANT_Q, 800.0f, 6.0f, 1.2f);
        SetPreampSection(b, 3, KZ_BIQUAD_LOW_SHELF1, 300.0f, -4.0f, 0.7f);
        SetPreampSection(b, 4, KZ_BIQUAD_LOWPASS2, 7000.0f, 0.0f, 0.9f);
        SetPreampSection(b, 7, KZ_BIQUAD_PEAK_BOOST, 2000.0f, 3.0f, 2.0f);
        SetPreampSection(b, 8, KZ_BIQUAD_HIGH_SHELF1, 4000.0f, -6.0f, 0.7f);
        SetPreampSection(b, 9, KZ_BIQUAD_BANDPASS, 1000.0f, 0.0f, 0.5f);
        // Section 10 stays a pass-through.
        SetFloat(b, Id(5, 2), 12.0f);
    } else if (run == 4) {
        SetFloat(b, Id(1, 2), 200.0f);
        SetFloat(b, Id(2, 3), -9.0f);
        SetFloat(b, Id(8, 3), 8.0f);
        SetFloat(b, Id(9, 2), 3000.0f);
        SetFloat(b, Id(6, 1), 0.0f);
        SetFloat(b, Id(6, 2), -30.0f);
        SetFloat(b, Id(12, 1), 6.0f);
        SetFloat(b, Id(5, 2), 24.0f);
        SetFloat(b, Id(5, 5), 2.0f);
        SetFloat(b, Id(5, 6), 0.5f);
    } else if (run == 43) {
        SetFloat(b, Id(12, 1), -10.0f);
    } else if (run == 46) {
        SetFloat(b, Id(6, 65), -3.0f);
    }
}

const LoopCase kCases[] = {
    {"unshaped", 0x200, 1, 2, KzPreampReferenceLoop::Process, Settings<0, 6>,
     KzPreampReferenceLoop::ExpectSameState},
    {"quadratic", 0x200, 1, 2, KzPreampReferenceLoop::Process, Settings<1, 6>,
     KzPreampReferenceLoop::ExpectSameState},
    {"cubic", 0x200, 1, 2, KzPreampReferenceLoop::Process, Settings<2, 6>,
     KzPreampReferenceLoop::ExpectSameState},
    {"quintic", 0x200, 1, 2, KzPreampReferenceLoop::Process, Settings<3, 6>,
     KzPreampReferenceLoop::ExpectSameState},
    {"level_clip", 0x200, 1, 2, KzPreampReferenceLoop::Process, Settings<4, 6>,
     KzPreampReferenceLoop::ExpectSameState},
    {"rectifier", 0x200, 1, 2, KzPreampReferenceLoop::Process, Settings<5, 6>,
     KzPreampReferenceLoop::ExpectSameState},
    {"knee", 0x200, 1, 2, KzPreampReferenceLoop::Process, Settings<6, 6>,
     KzPreampReferenceLoop::ExpectSameState},
    {"asymmetric_knee", 0x200, 1, 2, KzPreampReferenceLoop::Process, Settings<7, 6>,
     KzPreampReferenceLoop::ExpectSameState},
    {"quadratic_x1", 0x200, 1, 2, KzPreampReferenceLoop::Process, Settings<1, 1>,
     KzPreampReferenceLoop::ExpectSameState},
    {"quadratic_x2", 0x200, 1, 2, KzPreampReferenceLoop::Process, Settings<1, 2>,
     KzPreampReferenceLoop::ExpectSameState},
    {"quadratic_x4", 0x200, 1, 2, KzPreampReferenceLoop::Process, Settings<1, 4>,
     KzPreampReferenceLoop::ExpectSameState},
    {"level_clip_x1", 0x200, 1, 2, KzPreampReferenceLoop::Process, Settings<4, 1>,
     KzPreampReferenceLoop::ExpectSameState},
    {"rectifier_x2", 0x200, 1, 2, KzPreampReferenceLoop::Process, Settings<5, 2>,
     KzPreampReferenceLoop::ExpectSameState},
    {"level_clip_x4", 0x200, 1, 2, KzPreampReferenceLoop::Process, Settings<4, 4>,
     KzPreampReferenceLoop::ExpectSameState},
};

// The identity signals, then (signal 5) noise with NaN and infinities in its first 400 frames:
// blocks that hold them, and the finite blocks after them with the sections' states no longer
// finite.
kz_test::LoopSignals WithNonFinite() {
    kz_test::LoopSignals signals;
    signals.count = 6;
    signals.at = [](std::uint32_t signal, std::uint32_t i, std::uint32_t channel) {
        if (signal < 5) {
            return kz_test::IdentitySignalAt(static_cast<kz_test::IdentitySignal>(signal), i,
                                             channel);
        }
        if (i < 400 && i % 13 == 5) {
            return std::numeric_limits<float>::quiet_NaN();
        }
        if (i < 400 && i % 17 == 3) {
            return i % 2 == 0 ? std::numeric_limits<float>::infinity()
                              : -std::numeric_limits<float>::infinity();
        }
        return kz_test::IdentitySignalAt(kz_test::IdentitySignal::kNoise, i, channel);
    };
    signals.name = [](std::uint32_t signal) {
        return signal < 5
                   ? kz_test::IdentitySignalName(static_cast<kz_test::IdentitySignal>(signal))
                   : "non-finite";
    };
    return signals;
}

class PreampLoopIdentity : public testing::TestWithParam<LoopCase> {};

TEST_P(PreampLoopIdentity, PipelineMatchesStagesInTurn) {
    kz_test::LoopRunOptions options;
    options.rate = 48000.0f;  // a rate with oversampling tables
    options.runs = kRuns;
    options.update = true;
    options.signals = WithNonFinite();
    kz_test::RunLoopIdentity(GetParam(), options);
}

// The SSE2 pipeline, on a block held to it.
void ProcessHeldToSse2(KzBlock& base, std::uint32_t frames) {
    KzPreampBlock& b = static_cast<KzPreampBlock&>(base);
    b.AllowWideVectors(false);
    b.Process(frames);
}

// On a processor with 32 vector registers the block runs the loops built for them (its own at
// factor 6, the oversampler's at every factor): they must give what the SSE2 loops give, which
// the test above holds to the stages' own loops.
TEST_P(PreampLoopIdentity, WideLoopMatchesSse2Pipeline) {
    if (!KzWideVectorsAvailable()) {
        GTEST_SKIP() << "this processor lacks AVX-512F/VL: only the SSE2 pipeline runs here";
    }
    kz_test::BlockRig rig(48000.0f);
    std::unique_ptr<KzBlock> block = kz_test::CreateOnRig(0x200, rig);
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(static_cast<KzPreampBlock&>(*block).WideVectors());
    LoopCase c = GetParam();
    c.reference = ProcessHeldToSse2;
    kz_test::LoopRunOptions options;
    options.rate = 48000.0f;
    options.runs = kRuns;
    options.update = true;
    options.signals = WithNonFinite();
    kz_test::RunLoopIdentity(c, options);
}

// Where the preamp's buses may meet: output 0 or output 1 on the input bus.
TEST_P(PreampLoopIdentity, SharedBusesMatchSeparateBuses) {
    const LoopCase& c = GetParam();
    for (std::uint32_t shared : {0u, 1u}) {
        SCOPED_TRACE(shared == 0 ? "output 0 on the input" : "output 1 on the input");
        kz_test::BlockRig separateRig(48000.0f);
        kz_test::BlockRig sharedRig(48000.0f);
        std::unique_ptr<KzBlock> separate = kz_test::CreateOnRig(c.type, separateRig);
        std::unique_ptr<KzBlock> inPlace = kz_test::CreateOnRig(c.type, sharedRig);
        ASSERT_NE(separate, nullptr);
        ASSERT_NE(inPlace, nullptr);
        float* outs[KZ_BLOCK_BUSES] = {sharedRig.Out(0), sharedRig.Out(1)};
        outs[shared] = sharedRig.In(0);
        inPlace->BindBuses(sharedRig.inputs, outs);
        separate->Update();
        inPlace->Update();
        std::uint32_t frame = 0;
        for (std::uint32_t run = 0; run < kRuns.size(); ++run) {
            c.settings(*separate, run);
            c.settings(*inPlace, run);
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                separateRig.In(0)[i] = sharedRig.In(0)[i] =
                    kz_test::IdentitySignalAt(kz_test::IdentitySignal::kNoise, frame + i);
            }
            const std::uint32_t frames = kRuns[run];
            frame += frames;
            separate->Process(frames);
            inPlace->Process(frames);
            for (std::uint32_t k = 0; k < 2; ++k) {
                ASSERT_EQ(0, std::memcmp(separateRig.Out(k), outs[k], frames * sizeof(float)))
                    << "run " << run << ", output " << k;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Curves, PreampLoopIdentity, testing::ValuesIn(kCases),
                         kz_test::LoopCaseName());

}  // namespace

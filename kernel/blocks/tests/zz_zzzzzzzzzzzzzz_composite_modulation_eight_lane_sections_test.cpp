// The composite modulation's staged line on the loops built for AVX-512 steps its eight sections
// (the path's three biquads and section A, the input filter and sections B and C) as the lanes of
// one vector, each lane fed from the lane before it. Held to the frame loop that steps every
// member (the shared reference loop), bit for bit, every output and the whole state after every
// run: a single block on the wide and the SSE2 loops and a wide pair, over every run length 0 to
// 128 (the staged line's first and last steps, where lanes rest), with reads a few samples back
// (frame by frame), a chunk or more back (staged, reads taken ahead or not), across the ring's
// wrap and past the line's end, every drive mode, and stretches of non-finite input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/filters/biquad_section.h"
#include "kernel/blocks/modulation/composite_modulation_block.h"
#include "kernel/blocks/modulation/lfo_runner.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/composite_modulation_reference.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace composite_modulation_eight_lane_sections {

using kz_test::SetBits;
using kz_test::SetFloat;
using Reference = KzCompositeModulationReferenceLoop;

constexpr float kRate = 8000.0f;  // a line of 24,000 samples: the runs go round it
constexpr std::uint32_t kOutputs = 7;
constexpr std::uint32_t kRuns = 6 * (KZ_BLOCK_FRAMES + 1);  // every run length six times
constexpr std::uint32_t kStretch = 5;                       // runs between two settings

struct Side {
    explicit Side(bool wide) : rig(kRate), block(kz_test::CreateOnRig(0x10019, rig)) {
        static_cast<KzCompositeModulationBlock&>(*block).AllowWideVectors(wide);
    }
    kz_test::BlockRig rig;
    std::unique_ptr<KzBlock> block;
};

// Base times (seconds): 2.5 samples (frame by frame), 20 ms (160 samples: staged, reads ahead),
// 12 ms (96 samples: staged, reads inside a long chunk), within a few samples of the line's end,
// past it (the oldest sample alone).
constexpr float kBases[] = {0.0003f, 0.02f, 0.012f, 2.9993f, 3.5f};

void Settings(KzBlock& block, std::uint32_t stretch, std::uint32_t channel) {
    const std::uint32_t s = stretch + channel;
    SetBits(block, KzMakeParamId(1, 0x10), KzLfoRunner::kSine);
    SetFloat(block, KzMakeParamId(1, 0x20), 3.0f + static_cast<float>(channel));
    SetFloat(block, KzMakeParamId(1, 0x40), 0.8f);
    SetFloat(block, KzMakeParamId(2, 0), -6.0f);
    SetFloat(block, KzMakeParamId(3, 1), 1.0f);
    SetFloat(block, KzMakeParamId(4, 64), kBases[s % 5]);
    SetFloat(block, KzMakeParamId(4, 192), s % 5 == 0 ? 0.0001f : 0.0004f);
    SetFloat(block, KzMakeParamId(4, 320), 10000.0f);  // there at once
    SetFloat(block, KzMakeParamId(4, 448), 10000.0f);
    SetBits(block, KzMakeParamId(6, 5), s % 2);
    SetFloat(block, KzMakeParamId(6, 3), 800.0f);
    SetFloat(block, KzMakeParamId(6, 4), 1500.0f);
    SetBits(block, KzMakeParamId(7, 0), KZ_BIQUAD_LOWPASS2);
    SetFloat(block, KzMakeParamId(7, 2), s % 2 == 0 ? 3000.0f : 900.0f);
    SetBits(block, KzMakeParamId(8, 0), KZ_BIQUAD_PEAK_CONSTANT_Q);
    SetFloat(block, KzMakeParamId(8, 3), 6.0f);
    SetBits(block, KzMakeParamId(9, 0), KZ_BIQUAD_HIGHPASS1);
    SetFloat(block, KzMakeParamId(9, 2), 120.0f);
    SetFloat(block, KzMakeParamId(10, 2), 2000.0f);
    SetBits(block, KzMakeParamId(10, 0), 1);
    // Drive modes: none, soft clipping, soft clipping with squaring.
    SetBits(block, KzMakeParamId(11, 1), s % 3 == 0 ? 0u : (s % 3 == 1 ? 1u : 5u));
    SetFloat(block, KzMakeParamId(11, 2), s % 2 == 0 ? 9.0f : -3.0f);
    SetBits(block, KzMakeParamId(12, 0), KZ_BIQUAD_LOWPASS1);
    SetFloat(block, KzMakeParamId(12, 2), 5000.0f);
    SetFloat(block, KzMakeParamId(13, 2), -2.0f);
    SetFloat(block, KzMakeParamId(13, 3), 4000.0f);
    SetFloat(block, KzMakeParamId(15, 2), 300.0f + 100.0f * static_cast<float>(s % 3));
    SetFloat(block, KzMakeParamId(16, 2), 6000.0f);
    SetFloat(block, KzMakeParamId(17, 2), -1.0f);
    block.Update();
}

// Every fourth stretch carries bursts of NaN, infinities and huge values (and the stretch after
// it starts from a reset, so that the line carries signal again); the others noise.
float InputAt(std::uint32_t stretch, std::uint32_t at, std::uint32_t channel) {
    if (stretch % 4 == 3 && at % 53 < 4) {
        constexpr float kBursts[4] = {std::numeric_limits<float>::quiet_NaN(),
                                      std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity(), 3e38f};
        return kBursts[(at / 53 + channel) % 4];
    }
    return kz_test::IdentitySignalAt(kz_test::IdentitySignal::kNoise, at, channel);
}

std::uint32_t Frames(std::uint32_t run) {
    return (run * 37) % (KZ_BLOCK_FRAMES + 1);
}

// Both sides of a channel before `run`: the settings (after a reset where the stretch before
// carried non-finite input), then the input.
void Prepare(Side& fresh, Side& reference, std::uint32_t run, std::uint32_t at,
             std::uint32_t channel) {
    const std::uint32_t stretch = run / kStretch;
    for (Side* s : {&fresh, &reference}) {
        if (run % kStretch == 0) {
            if (stretch % 4 == 0 && stretch > 0) {
                s->block->Reset();
            }
            Settings(*s->block, stretch, channel);
        }
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            s->rig.In(0)[i] = InputAt(stretch, at + i, channel);
        }
    }
}

// After a run: every output and the whole state, bit for bit; counts the finite, non-zero output
// samples (the runs compare signal, not NaN alone).
void ExpectSameRun(Side& fresh, Side& reference, std::uint32_t frames, std::uint32_t& heard) {
    for (std::uint32_t k = 0; k < kOutputs; ++k) {
        EXPECT_TRUE(kz_test::SameBits(fresh.rig.Out(k), reference.rig.Out(k), KZ_BLOCK_FRAMES))
            << "output " << k;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float v = fresh.rig.Out(0)[i];
        heard += std::isfinite(v) && v != 0.0f ? 1u : 0u;
    }
    Reference::ExpectSameState(*fresh.block, *reference.block);
}

TEST(CompositeModulationEightLaneSections, SingleMatchesTheFrameLoop) {
    for (const bool wide : {true, false}) {
        if (wide && !KzWideVectorsAvailable()) {
            continue;  // only the SSE2 loops run on this processor
        }
        SCOPED_TRACE(wide ? "wide loops" : "SSE2 loops");
        Side fresh(wide), reference(false);
        std::uint32_t at = 0;
        std::uint32_t heard = 0;
        for (std::uint32_t run = 0; run < kRuns; ++run) {
            const std::uint32_t frames = Frames(run);
            Prepare(fresh, reference, run, at, 0);
            fresh.block->Process(frames);
            Reference::Process(*reference.block, frames);
            ExpectSameRun(fresh, reference, frames, heard);
            ASSERT_FALSE(HasFailure()) << "run " << run << ", " << frames << " frames";
            at += frames;
        }
        EXPECT_GT(at, 24000u);  // round the ring at least once
        EXPECT_GT(heard, at / 2);
    }
}

TEST(CompositeModulationEightLaneSections, WidePairMatchesTwoFrameLoops) {
    if (!KzWideVectorsAvailable()) {
        GTEST_SKIP() << "this processor lacks AVX-512F/VL: only the SSE2 loops run here";
    }
    Side pairA(true), pairB(true), referenceA(false), referenceB(false);
    std::uint32_t at = 0;
    std::uint32_t heard = 0;
    for (std::uint32_t run = 0; run < kRuns; ++run) {
        const std::uint32_t frames = Frames(run);
        Prepare(pairA, referenceA, run, at, 0);
        Prepare(pairB, referenceB, run, at, 1);
        ASSERT_TRUE(pairA.block->ProcessPair(*pairB.block, frames)) << "run " << run;
        Reference::Process(*referenceA.block, frames);
        Reference::Process(*referenceB.block, frames);
        ExpectSameRun(pairA, referenceA, frames, heard);
        ExpectSameRun(pairB, referenceB, frames, heard);
        ASSERT_FALSE(HasFailure()) << "run " << run << ", " << frames << " frames";
        at += frames;
    }
    EXPECT_GT(heard, at);
}

}  // namespace composite_modulation_eight_lane_sections

// The composite modulation's plan where its six smoothers (the four weights, depth and base) have
// settled: it takes their states for every frame, and the call before steps none of them ahead.
// Held to the frame loop that steps every member (the shared reference loop) on the loops built
// for AVX-512 and on the SSE2 ones, and a pair on the wide loops to two reference loops, bit for
// bit: every output and the state left behind after every run, over every run length, while the
// settings move the glides again and again and the glides settle between the moves.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/modulation/composite_modulation_block.h"
#include "kernel/blocks/modulation/lfo_runner.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/composite_modulation_reference.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace composite_modulation_settled_glides {

using kz_test::SetBits;
using kz_test::SetFloat;
using Reference = KzCompositeModulationReferenceLoop;

constexpr float kRate = 8000.0f;
constexpr std::uint32_t kOutputs = 7;
constexpr std::uint32_t kRuns = 480;
constexpr std::uint32_t kMoveEvery = 40;  // runs between two moves of the glides

struct Side {
    explicit Side(bool wide) : rig(kRate), block(kz_test::CreateOnRig(0x10019, rig)) {
        static_cast<KzCompositeModulationBlock&>(*block).AllowWideVectors(wide);
    }
    kz_test::BlockRig rig;
    std::unique_ptr<KzBlock> block;
};

// A sine the plan steps itself and a triangle in the mix; every kMoveEvery runs new weights,
// base and depth, reached within a few runs by fast glides (every third move by slow ones, which
// settle only later) and then held.
void Settings(KzBlock& block, std::uint32_t run, std::uint32_t channel) {
    const std::uint32_t move = run / kMoveEvery + channel;
    SetBits(block, KzMakeParamId(1, 0x10), KzLfoRunner::kSine);
    SetFloat(block, KzMakeParamId(1, 0x20), 2.0f + static_cast<float>(channel));
    SetFloat(block, KzMakeParamId(1, 0x40), 0.8f);
    SetBits(block, KzMakeParamId(1, 0x11), KzLfoRunner::kTriangle);
    SetFloat(block, KzMakeParamId(1, 0x21), 0.7f);
    for (std::uint32_t k = 0; k < KzCompositeModulationBlock::kMixedLfos; ++k) {
        SetFloat(block, KzMakeParamId(2, k), -2.0f - static_cast<float>((move + k) % 5));
    }
    SetFloat(block, KzMakeParamId(3, 1), 0.9f);
    SetFloat(block, KzMakeParamId(3, 3), 0.05f);
    SetFloat(block, KzMakeParamId(4, 64), 0.03f + 0.01f * static_cast<float>(move % 4));
    SetFloat(block, KzMakeParamId(4, 192), 0.002f + 0.001f * static_cast<float>(move % 3));
    const float glide = move % 3 == 2 ? 5.0f : 300.0f;
    SetFloat(block, KzMakeParamId(4, 320), glide);
    SetFloat(block, KzMakeParamId(4, 448), glide);
    SetBits(block, KzMakeParamId(6, 5), move % 2);
    SetFloat(block, KzMakeParamId(6, 3), 800.0f);
    SetFloat(block, KzMakeParamId(6, 4), 1500.0f);
    SetFloat(block, KzMakeParamId(13, 2), -3.0f);
}

void Fill(Side& s, std::uint32_t at, std::uint32_t channel) {
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        s.rig.In(0)[i] =
            kz_test::IdentitySignalAt(kz_test::IdentitySignal::kNoise, at + i, channel);
    }
}

::testing::AssertionResult SameOutputs(Side& x, Side& y) {
    for (std::uint32_t k = 0; k < kOutputs; ++k) {
        if (!kz_test::SameBits(x.rig.Out(k), y.rig.Out(k), KZ_BLOCK_FRAMES)) {
            return ::testing::AssertionFailure() << "output " << k;
        }
    }
    return ::testing::AssertionSuccess();
}

std::uint32_t Frames(std::uint32_t run) {
    return run % 3 == 0 ? KZ_BLOCK_FRAMES : (run * 37) % (KZ_BLOCK_FRAMES + 1);
}

// Both sides of a channel before `run`: the settings where the glides move, then the input.
void Prepare(Side& fresh, Side& reference, std::uint32_t run, std::uint32_t at,
             std::uint32_t channel) {
    for (Side* s : {&fresh, &reference}) {
        if (run % kMoveEvery == 0) {
            Settings(*s->block, run, channel);
        }
        Fill(*s, at + 7 * channel, channel);
    }
}

// After a run: every output and the whole state, bit for bit.
void ExpectSameRun(Side& fresh, Side& reference) {
    EXPECT_TRUE(SameOutputs(fresh, reference));
    Reference::ExpectSameState(*fresh.block, *reference.block);
}

TEST(CompositeModulationSettledGlides, SingleMatchesTheFrameLoop) {
    for (const bool wide : {true, false}) {
        if (wide && !KzWideVectorsAvailable()) {
            continue;  // only the SSE2 loops run on this processor
        }
        SCOPED_TRACE(wide ? "wide loops" : "SSE2 loops");
        Side fresh(wide), reference(false);
        std::uint32_t at = 0;
        std::uint32_t settled = 0;
        for (std::uint32_t run = 0; run < kRuns; ++run) {
            const std::uint32_t frames = Frames(run);
            Prepare(fresh, reference, run, at, 0);
            settled += Reference::GlidesSettled(*fresh.block) ? 1u : 0u;
            fresh.block->Process(frames);
            Reference::Process(*reference.block, frames);
            ExpectSameRun(fresh, reference);
            ASSERT_FALSE(HasFailure()) << "run " << run << ", " << frames << " frames";
            at += frames;
        }
        // Both ways taken many times: glides settled, and moving.
        EXPECT_GT(settled, kRuns / 2);
        EXPECT_LT(settled, kRuns - kRuns / 8);
    }
}

TEST(CompositeModulationSettledGlides, WidePairMatchesTwoFrameLoops) {
    if (!KzWideVectorsAvailable()) {
        GTEST_SKIP() << "this processor lacks AVX-512F/VL: only the SSE2 loops run here";
    }
    Side pairA(true), pairB(true), referenceA(false), referenceB(false);
    std::uint32_t at = 0;
    std::uint32_t settledBoth = 0;
    for (std::uint32_t run = 0; run < kRuns; ++run) {
        const std::uint32_t frames = Frames(run);
        Prepare(pairA, referenceA, run, at, 0);
        Prepare(pairB, referenceB, run, at, 1);
        const bool settled =
            Reference::GlidesSettled(*pairA.block) && Reference::GlidesSettled(*pairB.block);
        settledBoth += settled ? 1u : 0u;
        ASSERT_TRUE(pairA.block->ProcessPair(*pairB.block, frames)) << "run " << run;
        Reference::Process(*referenceA.block, frames);
        Reference::Process(*referenceB.block, frames);
        ExpectSameRun(pairA, referenceA);
        ExpectSameRun(pairB, referenceB);
        ASSERT_FALSE(HasFailure()) << "run " << run << ", " << frames << " frames";
        at += frames;
    }
    EXPECT_GT(settledBoth, kRuns / 3);
}

}  // namespace composite_modulation_settled_glides

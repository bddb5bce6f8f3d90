// The composite modulation's staged line with its reads taken ahead of the loop (the loops built
// for AVX-512 processors, where every read of a chunk lies at least the chunk's length back)
// against the SSE2 loop, which reads inside the staged loop: every output bit for bit while the
// write position goes round the ring twice, over run lengths 0 to 128, with reads just over a
// chunk back (some chunks taken ahead, some not), half the line back, within a few samples of
// the line's length (samples the chunk writes only after it reads them), past the line's end,
// and a few samples back, where chunks go frame by frame or staged as their reads fall.
// At a low rate the 3-second line is short enough to go round in a few hundred runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/modulation/composite_modulation_block.h"
#include "kernel/blocks/modulation/lfo_runner.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace composite_modulation_read_ahead {

using kz_test::SetBits;
using kz_test::SetFloat;

constexpr float kRate = 8000.0f;  // a line of 24,000 samples
constexpr std::uint32_t kOutputs = 7;

struct Side {
    explicit Side(bool wide) : rig(kRate), block(kz_test::CreateOnRig(0x10019, rig)) {
        static_cast<KzCompositeModulationBlock&>(*block).AllowWideVectors(wide);
    }
    kz_test::BlockRig rig;
    std::unique_ptr<KzBlock> block;
};

// Base time and depth (seconds) of each stretch of runs; the first LFO a sine sweeps the reads
// by up to the depth either way.
struct Reach {
    float base;
    float depth;
};
constexpr Reach kReaches[] = {
    {0.0165f, 0.0005f},   // 132 samples, 4 either way: around a chunk's length
    {1.5f, 0.001f},       // half the line
    {2.9995f, 0.00025f},  // within a few samples of the line's length
    {3.5f, 0.0f},         // past the line's end: the oldest sample alone
    {0.02f, 0.0f},        // 160 samples, steady
    {0.0003f, 0.0003f},   // 3 to 8 samples: chunks frame by frame and staged in turn
};
constexpr std::uint32_t kStretch = 200;  // runs of each reach

void Settings(KzBlock& block, const Reach& reach) {
    SetBits(block, KzMakeParamId(1, 0x10), KzLfoRunner::kSine);
    SetFloat(block, KzMakeParamId(1, 0x20), 3.0f);
    SetFloat(block, KzMakeParamId(1, 0x40), 0.8f);
    SetFloat(block, KzMakeParamId(2, 0), 0.0f);
    SetFloat(block, KzMakeParamId(3, 1), 1.0f);  // the shaper passes the mix as it is
    SetFloat(block, KzMakeParamId(4, 64), reach.base);
    SetFloat(block, KzMakeParamId(4, 192), reach.depth);
    SetFloat(block, KzMakeParamId(4, 320), 10000.0f);  // there at once
    SetFloat(block, KzMakeParamId(4, 448), 10000.0f);
    SetFloat(block, KzMakeParamId(13, 2), -3.0f);  // a feedback that keeps the line moving
    block.Update();
}

TEST(CompositeModulationReadAhead, ReadsTakenAheadMatchTheLoopsReads) {
    if (!KzWideVectorsAvailable()) {
        GTEST_SKIP() << "this processor lacks AVX-512F/VL: only the SSE2 loops run here";
    }
    Side ahead(true), inLoop(false);
    std::uint32_t at = 0;
    std::uint32_t heard = 0;  // finite, non-zero output samples: the runs compare signal, not NaN
    constexpr std::uint32_t kRuns = kStretch * (sizeof kReaches / sizeof kReaches[0]);
    for (std::uint32_t run = 0; run < kRuns; ++run) {
        const std::uint32_t frames = run % 5 == 4 ? KZ_BLOCK_FRAMES : (run * 37) % 129;
        if (run % kStretch == 0) {
            for (Side* s : {&ahead, &inLoop}) {
                Settings(*s->block, kReaches[run / kStretch]);
            }
        }
        for (Side* s : {&ahead, &inLoop}) {
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                s->rig.In(0)[i] =
                    kz_test::IdentitySignalAt(kz_test::IdentitySignal::kNoise, at + i);
            }
            s->block->Process(frames);
        }
        for (std::uint32_t k = 0; k < kOutputs; ++k) {
            ASSERT_TRUE(kz_test::SameBits(ahead.rig.Out(k), inLoop.rig.Out(k), frames))
                << "run " << run << ", " << frames << " frames, output " << k;
        }
        for (std::uint32_t i = 0; i < frames; ++i) {
            heard += std::isfinite(ahead.rig.Out(0)[i]) && ahead.rig.Out(0)[i] != 0.0f ? 1 : 0;
        }
        at += frames;
    }
    EXPECT_GT(heard, at / 2);
    // Round the ring twice.
    EXPECT_GT(at,
              2u * static_cast<std::uint32_t>(kRate * KzCompositeModulationBlock::kLineSeconds));
}

}  // namespace composite_modulation_read_ahead

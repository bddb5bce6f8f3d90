// Whether a block with random LFOs says it draws from the shared generator exactly while its
// Process does, checked against the generator itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "kernel/blocks/common/random.h"
#include "kernel/blocks/modulation/lfo_runner.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/engine/block.h"

namespace kz_test {

// Whether a block of 128 frames through `block` moves the shared generator.
inline bool ProcessDraws(KzBlock& block, BlockRig& rig) {
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        rig.In(0)[i] = (i % 7 == 0) ? 0.5f : -0.25f;
    }
    KzRandom::Shared().Seed(12345u);
    block.Process(KZ_BLOCK_FRAMES);
    return KzRandom::Shared().State() != 12345u;
}

// Every waveform word 0 to 15 on each of `lfos` LFOs in turn (set by setLfo(k, word), from a
// triangle, then back to a parabola): the block's answer must match what Process does and be
// true for the random steps (3 and 4) alone; a larger word leaves the waveform as it was.
template <typename SetLfo>
void ExpectDrawsAnswerForEveryWord(KzBlock& block, BlockRig& rig, std::uint32_t lfos,
                                   SetLfo setLfo) {
    for (std::uint32_t k = 0; k < lfos; ++k) {
        for (std::uint32_t word = 0; word < 16; ++word) {
            SCOPED_TRACE(testing::Message() << "LFO " << k << " word " << word);
            setLfo(k, KzLfoRunner::kTriangle);
            setLfo(k, word);
            const bool says = block.DrawsSharedRandom();
            EXPECT_EQ(says, ProcessDraws(block, rig));
            EXPECT_EQ(says,
                      word == KzLfoRunner::kRandomStep || word == KzLfoRunner::kRandomStepAlt);
            setLfo(k, KzLfoRunner::kParabola);
        }
    }
}

}  // namespace kz_test

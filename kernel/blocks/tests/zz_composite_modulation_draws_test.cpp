// The composite modulation says it draws from the shared generator exactly while its Process
// does: checked against the generator itself, for every waveform word on each of its five LFOs,
// with random LFOs switched on and off again; and the words that can change that answer say so.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "kernel/blocks/modulation/composite_modulation_block.h"
#include "kernel/blocks/modulation/lfo_runner.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/lfo_draws.h"

namespace composite_modulation_draws {

using kz_test::BlockRig;
using kz_test::CreateOnRig;
using kz_test::ProcessDraws;
using kz_test::SetBits;
using kz_test::SetFloat;

// The waveform and frequency ids of LFO k: the four mixed ones in section 1 (0x10 + k,
// 0x20 + k), the sweep's in section 5 (0x10, 0x20).
KzParamId WaveformId(std::uint32_t k) {
    return k < 4 ? KzMakeParamId(1, 0x10 | k) : KzMakeParamId(5, 0x10);
}
KzParamId FrequencyId(std::uint32_t k) {
    return k < 4 ? KzMakeParamId(1, 0x20 | k) : KzMakeParamId(5, 0x20);
}

// LFO k set to waveform word `word` at 1500 Hz (a random step every 32 frames at 48 kHz); a word
// above the last random step is ignored and leaves the waveform as it was.
void SetLfo(KzBlock& block, std::uint32_t k, std::uint32_t word) {
    ASSERT_EQ(SetBits(block, WaveformId(k), word), 0u);
    ASSERT_EQ(SetFloat(block, FrequencyId(k), 1500.0f), 0u);
}

TEST(CompositeModulationDraws, AnswersWhetherProcessDrawsForEveryWaveformWord) {
    BlockRig rig(48000.0f);
    std::unique_ptr<KzBlock> block = CreateOnRig(0x10019, rig);
    ASSERT_NE(block, nullptr);
    // As constructed: a sine and four silent LFOs.
    EXPECT_FALSE(block->DrawsSharedRandom());
    EXPECT_FALSE(ProcessDraws(*block, rig));
    kz_test::ExpectDrawsAnswerForEveryWord(
        *block, rig, KzCompositeModulationBlock::kLfos,
        [&](std::uint32_t k, std::uint32_t word) { SetLfo(*block, k, word); });
    // Two random LFOs (a mixed one and the sweep), then one and none again.
    SetLfo(*block, 1, KzLfoRunner::kRandomStep);
    SetLfo(*block, 4, KzLfoRunner::kRandomStepAlt);
    EXPECT_TRUE(block->DrawsSharedRandom());
    EXPECT_TRUE(ProcessDraws(*block, rig));
    SetLfo(*block, 1, KzLfoRunner::kSine);
    EXPECT_TRUE(block->DrawsSharedRandom());
    EXPECT_TRUE(ProcessDraws(*block, rig));
    SetLfo(*block, 4, KzLfoRunner::kTriangle);
    EXPECT_FALSE(block->DrawsSharedRandom());
    EXPECT_FALSE(ProcessDraws(*block, rig));
}

TEST(CompositeModulationDraws, OnlyTheWaveformWordsChangeThePlanAnswers) {
    BlockRig rig(48000.0f);
    std::unique_ptr<KzBlock> block = CreateOnRig(0x10019, rig);
    ASSERT_NE(block, nullptr);
    for (std::uint32_t k = 0; k < KzCompositeModulationBlock::kLfos; ++k) {
        EXPECT_TRUE(block->ParamChangesPlanAnswers(WaveformId(k))) << k;
        EXPECT_FALSE(block->ParamChangesPlanAnswers(FrequencyId(k))) << k;
    }
    EXPECT_FALSE(block->ParamChangesPlanAnswers(KzMakeParamId(2, 1)));     // a weight
    EXPECT_FALSE(block->ParamChangesPlanAnswers(KzMakeParamId(4, 64)));    // the base time
    EXPECT_FALSE(block->ParamChangesPlanAnswers(KzMakeParamId(6, 5)));     // the band-pass switch
    EXPECT_FALSE(block->ParamChangesPlanAnswers(KzMakeParamId(0, 0x10)));  // section 0
}

}  // namespace composite_modulation_draws

// The four-voice modulated delay says it draws from the shared generator exactly while its
// Process does: checked against the generator itself, for every waveform word on every LFO, with
// random LFOs switched on and off again, on the wide and the SSE2 loops.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "kernel/blocks/modulation/lfo_runner.h"
#include "kernel/blocks/modulation/multi_voice_mod_delay_block.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/lfo_draws.h"

namespace voice_delay_draws {

using kz_test::BlockRig;
using kz_test::CreateOnRig;
using kz_test::ProcessDraws;
using kz_test::SetBits;
using kz_test::SetFloat;

// LFO k set to waveform word `word` at 1500 Hz (a random step every 32 frames at 48 kHz); a word
// above the last random step (the silent and walking waveforms among them) is ignored and leaves
// the waveform as it was.
void SetLfo(KzBlock& block, std::uint32_t k, std::uint32_t word) {
    ASSERT_EQ(SetBits(block, KzMakeParamId(1, 0x10 | k), word), 0u);
    ASSERT_EQ(SetFloat(block, KzMakeParamId(1, 0x20 | k), 1500.0f), 0u);
}

TEST(VoiceDelayDraws, AnswersWhetherProcessDrawsForEveryWaveformWord) {
    for (const bool wide : {true, false}) {
        BlockRig rig(48000.0f);
        std::unique_ptr<KzBlock> block = CreateOnRig(0x21a, rig);
        ASSERT_NE(block, nullptr);
        static_cast<KzMultiVoiceModDelayBlock&>(*block).AllowWideVectors(wide);
        // As constructed: a sine and three silent LFOs.
        EXPECT_FALSE(block->DrawsSharedRandom());
        EXPECT_FALSE(ProcessDraws(*block, rig));
        SCOPED_TRACE(testing::Message() << "wide " << wide);
        kz_test::ExpectDrawsAnswerForEveryWord(
            *block, rig, KzMultiVoiceModDelayBlock::kLfos,
            [&](std::uint32_t k, std::uint32_t word) { SetLfo(*block, k, word); });
        // Two random LFOs, then one and none again.
        SetLfo(*block, 1, KzLfoRunner::kRandomStep);
        SetLfo(*block, 3, KzLfoRunner::kRandomStepAlt);
        EXPECT_TRUE(block->DrawsSharedRandom());
        EXPECT_TRUE(ProcessDraws(*block, rig));
        SetLfo(*block, 1, KzLfoRunner::kTriangle);
        EXPECT_TRUE(block->DrawsSharedRandom());
        EXPECT_TRUE(ProcessDraws(*block, rig));
        SetLfo(*block, 3, KzLfoRunner::kSine);
        EXPECT_FALSE(block->DrawsSharedRandom());
        EXPECT_FALSE(ProcessDraws(*block, rig));
    }
}

}  // namespace voice_delay_draws

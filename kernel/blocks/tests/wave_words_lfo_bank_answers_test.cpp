// The LFO bank's plan answers against what its Process does, word by word: the outputs it
// answers as written first come out with the same bits whatever they held (zeros on one bank's
// buses, NaN on the other's, which any read would carry), with the frames past the block left
// alone; the others keep what they held, every frame. It answers that it draws from the shared
// generator exactly when a run moves the generator on (or could: a random LFO that holds longer
// than the run). Unbound outputs (the bank is a type that takes them as null) run nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "kernel/blocks/common/random.h"
#include "kernel/blocks/modulation/lfo_bank_block.h"
#include "kernel/blocks/tests/support/block_rig.h"

namespace lfo_bank_answers {

using kz_test::BlockRig;
using kz_test::SetBits;
using kz_test::SetFloat;

bool SameBits(float a, float b) {
    std::uint32_t x;
    std::uint32_t y;
    std::memcpy(&x, &a, sizeof(x));
    std::memcpy(&y, &b, sizeof(y));
    return x == y;
}

// One bank on a rig of its own; `bound`: the outputs bound (the others null).
struct BankRig {
    explicit BankRig(std::uint32_t bound) {
        float* outs[KZ_BLOCK_BUSES] = {};
        for (std::uint32_t k = 0; k < KZ_BLOCK_BUSES; ++k) {
            outs[k] = ((bound >> k) & 1u) != 0 ? rig.Out(k) : nullptr;
        }
        bank = new KzLfoBankBlock(&rig.ctx, nullptr, outs);
    }
    ~BankRig() { delete bank; }
    BankRig(const BankRig&) = delete;
    BankRig& operator=(const BankRig&) = delete;

    BlockRig rig{48000.0f};
    KzLfoBankBlock* bank;
};

// Every LFO gets a word of the round (LFO k: round + 5k, masked as the bank masks it), an
// audible rate and a smoothing corner, so that each word meets every output over the rounds.
void SetWords(KzLfoBankBlock& bank, std::uint32_t round) {
    for (std::uint32_t k = 0; k < KzLfoBankBlock::kLfos; ++k) {
        ASSERT_EQ(SetFloat(bank, 0x20 + k, 900.0f + 300.0f * static_cast<float>(k)), KZ_ENGINE_OK);
        ASSERT_EQ(SetFloat(bank, 0x30 + k, 40.0f), KZ_ENGINE_OK);  // x 100 Hz
        ASSERT_EQ(SetBits(bank, 0x10 + k, 16 + round + 5 * k), KZ_ENGINE_OK);
    }
}

TEST(LfoBankAnswers, MarksAndDrawsFollowTheWaveformWords) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::uint32_t layouts[] = {0xFFu, 0b10100101u, 0b00000010u};
    const std::uint32_t runs[] = {128, 1, 37, 128, 64, 100};
    KzRandom& random = KzRandom::Shared();
    for (const std::uint32_t bound : layouts) {
        for (std::uint32_t round = 0; round < 16; ++round) {
            SCOPED_TRACE(::testing::Message()
                         << "outputs 0x" << std::hex << bound << std::dec << ", round " << round);
            BankRig zeros(bound);
            BankRig nans(bound);
            SetWords(*zeros.bank, round);
            SetWords(*nans.bank, round);
            const std::uint8_t marks = zeros.bank->WritesOutputsFirst();
            bool anyRandom = false;
            for (std::uint32_t k = 0; k < KzLfoBankBlock::kLfos; ++k) {
                const std::uint32_t word = (round + 5 * k) & 0xFu;
                EXPECT_EQ(((marks >> k) & 1u) != 0, word <= 6) << "LFO " << k;
                anyRandom |= ((bound >> k) & 1u) != 0 && word >= 3 && word <= 5;
            }
            EXPECT_EQ(zeros.bank->DrawsSharedRandom(), anyRandom);
            for (const std::uint32_t frames : runs) {
                zeros.rig.FillOutputs(0.0f);
                nans.rig.FillOutputs(nan);
                const std::uint32_t before = random.State();
                zeros.bank->Process(frames);
                // Hold 48000 / 900 = 53 frames at most: a run of 64 or more draws where it may.
                if (!zeros.bank->DrawsSharedRandom()) {
                    EXPECT_EQ(random.State(), before) << frames;
                } else if (frames >= 64) {
                    EXPECT_NE(random.State(), before) << frames;
                }
                random.Seed(before);
                nans.bank->Process(frames);
                for (std::uint32_t k = 0; k < KzLfoBankBlock::kLfos; ++k) {
                    const float* a = zeros.rig.Out(k);
                    const float* b = nans.rig.Out(k);
                    const bool written = ((bound >> k) & 1u) != 0 && ((marks >> k) & 1u) != 0;
                    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                        if (written && i < frames) {
                            ASSERT_TRUE(SameBits(a[i], b[i])) << "LFO " << k << " frame " << i;
                        } else {
                            ASSERT_EQ(a[i], 0.0f) << "LFO " << k << " frame " << i;
                            ASSERT_TRUE(std::isnan(b[i])) << "LFO " << k << " frame " << i;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace lfo_bank_answers

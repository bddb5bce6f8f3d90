// The LFO bank's loop as it ran every bound LFO through the runner in turn, kept as the reference
// of its loop identity test, and a comparer of the records it leaves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "kernel/blocks/modulation/lfo_bank_block.h"

struct KzLfoBankReference {
    static void Process(KzBlock& base, std::uint32_t frames) {
        KzLfoBankBlock& b = static_cast<KzLfoBankBlock&>(base);
        for (std::uint32_t k = 0; k < KzLfoBankBlock::kLfos; ++k) {
            if (b.out[k] != nullptr) {
                b.runner_.Run(b.lfos_[k], b.out[k], frames);
            }
        }
    }

    // Whether the bank's next run takes the lone sine's loop.
    static bool LoneSine(KzBlock& base, std::uint32_t frames) {
        const KzLfoBankBlock& b = static_cast<KzLfoBankBlock&>(base);
        float* zeros[KzLfoBankBlock::kLfos];
        std::uint32_t silent = 0;
        return b.LoneSine(frames, zeros, silent) < KzLfoBankBlock::kLfos;
    }

    static void ExpectSameState(KzBlock& fresh, KzBlock& reference) {
        const KzLfoBankBlock& a = static_cast<KzLfoBankBlock&>(fresh);
        const KzLfoBankBlock& b = static_cast<KzLfoBankBlock&>(reference);
        for (std::uint32_t k = 0; k < KzLfoBankBlock::kLfos; ++k) {
            EXPECT_EQ(0, std::memcmp(&a.lfos_[k], &b.lfos_[k], sizeof(KzLfo))) << "LFO " << k;
        }
    }
};

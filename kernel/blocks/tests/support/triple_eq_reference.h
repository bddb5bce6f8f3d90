// The triple equaliser's loop as it ran its three cascades one after another, kept as the
// reference of its loop identity tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "kernel/blocks/eq/band_eq_blocks.h"

// Runs the triple equaliser as its block loop is held to: every section of every channel is
// designed first, then each channel's whole band cascade runs, one channel after another.
// ExpectSameState compares each section's words byte for byte.
struct KzTripleEqReferenceLoop {
    using Block = KzTripleEqBlock;

    static void Process(KzBlock& base, std::uint32_t frames) {
        Block& b = static_cast<Block&>(base);
        // Without a host nothing is designed or written, so state and output buses stay as they
        // were.
        if (b.host == nullptr) {
            return;
        }
        for (auto& channel : b.bands_) {
            for (KzBiquadSection& s : channel) {
                s.Design();
            }
        }
        for (std::uint32_t k = 0; k < KZ_TRIPLE_EQ_CHANNELS; ++k) {
            // A channel missing either bus is skipped, and its sections' state is left untouched.
            if (b.in[k] != nullptr && b.out[k] != nullptr) {
                KzBiquadSection::ProcessCascade(b.bands_[k], b.in[k], b.out[k], frames);
            }
        }
    }

    static void ExpectSameState(KzBlock& fresh, KzBlock& reference) {
        Block& a = static_cast<Block&>(fresh);
        Block& b = static_cast<Block&>(reference);
        for (std::uint32_t c = 0; c < KZ_TRIPLE_EQ_CHANNELS; ++c) {
            for (std::uint32_t k = 0; k < KZ_EQ_BANDS; ++k) {
                const KzSecondOrderWords& x = a.bands_[c][k].Words();
                const KzSecondOrderWords& y = b.bands_[c][k].Words();
                // memcmp compares bits, so a NaN equals only the same NaN bits.
                EXPECT_EQ(0, std::memcmp(&x, &y, sizeof x)) << "channel " << c << ", band " << k;
            }
        }
    }
};

// The oversampled shaper block as the engine drives it: what oversampling buys against aliasing.
// A 9 kHz sine at 48 kHz, driven hard into the clamped cubic, has odd harmonics at 27, 45, 63 ...
// kHz. Without oversampling they fold onto 21, 3 and 15 kHz; oversampled, the decimator removes
// them before the rate comes back down. The folded amplitudes at 3, 15 and 21 kHz, relative to the
// fundamental, are the aliasing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/signal_measure.h"

namespace {

using kz_test::BlockRig;
using kz_test::Component;
using kz_test::CreateOnRig;
using kz_test::SetBits;
using kz_test::SetFloat;

constexpr double kPi = 3.141592653589793;
constexpr std::uint32_t kOversampledShaper = 0x103;

// Folded-harmonic level in dB below the fundamental for one oversampling factor.
double AliasingDb(std::uint32_t factor) {
    constexpr double kRate = 48000.0;
    BlockRig rig(static_cast<float>(kRate));
    auto block = CreateOnRig(kOversampledShaper, rig);
    EXPECT_NE(block, nullptr);
    block->SetEnabled(1);
    EXPECT_EQ(SetBits(*block, 1, 2), 0u);       // clamped cubic
    EXPECT_EQ(SetFloat(*block, 2, 12.0f), 0u);  // drive +12 dB: deep into the clamp
    EXPECT_EQ(SetBits(*block, 8, factor), 0u);
    const double w = 2.0 * kPi * 9000.0 / kRate;
    std::vector<double> y;
    for (std::uint32_t call = 0; call < 200; ++call) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            const double n = static_cast<double>(call * KZ_BLOCK_FRAMES + i);
            rig.In(0)[i] = static_cast<float>(0.5 * std::sin(w * n));
        }
        block->Process(KZ_BLOCK_FRAMES);
        y.insert(y.end(), rig.Out(0), rig.Out(0) + KZ_BLOCK_FRAMES);
    }
    // Every component here repeats every 16 frames; the second half holds whole periods.
    const std::size_t from = y.size() / 2;
    const double fundamental = std::abs(Component(y, w, from));
    double folded = 0.0;
    for (const double f : {3000.0, 15000.0, 21000.0}) {
        folded += std::norm(Component(y, 2.0 * kPi * f / kRate, from));
    }
    return 20.0 * std::log10(std::sqrt(folded) / fundamental);
}

TEST(OversampledShaperBlock, OversamplingLowersTheFoldedHarmonicsOfAHighSine) {
    // Measured: 10.7 dB below the fundamental at factor 1, 28.8 dB at 2, 30.1 dB at 4 and 30.0 dB
    // at 6. Clamped this hard the harmonics fall slowly, so what folds past the oversampled
    // band's own edge at factors 4 and 6 keeps them at the level of factor 2.
    const double plain = AliasingDb(1);
    EXPECT_GT(plain, -15.0);
    for (const std::uint32_t factor : {2u, 4u, 6u}) {
        const double db = AliasingDb(factor);
        std::printf("factor %u: folded harmonics %.1f dB below the fundamental\n", factor, -db);
        EXPECT_LT(db, -27.0) << factor;
        EXPECT_LT(db, plain - 15.0) << factor;
    }
}

}  // namespace

// Sections run in step against the same sections run one after the other over the block: the
// outputs and the final states must match bit for bit, for any section count and block length,
// in place or not, with ordinary, silent, denormal and overflowing signals.
#include "kernel/blocks/filters/filter_step.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/engine/tests/support/identity_signals.h"

namespace {

using kz_test::IdentitySignal;
using kz_test::IdentitySignalAt;

// Coefficients of several kinds per section: a low-pass, a peak, a shelf-like first-order
// section, and one whose feedback runs away (its state overflows to inf and NaN).
KzSecondOrderWords SectionWords(std::uint32_t k) {
    KzSecondOrderWords w;
    switch (k % 4) {
        case 0:
            w = {0.0675f, 0.135f, 0.0675f, 1.143f, -0.4128f, 0.0f, 0.0f};
            break;
        case 1:
            w = {1.0312f, -1.8523f, 0.8791f, 1.8523f, -0.9103f, 0.25f, -0.125f};
            break;
        case 2:
            w = {1.2f, -0.9f, 0.0f, 0.7f, 0.0f, 0.0f, 0.0f};
            break;
        default:
            w = {0.9f, 0.3f, -0.2f, 1.9f, 0.5f, 1e-30f, 0.0f};
            break;
    }
    return w;
}

template <std::uint32_t N>
void ExpectSameAsSectionBySection(std::uint32_t n, bool inPlace, IdentitySignal signal) {
    KzSecondOrderWords stepped[N];
    KzSecondOrderWords plain[N];
    KzSecondOrderWords* pointers[N];
    for (std::uint32_t k = 0; k < N; ++k) {
        stepped[k] = plain[k] = SectionWords(k + N);
        pointers[k] = &stepped[k];
    }
    std::vector<float> in(n + 1);
    for (std::uint32_t block = 0; block < 3; ++block) {
        for (std::uint32_t i = 0; i < n; ++i) {
            in[i] = IdentitySignalAt(signal, block * n + i);
        }
        std::vector<float> expected(in);
        plain[0].Run(expected.data(), expected.data(), n);
        for (std::uint32_t k = 1; k < N; ++k) {
            plain[k].Run(expected.data(), expected.data(), n);
        }
        std::vector<float> buffer(in);
        std::vector<float> separate(n + 1, -7.0f);
        float* out = inPlace ? buffer.data() : separate.data();
        KzRunSectionsInStep(pointers, buffer.data(), out, n);
        ASSERT_EQ(0, std::memcmp(out, expected.data(), n * sizeof(float)))
            << N << " sections, " << n << " samples, block " << block;
        if (!inPlace) {
            EXPECT_EQ(0, std::memcmp(buffer.data(), in.data(), n * sizeof(float)));
            EXPECT_EQ(separate[n], -7.0f);  // nothing written past the block
        }
        for (std::uint32_t k = 0; k < N; ++k) {
            ASSERT_EQ(0, std::memcmp(&stepped[k], &plain[k], sizeof plain[k])) << "section " << k;
        }
    }
}

template <std::uint32_t... Ns>
void ExpectForSectionCounts(std::uint32_t n, bool inPlace, IdentitySignal signal) {
    (ExpectSameAsSectionBySection<Ns>(n, inPlace, signal), ...);
}

TEST(KzRunSectionsInStepTest, MatchesSectionBySectionBitForBit) {
    for (IdentitySignal signal :
         {IdentitySignal::kNoise, IdentitySignal::kSilence, IdentitySignal::kDenormals,
          IdentitySignal::kHuge, IdentitySignal::kOverRange}) {
        // Blocks shorter than, equal to and longer than the pipeline's depth; section counts
        // that fill one or two vectors of four sections, or leave some of their lanes unused.
        for (std::uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 37u, 128u}) {
            for (bool inPlace : {true, false}) {
                SCOPED_TRACE(kz_test::IdentitySignalName(signal));
                ExpectForSectionCounts<1, 2, 3, 4, 5, 6, 7, 8>(n, inPlace, signal);
            }
        }
    }
}

}  // namespace

// Pairing against slot order on patches nobody chose: a fixed set of seeds through the pairing
// fuzz target's builder (kernel/engine/fuzz/pairing_differential.h), each a type-5 or type-9
// patch with a few runs, on a variant that pairs and one in slot order; every bus buffer and
// the shared generator must agree after every step. The fuzz target runs the same check on
// inputs it searches for; this keeps a spread of them in every build.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kernel/engine/fuzz/pairing_differential.h"

namespace {

// The sanitizers' build (unoptimised, every allocation watched) runs a patch some ten times
// slower: under a third of the patches there (a few seconds either way).
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint32_t kPatches = 300;
#else
constexpr std::uint32_t kPatches = 1000;
#endif

// The bytes of patch `seed`: random, so every op and value the builder knows turns up.
std::vector<std::uint8_t> PatchBytes(std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> bytes(160 + rng() % 320);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(rng());
    }
    return bytes;
}

TEST(VariantPairingDifferential, SeededPatchesRunAlikeWithPairingOnAndOff) {
    constexpr std::uint32_t kMaxRuns = 8;
    std::uint32_t paired[10] = {};
    std::uint32_t runs = 0;
    for (std::uint32_t seed = 0; seed < kPatches; ++seed) {
        const std::vector<std::uint8_t> bytes = PatchBytes(seed);
        const kz_pairing::Outcome o = kz_pairing::RunPatch(bytes.data(), bytes.size(), kMaxRuns);
        runs += o.runs;
        if (o.mostPairs > 0) {
            ++paired[o.variantType];
        }
        if (!o.same) {
            const kz_pairing::Outcome again =
                kz_pairing::RunPatch(bytes.data(), bytes.size(), kMaxRuns, true);
            ADD_FAILURE() << "seed " << seed << ", variant " << o.variantType << ": "
                          << o.difference << "\n"
                          << again.log;
        }
    }
    // The spread must reach the pairs at all, on both types, or it checks nothing.
    EXPECT_GT(paired[5], kPatches / 20);
    EXPECT_GT(paired[9], kPatches / 20);
    EXPECT_GT(runs, kPatches * 2);
}

}  // namespace

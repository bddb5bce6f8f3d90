// Pairing against slot order on patches nobody chose: a fixed set of seeds through the pairing
// fuzz target's builder (kernel/engine/fuzz/pairing_differential.h), each a type-5 or type-9
// patch with a few runs, on a variant that pairs and one in slot order; every bus buffer and
// the shared generator must agree after every step. The fuzz target runs the same check on
// inputs it searches for; this keeps a spread of them in every build.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernel/engine/factory/block_type_table.h"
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

// The check itself: with the auto pan (0x212, no mark: not every output is written before it is
// read) marked as writing all its outputs first, a small type-9 patch (preamps and ramps at a few
// slots, auto pans at the pair position 148 and its partner 168, one block run) comes out
// different in bus 4 on the paired variant, since the later channel's auto pan then works on a
// buffer of its own (no pair forms: buffers of their own go to the later channel whether or not
// its blocks pair); with the table as it is, the two run alike.
TEST(VariantPairingDifferential, WrongOutputMarkIsCaught) {
    constexpr std::uint32_t kAutoPan = 0x212;
    static constexpr std::uint8_t kPatch[] = {
        0x23, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3d, 0x00, 0x1b, 0x00, 0x00, 0xa8, 0x77,
        0x00, 0x97, 0xf6, 0x00, 0x7a, 0x97, 0x00, 0x00, 0x00, 0xef, 0x00, 0x00, 0x00, 0x00, 0x00,
        0xc8, 0x00, 0x00, 0x00, 0xf4, 0x94, 0x14, 0x65, 0x26, 0x00, 0x15, 0x00, 0x2e};
    const KzBlockTypeTable& standard = KzStandardBlockTypes();
    std::vector<KzBlockTypeEntry> rows(standard.rows, standard.rows + standard.count);
    for (KzBlockTypeEntry& row : rows) {
        if (row.type == kAutoPan) {
            ASSERT_EQ(row.flags & KzWritesOutputsFirst(0xFF), 0u);
            row.flags |= KzWritesOutputsFirst(0xFF);
        }
    }
    const KzBlockTypeTable wrong{rows.data(), static_cast<std::uint32_t>(rows.size())};

    const kz_pairing::Outcome asIs = kz_pairing::RunPatch(kPatch, sizeof kPatch, 8);
    EXPECT_TRUE(asIs.same) << asIs.difference;
    const kz_pairing::Outcome marked =
        kz_pairing::RunPatch(kPatch, sizeof kPatch, 8, false, &wrong);
    EXPECT_FALSE(marked.same);
    EXPECT_NE(marked.difference.find("buffer 11 "), std::string::npos) << marked.difference;
}

}  // namespace

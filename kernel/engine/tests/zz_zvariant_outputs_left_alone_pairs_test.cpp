// Outputs a block type never looks at (KzBlockTypeEntry::leavesOutputsAlone): builder S binds bus
// 4 to every single block's second output, and the phaser core 0x230 and the oversampled
// oscillator 0x247 have none. Left out of their footprints, bus 4 stays a working buffer with
// them at the single positions, so the template chains at the effect pairs (0x219, 0x21e) pair,
// and so do the phaser cores at the singles. The promise is checked on the blocks themselves,
// and the heaviest shapes with pairing leave every bus as slot order does after every block; a
// wrong mark is heard by the pairing differential.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/factory/block_type_table.h"
#include "kernel/engine/fuzz/pairing_differential.h"
#include "kernel/engine/tests/support/variant_pairing.h"
#include "kernel/engine/variants/effect_codes.h"
#include "kernel/engine/variants/variant_t5.h"
#include "kernel/engine/variants/variant_t9.h"

namespace outputs_left_alone_pairs_test {

using namespace kz_test::pairing;

constexpr std::uint32_t kTypeOversampledOscillator = 0x247;

// Inputs 0 to 4 and outputs 0 to 7 on buffers of their own.
constexpr std::uint32_t kInputBuses[KZ_BLOCK_BUSES] = {KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_RIGHT,
                                                       KZ_BUS_STAGE2_LEFT, KZ_BUS_STAGE2_RIGHT,
                                                       KZ_BUS_STAGE3_LEFT};
constexpr std::uint32_t kOutputBuses[KZ_BLOCK_BUSES] = {KZ_BUS_WORK4,  KZ_BUS_WORK5,  KZ_BUS_WORK6,
                                                        KZ_BUS_WORK7,  KZ_BUS_WORK16, KZ_BUS_WORK19,
                                                        KZ_BUS_SPARE9, KZ_BUS_SPARE14};

// One block of a type from a factory with a host context, every output filled with `before`
// ahead of each run.
struct OwnBuses {
    explicit OwnBuses(std::uint32_t type) : factory(&buses, &host) {
        block.reset(factory.CreateBlock(type, kInputBuses, kOutputBuses, nullptr, nullptr));
    }
    void Run(const std::vector<float>& input, std::uint32_t before, std::uint32_t frames) {
        for (std::uint32_t k = 0; k < 5; ++k) {
            std::memcpy(buses.Bus(kInputBuses[k]), input.data() + k * KZ_BLOCK_FRAMES,
                        sizeof(float) * KZ_BLOCK_FRAMES);
        }
        for (std::uint32_t id : kOutputBuses) {
            float* bus = buses.Bus(id);
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                std::memcpy(bus + i, &before, sizeof(float));
            }
        }
        block->Process(frames);
    }

    KzEngineBusSet buses;
    KzEngineContext host;
    KzBlockFactory factory;
    std::unique_ptr<KzBlock> block;
};

bool Holds(const float* bus, std::uint32_t word) {
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, bus + i, sizeof(bits));
        if (bits != word) {
            return false;
        }
    }
    return true;
}

// Two blocks alike, their outputs filled with a number on one side and a NaN on the other: the
// outputs left alone keep those words in every frame (no write), and every other output comes
// out with the same bits on both sides (no read of what the left ones held).
void ExpectOutputsLeftAlone(std::uint32_t type, std::uint8_t alone, void (*configure)(KzBlock&)) {
    constexpr std::uint32_t kNumber = 0x40600000u;  // 3.5f
    constexpr std::uint32_t kNan = 0x7FC01234u;
    OwnBuses numbers(type);
    OwnBuses nans(type);
    ASSERT_NE(numbers.block, nullptr);
    ASSERT_NE(nans.block, nullptr);
    EXPECT_EQ(numbers.block->leavesOutputsAlone, alone);
    if (configure != nullptr) {
        configure(*numbers.block);
        configure(*nans.block);
    }
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> input(5 * KZ_BLOCK_FRAMES);
    const std::uint32_t runs[] = {128, 37, 1, 128, 64, 128, 100};
    for (std::uint32_t run = 0; run < std::size(runs); ++run) {
        const std::uint32_t frames = runs[run];
        for (float& x : input) {
            x = 0.02f + 0.015f * noise(rng);  // frequencies and stage coefficients alike
        }
        if (run + 1 == std::size(runs)) {
            input[7] = std::numeric_limits<float>::quiet_NaN();
            input[KZ_BLOCK_FRAMES + 9] = std::numeric_limits<float>::infinity();
        }
        numbers.Run(input, kNumber, frames);
        nans.Run(input, kNan, frames);
        for (std::uint32_t k = 0; k < 8; ++k) {
            const float* a = numbers.buses.Bus(kOutputBuses[k]);
            const float* b = nans.buses.Bus(kOutputBuses[k]);
            if (((alone >> k) & 1u) != 0) {
                ASSERT_TRUE(Holds(a, kNumber)) << "output " << k << ", run " << run;
                ASSERT_TRUE(Holds(b, kNan)) << "output " << k << ", run " << run;
            } else {
                ASSERT_TRUE(kz_test::SameBits(a, b, frames)) << "output " << k << ", run " << run;
            }
        }
    }
}

void SetFloat(KzBlock& block, KzParamId id, float v) {
    const std::uint32_t bits = KzBitsFromFloat(v);
    ASSERT_EQ(block.SetParam(id, &bits), 0u);
}

TEST(BlockTypesLeavingOutputsAlone, OutputsLeftAloneAreNeitherReadNorWritten) {
    const struct {
        const char* name;
        std::uint32_t type;
        void (*configure)(KzBlock&);
    } cases[] = {
        {"phaser core", kTypePhaserCore, nullptr},
        {"phaser core, loud feedback", kTypePhaserCore, [](KzBlock& b) { SetFloat(b, 3, -1.0f); }},
        {"oscillator, silent", kTypeOversampledOscillator, nullptr},
        {"oscillator, saw and pulse", kTypeOversampledOscillator,
         [](KzBlock& b) {
             SetFloat(b, 3, 0.5f);
             SetFloat(b, 6, -0.25f);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const KzBlockTypeEntry* row = KzStandardBlockTypes().Find(c.type);
        ASSERT_NE(row, nullptr);
        ExpectOutputsLeftAlone(c.type, row->leavesOutputsAlone, c.configure);
    }
    // Every type that names such outputs is among the cases above.
    const KzBlockTypeTable& table = KzStandardBlockTypes();
    for (std::uint32_t r = 0; r < table.count; ++r) {
        const std::uint32_t type = table.rows[r].type;
        EXPECT_TRUE(table.rows[r].leavesOutputsAlone == 0 || type == kTypePhaserCore ||
                    type == kTypeOversampledOscillator)
            << "type 0x" << std::hex << type;
    }
}

// The heaviest shapes with `single` at the single positions and `pair` at the effect pairs;
// then channel B's single at `singleB` set apart, the single at `singleA` and the chain at
// `chainB` switched off and on, and the routing option.
PatchCase Heaviest(const char* name, std::vector<Step> (*heaviest)(std::uint32_t, std::uint32_t),
                   std::uint32_t single, std::uint32_t pair, KzParamId singleParam,
                   std::uint32_t singleA, std::uint32_t singleB, std::uint32_t chainB,
                   std::uint32_t route, std::uint32_t leastPairs) {
    std::vector<Step> steps = Then(heaviest(single, pair), {Blocks(4)});
    steps = Then(steps, {ParamAt(singleB, singleParam, -1.0f), Blocks(3), Off(singleA), Blocks(2),
                         On(singleA), Off(chainB), Blocks(2), On(chainB), Blocks(2), Route(route),
                         Blocks(3)});
    return {name, steps, true, leastPairs};
}

// Type 9: the twenty chain pairs at the effect pairs, and with phaser cores at the singles their
// 36 twins too (none of them pair while bus 4 counts as written by every single).
TEST(VariantPairingOutputsLeftAlone, Type9HeaviestOutputsMatchSlotOrder) {
    // 0x247's id 3 sounds its first saw; 0x230's id 3 is its feedback gain in dB.
    const PatchCase cases[] = {
        Heaviest("oscillators and 0x219", T9Heaviest, kTypeOversampledOscillator,
                 KZ_EFFECT_TEMPLATE_219, 3, 45, 110, 136, 3, 20),
        Heaviest("oscillators and 0x21e", T9Heaviest, kTypeOversampledOscillator,
                 KZ_EFFECT_TEMPLATE_21E, 3, 45, 110, 136, 3, 20),
        Heaviest("phaser cores and 0x219", T9Heaviest, kTypePhaserCore, KZ_EFFECT_TEMPLATE_219, 3,
                 45, 110, 136, 3, 56),
        Heaviest("phaser cores and 0x21e", T9Heaviest, kTypePhaserCore, KZ_EFFECT_TEMPLATE_21E, 3,
                 45, 110, 136, 3, 56),
    };
    for (const PatchCase& c : cases) {
        RunPatchCase<KzEngineVariantT9>(c);
    }
}

// Type 5: 14 pairs with oscillators at the singles, 39 with phaser cores.
TEST(VariantPairingOutputsLeftAlone, Type5HeaviestOutputsMatchSlotOrder) {
    const PatchCase cases[] = {
        Heaviest("oscillators and 0x219", T5Heaviest, kTypeOversampledOscillator,
                 KZ_EFFECT_TEMPLATE_219, 3, 5, 41, 48, 2, 14),
        Heaviest("phaser cores and 0x21e", T5Heaviest, kTypePhaserCore, KZ_EFFECT_TEMPLATE_21E, 3,
                 5, 41, 48, 2, 39),
    };
    for (const PatchCase& c : cases) {
        RunPatchCase<KzEngineVariantT5>(c);
    }
}

// The pairing differential's patches hear a wrong mark: with the single types that write their
// second output (bus 4 at the single positions) said to leave it alone (the preamp, the allpass
// feedback 0x20e, the four-voice and stereo modulated delays), some seeded patch comes out
// different with pairing on, where the standard table runs it alike.
TEST(VariantPairingOutputsLeftAlone, WrongMarkIsHeardByTheDifferential) {
    const KzBlockTypeTable& standard = KzStandardBlockTypes();
    std::vector<KzBlockTypeEntry> rows(standard.rows, standard.rows + standard.count);
    for (KzBlockTypeEntry& row : rows) {
        if (row.type == KZ_EFFECT_PREAMP || row.type == 0x20e || row.type == 0x21a ||
            row.type == 0x240) {
            ASSERT_EQ(row.leavesOutputsAlone, 0u);
            row.leavesOutputsAlone = 0b10;
        }
    }
    const KzBlockTypeTable wrong{rows.data(), static_cast<std::uint32_t>(rows.size())};
    bool heard = false;
    for (std::uint32_t seed = 0; seed < 1000 && !heard; ++seed) {
        std::mt19937 rng(seed);
        std::vector<std::uint8_t> bytes(160 + rng() % 320);
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(rng());
        }
        heard = !kz_pairing::RunPatch(bytes.data(), bytes.size(), 8, false, &wrong).same;
        if (heard) {
            EXPECT_TRUE(kz_pairing::RunPatch(bytes.data(), bytes.size(), 8).same) << seed;
        }
    }
    EXPECT_TRUE(heard);
}

}  // namespace outputs_left_alone_pairs_test

/*
 * Collects the effect codes the variant soak tests try, and drives one second of seeded noise
 * through a variant while checking chosen buses for non-finite samples. KzCandidateEffectCodes
 * concatenates, in order, the codes of table rows that have a create function, every template's
 * effect code and five literal codes, keeping any duplicates. KzSecondOfNoiseStaysFinite refills
 * both input buses for each block, calls Process once per block and scans every listed output bus
 * after that call, so a failure names the first bad bus, block and frame.
 */
#include "kernel/engine/tests/support/variant_soak.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/engine_ids.h"
#include "kernel/engine/factory/block_type_table.h"
#include "kernel/engine/templates/block_graph_templates.h"
#include "kernel/engine/variant/engine_variant.h"

std::vector<std::uint32_t> KzCandidateEffectCodes() {
    std::vector<std::uint32_t> codes;
    const KzBlockTypeTable& types = KzStandardBlockTypes();
    for (std::uint32_t i = 0; i < types.count; ++i) {
        // Rows without a create function are skipped, so only types the table can build become
        // candidates.
        if (types.rows[i].create != nullptr) {
            codes.push_back(types.rows[i].type);
        }
    }
    const KzBlockGraphTemplate* graphs = KzBlockGraphTemplates();
    for (std::uint32_t i = 0; i < KZ_BLOCK_GRAPH_TEMPLATE_COUNT; ++i) {
        codes.push_back(graphs[i].effectCode);
    }
    for (std::uint32_t code : {0x2000001u, 0x20b0000u, 0x2010000u, 0x2060000u, 0x2070000u}) {
        codes.push_back(code);
    }
    return codes;
}

::testing::AssertionResult KzSecondOfNoiseStaysFinite(
    KzEngineVariant& variant, KzEngineBusSet& buses, std::initializer_list<std::uint32_t> outputs) {
    // Integer division counts whole blocks only: with 128-frame blocks this is 375 blocks, exactly
    // 48000 frames.
    constexpr std::uint32_t kBlocks = 48000 / KZ_BLOCK_FRAMES;
    // The generator is seeded afresh on every call, so each code in a soak gets the same noise
    // sequence and a failure reproduces.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (std::uint32_t b = 0; b < kBlocks; ++b) {
        for (std::uint32_t id : {KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_RIGHT}) {
            float* const in = buses.Bus(id);
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                in[i] = noise(rng);
            }
        }
        variant.Process(buses.Bus(KZ_BUS_INPUT_LEFT), buses.Bus(KZ_BUS_STAGE0_LEFT),
                        buses.Bus(KZ_BUS_STAGE0_RIGHT), KZ_BLOCK_FRAMES);
        for (std::uint32_t id : outputs) {
            const float* const out = buses.Bus(id);
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                if (!std::isfinite(out[i])) {
                    return ::testing::AssertionFailure()
                           << "bus " << id << " block " << b << " frame " << i << ": " << out[i];
                }
            }
        }
    }
    return ::testing::AssertionSuccess();
}

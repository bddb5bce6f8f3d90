// What the variant tests use to run every effect code a position accepts: the codes a build
// command may name, and a second of noise through a variant with a check that every output
// sample stays finite.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/engine_types.h"
#include "kernel/engine/variant/engine_variant.h"

// Every block type the standard table creates, every template code and the codes that select a
// fixed block (0x2000001, 0x20b0000, 0x2010000, 0x2060000, 0x2070000); without the one block
// type whose output diverges on a noise control by itself (see the .cpp).
std::vector<std::uint32_t> KzCandidateEffectCodes();

// One second at 48 kHz of uniform noise (blocks of 128 frames) on both input buses, through
// the variant's Process; fails at the first non-finite sample on any of `outputs`.
::testing::AssertionResult KzSecondOfNoiseStaysFinite(KzEngineVariant& variant,
                                                      KzEngineBusSet& buses,
                                                      std::initializer_list<std::uint32_t> outputs);

// Positions of one kind (they take the same codes), and the variant's setting for the soak.
struct KzPositionGroup {
    const char* name;
    std::vector<std::uint32_t> positions;
};

// For each group and each candidate code: a fresh variant of type `Variant` at 48 kHz, the
// code built at every position of the group; when the group's first position took it, every
// position and `alsoEnabled` are enabled, the full graph is switched on and a second of noise
// must leave `outputs` finite. Each group must take at least one code.
template <typename Variant>
void KzSoakEveryAcceptedCode(const std::vector<KzPositionGroup>& groups,
                             std::initializer_list<std::uint32_t> alsoEnabled,
                             std::initializer_list<std::uint32_t> outputs) {
    for (const KzPositionGroup& g : groups) {
        std::uint32_t built = 0;
        for (std::uint32_t code : KzCandidateEffectCodes()) {
            KzEngineContext ctx;
            ctx.rate = 48000.0f;
            ctx.invRate = 1.0f / 48000.0f;
            KzEngineBusSet buses;
            Variant variant(&buses, &ctx);
            variant.Init();
            auto cmd = [&](std::uint32_t sub, std::uint32_t d, std::uint32_t value) {
                const KzEngineMessage m{KzMakeMessageWord(KZ_ENGINE_CLASS_VARIANT, sub, d), 0,
                                        value, 0};
                return variant.Command16(&m);
            };
            for (std::uint32_t d : g.positions) {
                cmd(0, d, code);
            }
            if (variant.slot(g.positions.front())->block == nullptr) {
                continue;  // not a code this position takes
            }
            ++built;
            for (std::uint32_t d : g.positions) {
                ASSERT_NE(variant.slot(d)->block, nullptr) << g.name << " slot " << d;
                ASSERT_EQ(cmd(3, d, 1), 0u) << g.name << " slot " << d;
            }
            for (std::uint32_t d : alsoEnabled) {
                cmd(3, d, 1);
            }
            cmd(3, 0, 1);
            EXPECT_TRUE(KzSecondOfNoiseStaysFinite(variant, buses, outputs))
                << g.name << " code 0x" << std::hex << code;
        }
        EXPECT_GT(built, 0u) << g.name;
    }
}

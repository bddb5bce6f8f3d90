// Command tables for the variant tests: each case runs its class-1 commands on a fresh variant
// (each with its expected answer), then checks slot states.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/engine_types.h"
#include "kernel/engine/variant/engine_variant.h"

struct KzVariantCommand {
    std::uint32_t sub, d, value, answer;
};

struct KzSlotState {
    std::uint32_t slot;
    int block;  // 1 holds one, 0 empty
    int enabled;
    std::uint32_t argument = 0;  // checked when a block is expected and this is not 0
};

struct KzVariantCase {
    const char* name;
    std::vector<KzVariantCommand> commands;
    std::vector<KzSlotState> states;
};

template <typename Variant>
void KzRunVariantCases(const std::vector<KzVariantCase>& cases) {
    for (const KzVariantCase& c : cases) {
        SCOPED_TRACE(c.name);
        KzEngineContext ctx;
        ctx.rate = 48000.0f;
        ctx.invRate = 1.0f / 48000.0f;
        KzEngineBusSet buses;
        Variant variant(&buses, &ctx);
        variant.Init();
        for (const KzVariantCommand& m : c.commands) {
            const KzEngineMessage msg{KzMakeMessageWord(KZ_ENGINE_CLASS_VARIANT, m.sub, m.d), 0,
                                      m.value, 0};
            EXPECT_EQ(variant.Command16(&msg), m.answer)
                << "sub-id " << m.sub << " d " << m.d << " value " << m.value;
        }
        for (const KzSlotState& s : c.states) {
            const KzVariantSlot& slot = *variant.slot(s.slot);
            EXPECT_EQ(slot.block != nullptr, s.block == 1) << "slot " << s.slot;
            EXPECT_EQ(slot.enabled, s.enabled) << "slot " << s.slot;
            if (s.block == 1 && s.argument != 0) {
                EXPECT_EQ(slot.argument, s.argument) << "slot " << s.slot;
            }
        }
    }
}

// What the variant tests share: command tables (each case runs its class-1 commands on a fresh
// variant, each with its expected answer, then checks slot states), a fixture, and checks on
// buffers and mixers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kernel/engine/audio/peak_meter.h"
#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/engine_types.h"
#include "kernel/engine/tests/support/type_checks.h"
#include "kernel/engine/variant/engine_variant.h"
#include "kernel/engine/variants/effect_builder.h"

// Whether two buffers hold the same bits.
inline bool KzSameBits(const float* a, const float* b, std::uint32_t n) {
    return std::memcmp(a, b, n * sizeof(float)) == 0;
}

// Whether a mixer acts as a fresh one of `type`, with sum routing switched on or not.
inline ::testing::AssertionResult KzMixerActs(KzBlock* block, std::uint32_t type, bool sumRouting) {
    constexpr KzParamWord kSumRoutingOn{3, 1};
    return sumRouting ? KzActsLike(block, type, {kSumRoutingOn}) : KzActsLike(block, type, {});
}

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

// A fresh variant of type `Variant` at 48 kHz on its own bus set, with the helpers the variant
// tests share. RunBlock's noise peaks at `noisePeak`, drawn from a generator seeded with `seed`.
template <typename Variant>
class KzVariantFixture : public ::testing::Test {
  protected:
    explicit KzVariantFixture(float noisePeak = 0.5f, std::uint32_t seed = 11)
        : rng(seed), noisePeak_(noisePeak) {
        ctx.rate = 48000.0f;
        ctx.invRate = 1.0f / 48000.0f;
        variant.Init();
    }
    std::uint32_t Cmd(std::uint32_t sub, std::uint32_t d, std::uint32_t value) {
        const KzEngineMessage m{KzMakeMessageWord(KZ_ENGINE_CLASS_VARIANT, sub, d), 0, value, 0};
        return variant.Command16(&m);
    }
    // A message of any class through the variant's 16-byte entry.
    std::uint32_t Message(std::uint32_t cls, std::uint32_t slot, std::uint32_t target,
                          std::uint32_t value) {
        const KzEngineMessage m{KzMakeMessageWord(cls, slot, target), 0, value, 0};
        return variant.HandleMessage16(&m);
    }
    // A class-3 source value.
    std::uint32_t Source(std::uint32_t slot, std::uint32_t source, std::uint32_t value) {
        return Message(3, slot, source, value);
    }
    const KzVariantSlot& Slot(std::uint32_t s) { return *variant.slot(s); }
    // Whether the gain in slot `s` acts as a fresh gain given `param`.
    ::testing::AssertionResult GainActs(std::uint32_t s, KzParamWord param) {
        return KzActsLike(Slot(s).block, KZ_BLOCK_TYPE_GAIN, {param});
    }
    float* Bus(std::uint32_t id) { return buses.Bus(id); }
    // Noise on both inputs, one block through the variant; the inputs come back.
    void RunBlock(std::uint32_t frames, std::vector<float>& left, std::vector<float>& right) {
        std::uniform_real_distribution<float> d(-noisePeak_, noisePeak_);
        left.resize(frames);
        right.resize(frames);
        for (std::uint32_t i = 0; i < frames; ++i) {
            left[i] = d(rng);
            right[i] = d(rng);
        }
        std::memcpy(Bus(KZ_BUS_INPUT_LEFT), left.data(), frames * sizeof(float));
        std::memcpy(Bus(KZ_BUS_INPUT_RIGHT), right.data(), frames * sizeof(float));
        variant.Process(Bus(KZ_BUS_INPUT_LEFT), Bus(KZ_BUS_STAGE0_LEFT), Bus(KZ_BUS_STAGE0_RIGHT),
                        frames);
    }
    // Both channels of the fader in `faderSlot` unmuted at 0 dB and the full graph on, then
    // constant inputs for 40 blocks of 128 frames, long enough for the meters to settle.
    void RunFaderOnConstantInputs(std::uint32_t faderSlot, float left, float right) {
        for (std::uint32_t id : {1u, 4u}) {
            ASSERT_EQ(Message(2, faderSlot, id, KzBitsFromFloat(0.0f)), 0u);
        }
        for (std::uint32_t id : {3u, 6u}) {
            ASSERT_EQ(Message(2, faderSlot, id, 0), 0u);
        }
        ASSERT_EQ(Cmd(3, 0, 1), 0u);
        for (std::uint32_t b = 0; b < 40; ++b) {
            std::fill(Bus(KZ_BUS_INPUT_LEFT), Bus(KZ_BUS_INPUT_LEFT) + 128, left);
            std::fill(Bus(KZ_BUS_INPUT_RIGHT), Bus(KZ_BUS_INPUT_RIGHT) + 128, right);
            variant.Process(Bus(KZ_BUS_INPUT_LEFT), Bus(KZ_BUS_STAGE0_LEFT),
                            Bus(KZ_BUS_STAGE0_RIGHT), 128);
        }
    }
    // Reads 30 meter entries into `record`; the fader's, 26 to 29, hold the levels of the
    // constant inputs in dB: the left one twice, then the right one twice.
    void ExpectFaderMeters(KzMeterEntry* record, float left, float right) {
        ASSERT_EQ(variant.ReadMeters(record, 30), 0u);
        const double l = 20.0 * std::log10(std::fabs(static_cast<double>(left)));
        const double r = 20.0 * std::log10(std::fabs(static_cast<double>(right)));
        const double expected[4] = {l, l, r, r};
        for (std::uint32_t k = 0; k < 4; ++k) {
            EXPECT_NEAR(record[26 + k].db, expected[k], 1e-3) << "entry " << 26 + k;
        }
    }
    // The slots listed hold a block with the given argument and flag; every other slot is
    // empty.
    void ExpectOnlyFixedSlots(const std::vector<KzSlotState>& fixed) {
        std::vector<bool> isFixed(variant.slotCountValue(), false);
        for (const KzSlotState& f : fixed) {
            isFixed[f.slot] = true;
            ASSERT_NE(Slot(f.slot).block, nullptr) << "slot " << f.slot;
            EXPECT_EQ(Slot(f.slot).argument, f.argument) << "slot " << f.slot;
            EXPECT_EQ(Slot(f.slot).enabled, f.enabled) << "slot " << f.slot;
        }
        for (std::uint32_t s = 0; s < isFixed.size(); ++s) {
            if (!isFixed[s]) {
                EXPECT_EQ(Slot(s).block, nullptr) << "slot " << s;
            }
        }
    }

    KzEngineContext ctx;
    KzEngineBusSet buses;
    Variant variant{&buses, &ctx};
    std::mt19937 rng;

  private:
    float noisePeak_;
};

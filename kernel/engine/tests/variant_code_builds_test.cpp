// Every effect code at every position that builds from a code, in every variant type the system
// builds: each code is offered to every slot of a variant at once, the positions it filled are
// switched on with the full graph, and the variant processes a second of noise on both inputs.
// Codes come from user mode, so a build must never leave a block on a null bus or line: the outputs
// stay finite, nothing crashes (the sanitizer build checks the memory), and a refused build leaves
// the slot as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/factory/block_type_table.h"
#include "kernel/engine/templates/block_graph_templates.h"
#include "kernel/engine/variant/engine_variant.h"
#include "kernel/engine/variants/effect_codes.h"

namespace {

// Every block type id, every template code, the codes that select a fixed block, and codes
// that name nothing.
std::vector<std::uint32_t> AllCodes() {
    std::set<std::uint32_t> codes = {KZ_EFFECT_TRIPLE_SVF_ALT,
                                     KZ_EFFECT_TRIPLE_GAIN_ALT,
                                     KZ_EFFECT_EXPANDER,
                                     KZ_EFFECT_EXPANDER_ALT,
                                     KZ_EFFECT_COMPOSITE_MOD_246,
                                     KZ_EFFECT_COMPOSITE_MOD_10010,
                                     KZ_EFFECT_COMPOSITE_MOD_10012,
                                     0,
                                     0x7777,
                                     0xFFFFFFFF};
    const KzBlockTypeTable& types = KzStandardBlockTypes();
    for (std::uint32_t i = 0; i < types.count; ++i) {
        codes.insert(types.rows[i].type);
    }
    const KzBlockGraphTemplate* templates = KzBlockGraphTemplates();
    for (std::uint32_t i = 0; i < KZ_BLOCK_GRAPH_TEMPLATE_COUNT; ++i) {
        codes.insert(templates[i].effectCode);
    }
    return {codes.begin(), codes.end()};
}

// The variant outputs and every stage's pair.
constexpr std::uint32_t kOutputs[] = {
    KZ_BUS_VARIANT_OUT_LEFT, KZ_BUS_VARIANT_OUT_RIGHT, KZ_BUS_STAGE0_LEFT, KZ_BUS_STAGE0_RIGHT,
    KZ_BUS_STAGE1_LEFT,      KZ_BUS_STAGE1_RIGHT,      KZ_BUS_STAGE2_LEFT, KZ_BUS_STAGE2_RIGHT,
    KZ_BUS_STAGE3_LEFT,      KZ_BUS_STAGE3_RIGHT};

using CodeCase = std::tuple<std::uint32_t, std::uint32_t>;  // variant type, code

class VariantCodeBuilds : public ::testing::TestWithParam<CodeCase> {};

std::string CaseName(const ::testing::TestParamInfo<CodeCase>& info) {
    char name[32];
    std::snprintf(name, sizeof(name), "T%u_code_0x%x", std::get<0>(info.param),
                  std::get<1>(info.param));
    return name;
}

}  // namespace

TEST_P(VariantCodeBuilds, BuildsAtEveryPositionAndProcessesASecondOfNoise) {
    const auto [type, code] = GetParam();
    KzEngineContext ctx;
    ctx.rate = 48000.0f;
    ctx.invRate = 1.0f / 48000.0f;
    KzEngineBusSet buses;
    const std::unique_ptr<KzEngineVariant> variant(
        KzStandardVariantCatalog().create[type](&buses, &ctx));
    ASSERT_NE(variant, nullptr);
    variant->Init();
    auto command = [&](std::uint32_t sub, std::uint32_t d, std::uint32_t value) {
        const KzEngineMessage m{KzMakeMessageWord(KZ_ENGINE_CLASS_VARIANT, sub, d), 0, value, 0};
        return variant->Command16(&m);
    };

    // Every slot is offered the code: the positions that build from a code fill, the others
    // answer as they do and stay as they are. The slots whose block changed are switched on.
    const std::uint32_t slots = variant->slotCountValue();
    std::vector<const KzBlock*> initial(slots);
    for (std::uint32_t d = 0; d < slots; ++d) {
        initial[d] = variant->slot(d)->block;
    }
    for (std::uint32_t d = 0; d < slots; ++d) {
        const KzBlock* const before = variant->slot(d)->block;
        const std::uint32_t answer = command(0, d, code);
        // 3 is the dynamics positions' refusal; anything else builds or leaves the slot alone.
        ASSERT_TRUE(answer == 0 || answer == KZ_ENGINE_ERR_UNKNOWN) << "slot " << d;
        if (answer != 0) {
            EXPECT_EQ(variant->slot(d)->block, before) << "slot " << d << " changed on a refusal";
        } else if (variant->slot(d)->block == nullptr) {
            EXPECT_EQ(before, nullptr) << "slot " << d << " lost its occupant";
        }
    }
    for (std::uint32_t d = 1; d < slots; ++d) {
        const KzVariantSlot& entry = *variant->slot(d);
        if (entry.block != nullptr && entry.block != initial[d]) {
            command(3, d, 1);
        }
    }
    command(3, 0, 1);
    command(2, 0, 0);

    std::mt19937 rng(code);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    constexpr std::uint32_t kFrames = 128;
    constexpr std::uint32_t kBlocks = 375;  // one second at 48 kHz
    for (std::uint32_t b = 0; b < kBlocks; ++b) {
        for (std::uint32_t id : {KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_RIGHT}) {
            float* in = buses.Bus(id);
            for (std::uint32_t i = 0; i < kFrames; ++i) {
                in[i] = noise(rng);
            }
        }
        variant->Process(buses.Bus(KZ_BUS_INPUT_LEFT), buses.Bus(KZ_BUS_STAGE0_LEFT),
                         buses.Bus(KZ_BUS_STAGE0_RIGHT), kFrames);
        for (std::uint32_t id : kOutputs) {
            const float* out = buses.Bus(id);
            for (std::uint32_t i = 0; i < kFrames; ++i) {
                ASSERT_TRUE(std::isfinite(out[i])) << "bus " << id << " block " << b;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllVariants, VariantCodeBuilds,
    ::testing::Combine(::testing::Values(KZ_VARIANT_SINGLE_CHANNEL_T3, KZ_VARIANT_TUNER_T4,
                                         KZ_VARIANT_TWO_CHANNEL_T5, KZ_VARIANT_FULL_TWO_CHANNEL_T9,
                                         KZ_VARIANT_COMPACT_TWO_CHANNEL_T10,
                                         KZ_VARIANT_ROUTING_T11),
                       ::testing::ValuesIn(AllCodes())),
    CaseName);

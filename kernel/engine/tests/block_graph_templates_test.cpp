// Block-graph templates: their shape as lists, the chains they build (empty positions, channel
// routing, the shared line of 0x20c, the sectioned chain of 0x1000d), and the impulse response of
// every template on the block library as it stands.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/factory/block_chain.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/templates/block_graph_templates.h"
#include "kernel/engine/tests/support/probe_block.h"
#include "kernel/engine/variants/effect_codes.h"

namespace {

KzBlock* CreateProbe(const KzBlockCreateArgs& a) {
    return new KzProbeBlock(a);
}
// A line writer owns the line it was handed.
KzBlock* CreateProbeWriter(const KzBlockCreateArgs& a) {
    auto* p = new KzProbeBlock(a);
    p->ownsLine = true;
    return p;
}

// Every standard type id, each creating a probe block.
struct ProbeTypes {
    ProbeTypes() {
        const KzBlockTypeTable& standard = KzStandardBlockTypes();
        for (std::uint32_t i = 0; i < standard.count; ++i) {
            KzBlockTypeEntry row = standard.rows[i];
            row.create = KzBlockFactory::IsLineWriter(row.type) ? CreateProbeWriter : CreateProbe;
            rows.push_back(row);
        }
        table = KzBlockTypeTable{rows.data(), static_cast<std::uint32_t>(rows.size())};
    }
    std::vector<KzBlockTypeEntry> rows;
    KzBlockTypeTable table{};
};

struct ProbeRig {
    ProbeRig() {
        ctx.rate = 44100.0f;
        ctx.invRate = 1.0f / 44100.0f;
    }
    KzEngineContext ctx;
    KzEngineBusSet buses;
    ProbeTypes types;
    KzBlockFactory factory{&buses, &ctx, types.table};
};

KzProbeBlock* ProbeAt(const KzBlockChain& chain, std::uint32_t row) {
    return static_cast<KzProbeBlock*>(chain.Child(row));
}

}  // namespace

TEST(BlockGraphTemplates, ShapeOfEachList) {
    struct Expected {
        std::uint32_t code;
        const KzBlockDescriptor* rows;
        std::uint32_t rowCount;
        std::uint32_t lines;
        std::uint8_t sectioned;
    };
    const Expected table[] = {
        {0x206, KzTemplate206, 8, 0, 0},      {0x20c, KzTemplate20C, 17, 1, 0},
        {0x213, KzTemplate213, 7, 0, 0},      {0x219, KzTemplate219, 10, 0, 0},
        {0x21b, KzTemplate21B, 5, 0, 0},      {0x21c, KzTemplate21C, 5, 0, 0},
        {0x21e, KzTemplate21E, 15, 0, 0},     {0x227, KzTemplate227, 3, 0, 0},
        {0x22d, KzTemplate22D, 14, 0, 0},     {0x24c, KzTemplate24C, 6, 0, 0},
        {0x1000d, KzTemplate1000D, 4, 0, 1},  {0x1001e, KzTemplate1001E, 7, 0, 0},
        {0x1001f, KzTemplate1001F, 10, 0, 0}, {0x10027, KzTemplate10027, 7, 0, 0},
    };
    ASSERT_EQ(std::size(table), KZ_BLOCK_GRAPH_TEMPLATE_COUNT);
    for (const Expected& e : table) {
        SCOPED_TRACE(testing::Message() << std::hex << "template 0x" << e.code);
        const KzBlockGraphTemplate* t = KzFindBlockGraphTemplate(e.code);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->rows, e.rows);
        EXPECT_EQ(t->rowCount, e.rowCount);
        EXPECT_EQ(t->lineCount, e.lines);
        EXPECT_EQ(t->sectioned, e.sectioned);
        EXPECT_LE(t->rowCount, KZ_CHAIN_MAX_CHILDREN);
        // The terminator stands right after the last row, and no row before it is one.
        EXPECT_EQ(t->rows[t->rowCount].type, KZ_BLOCK_LIST_END);
        for (std::uint32_t r = 0; r < t->rowCount; ++r) {
            EXPECT_NE(t->rows[r].type, KZ_BLOCK_LIST_END) << "row " << r + 1;
            EXPECT_EQ(t->rows[r].lineIndex, 0u) << "row " << r + 1;
        }
    }
    // Codes that name a block type or nothing have no template.
    for (std::uint32_t code : {0u, 0x84u, 0x200u, 0x20fu, 0x1000eu, 0x7FFFFFFFu}) {
        EXPECT_EQ(KzFindBlockGraphTemplate(code), nullptr) << std::hex << code;
    }
}

TEST(BlockGraphTemplates, RampParametersTravelAsFloatBits) {
    // Ramps run from -1 to 1 (0x213, 0x22d, 0x10027) or from 0 to 16 (0x219).
    EXPECT_EQ(KzTemplate213[1].parameters[0], KzBitsFromFloat(-1.0f));
    EXPECT_EQ(KzTemplate213[1].parameters[1], KzBitsFromFloat(1.0f));
    EXPECT_EQ(KzTemplate219[0].parameters[0], KzBitsFromFloat(0.0f));
    EXPECT_EQ(KzTemplate219[0].parameters[1], KzBitsFromFloat(16.0f));
    EXPECT_EQ(KzTemplate22D[5].parameters[1], KzBitsFromFloat(1.0f));
    EXPECT_EQ(KzTemplate10027[1].parameters[0], KzBitsFromFloat(-1.0f));
}

TEST(BlockGraphTemplates, EveryTemplateBuildsOneEntryPerRowWithEmptyPositionsKept) {
    ProbeRig rig;
    for (std::uint32_t k = 0; k < KZ_BLOCK_GRAPH_TEMPLATE_COUNT; ++k) {
        const KzBlockGraphTemplate& t = KzBlockGraphTemplates()[k];
        SCOPED_TRACE(testing::Message() << std::hex << "template 0x" << t.effectCode);
        KzBlockChain* chain = KzBuildBlockGraphTemplate(rig.factory, t);
        ASSERT_NE(chain, nullptr);
        ASSERT_EQ(chain->ChildCount(), t.rowCount);
        for (std::uint32_t r = 0; r < t.rowCount; ++r) {
            EXPECT_EQ(chain->Entry(r).enabled, 1) << "row " << r + 1;
            EXPECT_EQ(chain->Child(r) == nullptr, t.rows[r].type == 0) << "row " << r + 1;
        }
        EXPECT_EQ(dynamic_cast<KzSectionedBlockChain*>(chain) != nullptr, t.sectioned != 0);
        delete chain;
    }
    EXPECT_EQ(KzProbeBlock::alive, 0);
}

TEST(BlockGraphTemplates, Template21BRunsOnlyItsLastTwoRows) {
    ProbeRig rig;
    KzBlockChain* chain =
        KzBuildBlockGraphTemplate(rig.factory, *KzFindBlockGraphTemplate(KZ_EFFECT_TEMPLATE_21B));
    ASSERT_EQ(chain->ChildCount(), 5u);
    for (std::uint32_t r = 0; r < 3; ++r) {
        EXPECT_EQ(chain->Child(r), nullptr);
    }
    chain->Process(64);
    EXPECT_EQ(ProbeAt(*chain, 3)->processed, 1u);
    EXPECT_EQ(ProbeAt(*chain, 4)->processed, 1u);
    // The windowed delay reads the mono source and writes the wet left bus; the splitter copies
    // it to the wet right bus.
    EXPECT_EQ(ProbeAt(*chain, 3)->in[0], rig.buses.Bus(KZ_BUS_INPUT_LEFT));
    EXPECT_EQ(ProbeAt(*chain, 3)->out[0], rig.buses.Bus(KZ_BUS_A_WET_LEFT));
    EXPECT_EQ(ProbeAt(*chain, 4)->out[0], rig.buses.Bus(KZ_BUS_A_WET_RIGHT));
    delete chain;
}

TEST(BlockGraphTemplates, BuiltOnChannelBTheRowsReadAndWriteChannelBBuffers) {
    ProbeRig rig;
    rig.buses.SelectChannelB();
    KzBlockChain* chain =
        KzBuildBlockGraphTemplate(rig.factory, *KzFindBlockGraphTemplate(KZ_EFFECT_TEMPLATE_206));
    ASSERT_EQ(chain->ChildCount(), 8u);
    EXPECT_EQ(ProbeAt(*chain, 0)->in[0], rig.buses.Bus(KZ_BUS_INPUT_RIGHT));  // 39 on channel B
    EXPECT_EQ(ProbeAt(*chain, 0)->out[0], rig.buses.Bus(KZ_BUS_WORK4));
    // Row 5 splits into the working buses 18/19; row 6 writes the wet pair 44/45 = 32/33 on B.
    EXPECT_EQ(ProbeAt(*chain, 4)->out[0], rig.buses.Bus(KZ_BUS_WORK18));
    EXPECT_EQ(ProbeAt(*chain, 4)->out[1], rig.buses.Bus(KZ_BUS_WORK19));
    EXPECT_EQ(ProbeAt(*chain, 5)->in[0], rig.buses.Bus(KZ_BUS_WORK18));
    EXPECT_EQ(ProbeAt(*chain, 5)->out[0], rig.buses.Bus(KZ_BUS_B_WET_LEFT));
    EXPECT_EQ(ProbeAt(*chain, 5)->out[1], rig.buses.Bus(KZ_BUS_B_WET_RIGHT));
    delete chain;
}

TEST(BlockGraphTemplates, Template20CSharesOneLineBetweenTapAndLaterWriter) {
    ProbeRig rig;
    KzBlockChain* chain =
        KzBuildBlockGraphTemplate(rig.factory, *KzFindBlockGraphTemplate(KZ_EFFECT_TEMPLATE_20C));
    ASSERT_EQ(chain->ChildCount(), 17u);
    KzProbeBlock* tap = ProbeAt(*chain, 5);
    KzProbeBlock* writer = ProbeAt(*chain, 13);
    ASSERT_NE(tap, nullptr);
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(tap->args.line, nullptr);
    EXPECT_EQ(tap->args.line, writer->args.line);
    EXPECT_TRUE(chain->LineTaken(0));  // the writer owns it
    // The tap reads bus 17; the writer stores the wet/dry result of bus 4 and has no output.
    EXPECT_EQ(tap->in[0], rig.buses.Bus(KZ_BUS_SHARED17));
    EXPECT_EQ(writer->in[0], rig.buses.Bus(KZ_BUS_WORK4));
    delete chain;  // the writer deletes the line: sanitizers catch a double or missing free
}

TEST(BlockGraphTemplates, Template1000DIsSectionedAndRoutesParametersByRow) {
    ProbeRig rig;
    KzBlockChain* chain =
        KzBuildBlockGraphTemplate(rig.factory, *KzFindBlockGraphTemplate(KZ_EFFECT_TEMPLATE_1000D));
    ASSERT_EQ(chain->ChildCount(), 4u);
    const std::uint32_t v = KzBitsFromFloat(0.25f);
    // (2 << 10) | 5 reaches the fixed IIR block of row 2 with index 5.
    EXPECT_EQ(chain->SetParam((2u << 10) | 5u, &v), 0u);
    ASSERT_EQ(ProbeAt(*chain, 1)->calls.size(), 1u);
    EXPECT_EQ(ProbeAt(*chain, 1)->calls[0].id, 5u);
    EXPECT_EQ(ProbeAt(*chain, 1)->calls[0].value, v);
    // Row 4 is empty: not supported.
    EXPECT_EQ(chain->SetParam((4u << 10) | 3u, &v), KZ_ENGINE_ERR_UNSUPPORTED);
    // Section 0, id 0 goes to rows 1 and 3 (the two sparse FIR blocks).
    EXPECT_EQ(chain->SetParam(0, &v), 0u);
    EXPECT_EQ(ProbeAt(*chain, 0)->calls.size(), 1u);
    EXPECT_EQ(ProbeAt(*chain, 2)->calls.size(), 1u);
    delete chain;
}

// The impulse response of every template on the real block library. A template whose every row
// is built must stay finite and decay. Rows whose blocks have no class build nothing; such a
// partial graph is still run (it must not touch memory it does not own), but its numbers are not
// judged, since a missing row may be the one that scales another row's control bus. A template is
// an effect on the mono source (bus 39), so its results are the mono result (43, the same
// buffer) and the wet pair (44, 45). One exception: 0x21e ring-modulates its result (43) with a
// carrier that its dual sine oscillator writes to the wet-right bus, and an oscillator runs on
// after the input has died away, so only 43 and 44 are judged there.
TEST(BlockGraphTemplates, ImpulseResponsesAreFiniteAndFullyBuiltOnesDecay) {
    constexpr float kRate = 44100.0f;
    constexpr std::uint32_t kBlocks = 2070;  // about 6 s
    constexpr std::uint32_t kTailBlocks = 70;
    KzEngineContext ctx;
    ctx.rate = kRate;
    ctx.invRate = 1.0f / kRate;
    const KzBlockTypeTable& types = KzStandardBlockTypes();
    std::uint32_t fullyBuilt = 0;

    for (std::uint32_t k = 0; k < KZ_BLOCK_GRAPH_TEMPLATE_COUNT; ++k) {
        const KzBlockGraphTemplate& t = KzBlockGraphTemplates()[k];
        SCOPED_TRACE(testing::Message() << std::hex << "template 0x" << t.effectCode);
        bool complete = true;
        for (std::uint32_t r = 0; r < t.rowCount; ++r) {
            const KzBlockTypeEntry* row = types.Find(t.rows[r].type);
            if (t.rows[r].type != 0 && (row == nullptr || row->create == nullptr)) {
                complete = false;
            }
        }
        KzEngineBusSet buses;
        KzBlockFactory factory(&buses, &ctx);
        KzBlockChain* chain = KzBuildBlockGraphTemplate(factory, t);
        ASSERT_NE(chain, nullptr);
        chain->Reset();

        float* mono = buses.Bus(KZ_BUS_CHANNEL_SOURCE);
        float* wet[2] = {buses.Bus(KZ_BUS_CHANNEL_WET_LEFT), buses.Bus(KZ_BUS_CHANNEL_WET_RIGHT)};
        const bool carrierOnWetRight = t.effectCode == KZ_EFFECT_TEMPLATE_21E;
        float peak = 0.0f;
        float tailPeak = 0.0f;
        for (std::uint32_t b = 0; b < kBlocks; ++b) {
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                mono[i] = (b == 0 && i == 0) ? 1.0f : 0.0f;
            }
            chain->Process(KZ_BLOCK_FRAMES);
            for (const float* out :
                 {static_cast<const float*>(mono), static_cast<const float*>(wet[0]),
                  static_cast<const float*>(wet[1])}) {
                const bool judged = !(carrierOnWetRight && out == wet[1]);
                for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                    if (complete) {
                        ASSERT_TRUE(std::isfinite(out[i])) << "block " << b << " frame " << i;
                    }
                    if (!judged) {
                        continue;
                    }
                    peak = std::fmax(peak, std::fabs(out[i]));
                    if (b >= kBlocks - kTailBlocks) {
                        tailPeak = std::fmax(tailPeak, std::fabs(out[i]));
                    }
                }
            }
        }
        if (complete) {
            ++fullyBuilt;
            // The last 0.2 s lies at least 40 dB under the response's peak (or at the noise
            // floor of the anti-denormal offsets).
            EXPECT_LE(tailPeak, std::fmax(peak * 0.01f, 1e-9f)) << "peak " << peak;
        }
        delete chain;
    }
    RecordProperty("fully_built_templates", static_cast<int>(fullyBuilt));
    // Every template builds completely; none may drop out of the decay check unnoticed.
    EXPECT_EQ(fullyBuilt, KZ_BLOCK_GRAPH_TEMPLATE_COUNT);
}

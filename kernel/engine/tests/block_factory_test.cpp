// Block factory, type table and chains: the per-type construction rules, bus binding, shared
// delay lines, and the plain and sectioned parameter routing of chains.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <set>

#include "kernel/blocks/modulation/composite_modulation_block.h"
#include "kernel/blocks/modulation/lfo_runner.h"
#include "kernel/blocks/modulation/multi_voice_mod_delay_block.h"
#include "kernel/blocks/modulation/stereo_mod_delay_block.h"
#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/factory/block_chain.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/factory/shared_delay_line.h"
#include "kernel/engine/tests/support/identity_signals.h"
#include "kernel/engine/tests/support/probe_block.h"

namespace {

template <std::uint32_t Type>
KzBlock* ProbeCreate(const KzBlockCreateArgs& a) {
    auto* b = new KzProbeBlock(a, Type);
    b->ownsLine = KzBlockFactory::IsLineWriter(Type);
    return b;
}

// A table of probe blocks for the types the tests use; 0x80 tests its own buses.
const KzBlockTypeEntry kProbeRows[] = {
    {0x2, ProbeCreate<0x2>, 0},
    {0x80, ProbeCreate<0x80>, 0},
    {0x10e, ProbeCreate<0x10e>, KZ_BLOCK_TYPE_TESTS_BUSES},
    {0x111, ProbeCreate<0x111>, 0},
    {0x116, ProbeCreate<0x116>, 0},
    {0x200, nullptr, 0},  // a type without a class
    {0x231, ProbeCreate<0x231>, 0},
    {0x244, ProbeCreate<0x244>, 0},
};
const KzBlockTypeTable kProbeTypes{kProbeRows, sizeof(kProbeRows) / sizeof(kProbeRows[0])};

KzBlockDescriptor Desc(std::uint32_t type, std::uint32_t in0 = 3, std::uint32_t out0 = 10,
                       std::uint32_t line = 0) {
    KzBlockDescriptor d{};
    d.type = type;
    d.inputs[0] = in0;
    d.outputs[0] = out0;
    d.lineIndex = line;
    return d;
}

KzBlockDescriptor End() {
    KzBlockDescriptor d{};
    d.type = KZ_BLOCK_LIST_END;
    return d;
}

KzProbeBlock* Probe(KzBlock* b) {
    return static_cast<KzProbeBlock*>(b);
}

class BlockFactoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KzProbeBlock::alive = 0;
        KzProbeBlock::deleted = 0;
    }
    void TearDown() override { EXPECT_EQ(KzProbeBlock::alive, 0); }

    KzEngineContext host{};
    KzEngineBusSet buses;
    KzBlockFactory factory{&buses, &host, kProbeTypes};
    const std::uint32_t params[2] = {0x3F800000u, 0x40000000u};
};

TEST(BlockTypeTable, HoldsTheSeventyEightTypesOnceInAscendingOrder) {
    const KzBlockTypeTable& t = KzStandardBlockTypes();
    ASSERT_EQ(t.count, 78u);
    std::set<std::uint32_t> seen;
    for (std::uint32_t i = 0; i < t.count; ++i) {
        seen.insert(t.rows[i].type);
        if (i > 0) {
            EXPECT_LT(t.rows[i - 1].type, t.rows[i].type);
        }
    }
    EXPECT_EQ(seen.size(), 78u);
    EXPECT_EQ(t.rows[0].type, 0x2u);
    EXPECT_EQ(t.rows[77].type, 0x10026u);
    EXPECT_NE(t.Find(0x1001c), nullptr);
    EXPECT_EQ(t.Find(0), nullptr);
    EXPECT_EQ(t.Find(0x7FFFFFFF), nullptr);
}

TEST_F(BlockFactoryTest, UnknownAndUnbuiltTypesCreateNothing) {
    EXPECT_EQ(factory.CreateBlock(0, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(factory.CreateBlock(0x999, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(factory.CreateBlock(0x200, nullptr, nullptr, nullptr, nullptr), nullptr);
    // The standard table builds whatever is registered, and nothing for unknown ids.
    KzBlockFactory standard(&buses, &host);
    EXPECT_EQ(standard.CreateBlock(0x12345, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(BlockFactoryTest, ParametersReachOnlyTheRampAndTheDelayWriter) {
    KzSharedDelayLine* line = new KzSharedDelayLine(0);
    struct Case {
        std::uint32_t type;
        std::uint32_t p0, p1;
        bool line;
    } cases[] = {
        {0x2, params[0], params[1], false},
        {0x111, params[0], 0, true},
        {0x231, 0, 0, true},
        {0x80, 0, 0, false},
    };
    for (const Case& c : cases) {
        KzBlock* b = factory.CreateBlock(c.type, nullptr, nullptr, params, line);
        ASSERT_NE(b, nullptr) << std::hex << c.type;
        EXPECT_EQ(Probe(b)->args.parameters[0], c.p0) << std::hex << c.type;
        EXPECT_EQ(Probe(b)->args.parameters[1], c.p1) << std::hex << c.type;
        EXPECT_EQ(Probe(b)->args.line, c.line ? line : nullptr) << std::hex << c.type;
        Probe(b)->ownsLine = false;
        delete b;
    }
    delete line;
}

TEST_F(BlockFactoryTest, SharedLineTypesAreRefusedWithoutALine) {
    for (std::uint32_t type : {0x111u, 0x231u, 0x244u}) {
        EXPECT_EQ(factory.CreateBlock(type, nullptr, nullptr, params, nullptr), nullptr)
            << std::hex << type;
    }
}

TEST_F(BlockFactoryTest, BoundIdsResolveThroughTheBusSetAndUnboundOnesToSilentAndScratch) {
    std::uint32_t in[8] = {
        KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_RIGHT, KZ_BUS_UNBOUND,       KZ_BUS_INPUT_THIRD, 28,
        KZ_BUS_ID_COUNT,   0xFFFFFFFF,         KZ_BUS_CHANNEL_RESULT};
    std::uint32_t out[8] = {KZ_BUS_STAGE0_LEFT,       KZ_BUS_STAGE0_RIGHT,   KZ_BUS_UNBOUND,
                            KZ_BUS_INPUT_FOURTH,      KZ_BUS_ID_COUNT,       1000,
                            KZ_BUS_VARIANT_OUT_RIGHT, KZ_BUS_CHANNEL_CONTROL};
    KzBlock* b = factory.CreateBlock(0x80, in, out, nullptr, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->in[0], buses.Bus(KZ_BUS_INPUT_LEFT));
    EXPECT_EQ(b->in[1], buses.Bus(KZ_BUS_INPUT_RIGHT));
    EXPECT_EQ(b->in[7], buses.Bus(KZ_BUS_CHANNEL_RESULT));
    EXPECT_EQ(b->out[0], buses.Bus(KZ_BUS_STAGE0_LEFT));
    EXPECT_EQ(b->out[6], buses.Bus(KZ_BUS_VARIANT_OUT_RIGHT));
    for (std::uint32_t i : {2u, 3u, 4u, 5u, 6u}) {
        EXPECT_EQ(b->in[i], factory.SilentBus()) << i;
    }
    for (std::uint32_t i : {2u, 3u, 4u, 5u}) {
        EXPECT_EQ(b->out[i], factory.ScratchBus(i)) << i;
    }
    // Writing every output leaves the silent buffer silent and the real buses untouched by the
    // unbound slots.
    std::memset(buses.Bus(KZ_BUS_STAGE1_LEFT), 0, KZ_BLOCK_FRAMES * sizeof(float));
    b->Process(KZ_BLOCK_FRAMES);
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        ASSERT_EQ(factory.SilentBus()[i], 0.0f);
        ASSERT_EQ(buses.Bus(KZ_BUS_STAGE1_LEFT)[i], 0.0f);
    }
    delete b;

    // Null id arrays: everything unbound.
    b = factory.CreateBlock(0x80, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->in[0], factory.SilentBus());
    EXPECT_EQ(b->out[7], factory.ScratchBus(7));
    delete b;
}

TEST_F(BlockFactoryTest, BlocksThatTestTheirBusesGetNullAndAbsoluteValueKeepsOnlySlotZero) {
    const std::uint32_t in[8] = {KZ_BUS_INPUT_LEFT,  KZ_BUS_INPUT_RIGHT, KZ_BUS_INPUT_LEFT,
                                 KZ_BUS_INPUT_RIGHT, KZ_BUS_INPUT_LEFT,  KZ_BUS_INPUT_RIGHT,
                                 KZ_BUS_INPUT_LEFT,  KZ_BUS_INPUT_RIGHT};
    const std::uint32_t out[8] = {KZ_BUS_STAGE0_LEFT,  KZ_BUS_UNBOUND,     KZ_BUS_STAGE1_LEFT,
                                  KZ_BUS_STAGE1_RIGHT, KZ_BUS_STAGE2_LEFT, KZ_BUS_STAGE2_RIGHT,
                                  KZ_BUS_STAGE3_LEFT,  KZ_BUS_STAGE3_RIGHT};
    KzBlock* splitter = factory.CreateBlock(0x10e, in, out, nullptr, nullptr);
    ASSERT_NE(splitter, nullptr);
    EXPECT_EQ(splitter->out[1], nullptr);
    EXPECT_EQ(splitter->out[2], buses.Bus(KZ_BUS_STAGE1_LEFT));
    delete splitter;

    KzBlock* abs = factory.CreateBlock(0x116, in, out, nullptr, nullptr);
    ASSERT_NE(abs, nullptr);
    EXPECT_EQ(abs->in[0], buses.Bus(KZ_BUS_INPUT_LEFT));
    EXPECT_EQ(abs->out[0], buses.Bus(KZ_BUS_STAGE0_LEFT));
    for (std::uint32_t i = 1; i < KZ_BLOCK_BUSES; ++i) {
        EXPECT_EQ(abs->in[i], nullptr);
        EXPECT_EQ(abs->out[i], nullptr);
    }
    delete abs;
    // An unbound first slot still gets the silent and scratch buffers.
    abs = factory.CreateBlock(0x116, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(abs, nullptr);
    EXPECT_EQ(abs->in[0], factory.SilentBus());
    EXPECT_EQ(abs->out[0], factory.ScratchBus(0));
    delete abs;
}

TEST_F(BlockFactoryTest, ChainOfNoDescriptorsProcessesNothingAndUpdatesToZero) {
    const KzBlockDescriptor list[] = {End()};
    KzBlockChain* chain = factory.BuildChain(0, list, 0);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->ChildCount(), 0u);
    chain->Process(64);
    EXPECT_EQ(chain->Update(), 0u);
    EXPECT_EQ(chain->Sanitize(), 0u);
    delete chain;
}

TEST_F(BlockFactoryTest, EmptyEntriesKeepLaterChildrenAtTheirPositions) {
    const KzBlockDescriptor list[] = {Desc(0x80), Desc(0), Desc(0x2), End()};
    KzBlockChain* chain = factory.BuildChain(0, list, 1);
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->ChildCount(), 3u);
    EXPECT_EQ(chain->Child(1), nullptr);
    EXPECT_EQ(chain->Entry(1).enabled, 1u);
    KzProbeBlock* third = Probe(chain->Child(2));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->lastEnabled, 1);  // enabled at build time

    const std::uint32_t v = 0x3F000000u;
    EXPECT_EQ(chain->SetParam(KzMakeParamId(3, 7), &v), 0u);
    ASSERT_EQ(third->calls.size(), 1u);
    EXPECT_EQ(third->calls[0].id, 7u);
    EXPECT_EQ(third->calls[0].value, v);
    EXPECT_EQ(chain->SetParam(KzMakeParamId(2, 1), &v), 1u);  // empty entry
    EXPECT_EQ(chain->SetParam(KzMakeParamId(4, 1), &v), 1u);  // beyond the children
    EXPECT_EQ(chain->SetParam(KzMakeParamId(63, 1), &v), 1u);

    // Processing runs each enabled child once and skips the empty entry.
    chain->Process(16);
    EXPECT_EQ(Probe(chain->Child(0))->processed, 1u);
    EXPECT_EQ(third->processed, 1u);
    delete chain;
}

TEST_F(BlockFactoryTest, PlainAndSectionedChainsRouteParameters) {
    const KzBlockDescriptor list[] = {Desc(0x80), Desc(0x80), Desc(0x80), End()};
    const std::uint32_t v = 0x40400000u;

    KzBlockChain* plain = factory.BuildChain(0, list, 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->SetParam(0x0401, &v), 0u);
    ASSERT_EQ(Probe(plain->Child(0))->calls.size(), 1u);
    EXPECT_EQ(Probe(plain->Child(0))->calls[0].id, 1u);
    EXPECT_EQ(plain->SetParam(0x0001, &v), 1u);
    EXPECT_EQ(plain->SetParam(0x0000, &v), 1u);
    // The child's own answer comes back.
    Probe(plain->Child(1))->paramAnswer = 2;
    EXPECT_EQ(plain->SetParam(KzMakeParamId(2, 5), &v), 2u);
    delete plain;

    KzBlockChain* sectioned = factory.BuildChain(0, list, 1);
    ASSERT_NE(sectioned, nullptr);
    EXPECT_EQ(sectioned->SetParam(0x0001, &v), 3u);
    EXPECT_EQ(sectioned->SetParam(0x0000, &v), 0u);
    EXPECT_EQ(Probe(sectioned->Child(0))->calls.size(), 1u);
    EXPECT_EQ(Probe(sectioned->Child(1))->calls.size(), 0u);
    EXPECT_EQ(Probe(sectioned->Child(2))->calls.size(), 1u);
    // Child 2 is reached only when child 0 accepted the value.
    Probe(sectioned->Child(0))->paramAnswer = 2;
    EXPECT_EQ(sectioned->SetParam(0x0000, &v), 2u);
    EXPECT_EQ(Probe(sectioned->Child(2))->calls.size(), 1u);
    EXPECT_EQ(sectioned->SetParam(0x0401, &v), 2u);  // sections as in the plain chain
    delete sectioned;

    // Sectioned id 0 needs both child 0 and child 2.
    const KzBlockDescriptor two[] = {Desc(0x80), Desc(0x80), End()};
    KzBlockChain* shortChain = factory.BuildChain(0, two, 1);
    EXPECT_EQ(shortChain->SetParam(0x0000, &v), 1u);
    EXPECT_EQ(Probe(shortChain->Child(0))->calls.size(), 0u);
    delete shortChain;
}

TEST_F(BlockFactoryTest, ThirtyDescriptorsGiveTwentyFiveChildren) {
    KzBlockDescriptor list[31];
    for (int i = 0; i < 30; ++i) {
        list[i] = Desc(0x80);
    }
    list[30] = End();
    KzBlockChain* chain = factory.BuildChain(0, list, 0);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->ChildCount(), 25u);
    EXPECT_EQ(KzProbeBlock::alive, 25);
    delete chain;
    EXPECT_EQ(KzProbeBlock::deleted, 25);
}

TEST_F(BlockFactoryTest, ChainOperationsReachEveryChild) {
    const KzBlockDescriptor list[] = {Desc(0x80), Desc(0), Desc(0x80), End()};
    KzBlockChain* chain = factory.BuildChain(0, list, 0);
    ASSERT_NE(chain, nullptr);
    Probe(chain->Child(0))->sanitizeAnswer = 2;
    Probe(chain->Child(2))->sanitizeAnswer = 3;
    EXPECT_EQ(chain->Sanitize(), 5u);
    chain->Reset();
    EXPECT_EQ(Probe(chain->Child(2))->resets, 1u);
    Probe(chain->Child(2))->updateAnswer = 1;
    EXPECT_EQ(chain->Update(), 1u);
    EXPECT_EQ(chain->SetEnabled(0), 1u);
    EXPECT_EQ(Probe(chain->Child(0))->lastEnabled, 0);
    EXPECT_EQ(chain->Entry(0).enabled, 0u);
    EXPECT_EQ(chain->Entry(1).enabled, 0u);
    chain->Process(8);
    EXPECT_EQ(Probe(chain->Child(0))->processed, 0u);  // disabled entries do not run
    delete chain;
}

TEST_F(BlockFactoryTest, SharedLinesGoToTheBlocksThatNameThemAndAreFreedOnce) {
    // A tap and a writer on line 0, a tap on line 1 (no writer), a writer naming line 5 of a
    // two-line chain (refused), and a second writer on line 0 (refused: one owner per line).
    const KzBlockDescriptor list[] = {Desc(0x231, 3, 10, 0), Desc(0x111, 3, 0, 0),
                                      Desc(0x231, 3, 11, 1), Desc(0x244, 3, 0, 5),
                                      Desc(0x244, 3, 0, 0),  End()};
    KzBlockChain* chain = factory.BuildChain(2, list, 0);
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->ChildCount(), 5u);
    KzProbeBlock* tap = Probe(chain->Child(0));
    KzProbeBlock* writer = Probe(chain->Child(1));
    KzProbeBlock* lonelyTap = Probe(chain->Child(2));
    ASSERT_NE(tap, nullptr);
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(lonelyTap, nullptr);
    EXPECT_EQ(tap->args.line, writer->args.line);
    EXPECT_NE(lonelyTap->args.line, nullptr);
    EXPECT_NE(lonelyTap->args.line, tap->args.line);
    EXPECT_EQ(lonelyTap->args.line->Length(), 0u);
    EXPECT_EQ(chain->Child(3), nullptr);
    EXPECT_EQ(chain->Child(4), nullptr);
    EXPECT_TRUE(chain->LineTaken(0));
    EXPECT_FALSE(chain->LineTaken(1));
    // Deleting the chain frees line 0 through its writer and line 1 itself (ASan checks both).
    delete chain;
}

// One real block of a type on a bus set of its own: the input buses 3 and 29, outputs 0 to 7 on
// buses of their own (unbound slots on the factory's silent and scratch buffers). A
// shared-line type reads a line that a delay writer on the same input sizes and fills.
struct OwnBusBlock {
    // The composite modulation's LFOs write outputs 2 to 6.
    static constexpr std::uint32_t kOutputBuses[8] = {KZ_BUS_WORK4,  KZ_BUS_WORK5,  KZ_BUS_WORK6,
                                                      KZ_BUS_WORK7,  KZ_BUS_WORK16, KZ_BUS_WORK19,
                                                      KZ_BUS_SPARE9, KZ_BUS_SPARE14};

    explicit OwnBusBlock(std::uint32_t type) : factory(&buses, &host) {
        const std::uint32_t in[8] = {KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_RIGHT};
        if (KzBlockFactory::UsesLine(type)) {
            line = new KzSharedDelayLine(0);
            writer.reset(
                factory.CreateBlock(KZ_BLOCK_TYPE_DELAY_WRITER, in, nullptr, nullptr, line));
        }
        block.reset(factory.CreateBlock(type, in, kOutputBuses, nullptr, line));
    }
    void Run(const float* left, const float* right, float before, std::uint32_t frames) {
        std::memcpy(buses.Bus(KZ_BUS_INPUT_LEFT), left, sizeof(float) * KZ_BLOCK_FRAMES);
        std::memcpy(buses.Bus(KZ_BUS_INPUT_RIGHT), right, sizeof(float) * KZ_BLOCK_FRAMES);
        for (std::uint32_t id : kOutputBuses) {
            std::fill_n(buses.Bus(id), KZ_BLOCK_FRAMES, before);
        }
        if (writer) {
            writer->Process(frames);
        }
        block->Process(frames);
    }

    KzEngineBusSet buses;
    KzEngineContext host;
    KzBlockFactory factory;
    KzSharedDelayLine* line = nullptr;  // owned by the writer
    std::unique_ptr<KzBlock> writer;
    std::unique_ptr<KzBlock> block;
};

// The run-order planner gives a later channel's blocks working buffers of their own on the
// promise of KzWritesOutputsFirst: so every output a type is marked for must come out with the
// same bits whatever it held before (zeros on one side, NaN on the other, which any read of it
// would carry into the result), with the frames past the block left alone. `configure` sets both
// blocks alike before the runs (a path the type's defaults do not take).
void ExpectMarkedOutputsIgnoreWhatTheyHeld(std::uint32_t type, std::uint32_t written,
                                           void (*configure)(KzBlock&) = nullptr) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    OwnBusBlock zeros(type);
    OwnBusBlock nans(type);
    ASSERT_NE(zeros.block, nullptr);
    ASSERT_NE(nans.block, nullptr);
    if (configure != nullptr) {
        configure(*zeros.block);
        configure(*nans.block);
    }
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    float left[KZ_BLOCK_FRAMES];
    float right[KZ_BLOCK_FRAMES];
    ASSERT_LT(written, 256u) << "the rig binds outputs 0 to 7 only";
    const std::uint32_t runs[] = {128, 37, 1, 128, 64, 128, 100};
    for (std::uint32_t run = 0; run < std::size(runs); ++run) {
        const std::uint32_t frames = runs[run];
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            left[i] = noise(rng);
            right[i] = 0.5f * noise(rng);
        }
        if (run + 1 == std::size(runs)) {
            left[7] = nan;  // a block that falls back to another path on a non-finite input
        }
        zeros.Run(left, right, 0.0f, frames);
        nans.Run(left, right, nan, frames);
        for (std::uint32_t k = 0; k < 8; ++k) {
            if (((written >> k) & 1u) == 0) {
                continue;
            }
            const std::uint32_t id = OwnBusBlock::kOutputBuses[k];
            const float* a = zeros.buses.Bus(id);
            const float* b = nans.buses.Bus(id);
            ASSERT_TRUE(kz_test::SameBits(a, b, frames)) << "bus " << id << ", " << frames;
            for (std::uint32_t i = frames; i < KZ_BLOCK_FRAMES; ++i) {
                ASSERT_EQ(a[i], 0.0f) << "bus " << id << " frame " << i;
                ASSERT_TRUE(std::isnan(b[i])) << "bus " << id << " frame " << i;
            }
        }
    }
}

std::uint32_t MarkedOutputs(std::uint32_t type) {
    const KzBlockTypeEntry* row = KzStandardBlockTypes().Find(type);
    return row != nullptr ? row->flags >> KZ_BLOCK_TYPE_WRITES_OUTPUTS_SHIFT : 0;
}

TEST(BlockTypeTable, TypesMarkedWritingOutputsFirstIgnoreWhatTheirOutputsHeld) {
    const KzBlockTypeTable& table = KzStandardBlockTypes();
    std::uint32_t marked = 0;
    for (std::uint32_t r = 0; r < table.count; ++r) {
        const KzBlockTypeEntry& row = table.rows[r];
        const std::uint32_t written = row.flags >> KZ_BLOCK_TYPE_WRITES_OUTPUTS_SHIFT;
        if (written == 0) {
            continue;
        }
        ++marked;
        SCOPED_TRACE(::testing::Message() << "type 0x" << std::hex << row.type);
        ExpectMarkedOutputsIgnoreWhatTheyHeld(row.type, written);
    }
    EXPECT_GT(marked, 0u);
}

// Marked types whose loops take other ways through the frames than at their defaults.
void SetFloatParam(KzBlock& block, std::uint32_t section, std::uint32_t index, float v) {
    const std::uint32_t bits = KzBitsFromFloat(v);
    block.SetParam(KzMakeParamId(section, index), &bits);
}
void SetBitsParam(KzBlock& block, std::uint32_t section, std::uint32_t index, std::uint32_t v) {
    block.SetParam(KzMakeParamId(section, index), &v);
}
// The four-voice modulated delay's LFOs (section 1: 0x10 waveform, 0x20 frequency, 0x40
// amplitude) and voices (sections 3 to 6: 64 base s, 192 depth s, 320 base glide Hz).
void MultiVoiceLfos(KzBlock& b, const std::uint32_t (&waveforms)[4], float firstFrequency) {
    for (std::uint32_t k = 0; k < 4; ++k) {
        SetBitsParam(b, 1, 0x10 | k, waveforms[k]);
        SetFloatParam(b, 1, 0x20 | k, k == 0 ? firstFrequency : 0.7f + 1.9f * k);
        SetFloatParam(b, 1, 0x40 | k, 0.8f);
    }
}
void MultiVoiceVoices(KzBlock& b, float baseSeconds) {
    for (std::uint32_t v = 0; v < 4; ++v) {
        SetFloatParam(b, 3 + v, 64, baseSeconds + 0.0005f * v);
        SetFloatParam(b, 3 + v, 192, 0.0002f);
        SetFloatParam(b, 3 + v, 320, 10000.0f);  // the base time reached at once
    }
}
constexpr std::uint32_t kFourSines[4] = {KzLfoRunner::kSine, KzLfoRunner::kSine, KzLfoRunner::kSine,
                                         KzLfoRunner::kSine};
constexpr std::uint32_t kMixedLfos[4] = {KzLfoRunner::kSine, KzLfoRunner::kRandomStep,
                                         KzLfoRunner::kTriangle, KzLfoRunner::kRandomWalk};
void MultiVoiceSse2(KzBlock& b) {
    static_cast<KzMultiVoiceModDelayBlock&>(b).AllowWideVectors(false);
}

TEST(BlockTypeTable, MarkedOutputsIgnoreWhatTheyHeldOnEveryPath) {
    struct PathCase {
        const char* name;
        std::uint32_t type;
        void (*configure)(KzBlock&);
    };
    const PathCase cases[] = {
        // Sines stepped inside the frame loop; reads within a chunk of the write (frame by
        // frame) and far back (a chunk's reads and sums ahead of its way through the sections).
        {"0x21a sines in the loop, near reads", 0x21a,
         [](KzBlock& b) {
             MultiVoiceLfos(b, kFourSines, 3.0f);
             MultiVoiceVoices(b, 0.0f);
         }},
        {"0x21a sines in the loop, far reads", 0x21a,
         [](KzBlock& b) {
             MultiVoiceLfos(b, kFourSines, 3.0f);
             MultiVoiceVoices(b, 0.004f);
         }},
        // A sine with a negative frequency, random, triangle and walking LFOs: every LFO runs
        // onto its bus first and the loop reads them back.
        {"0x21a LFOs run first, far reads", 0x21a,
         [](KzBlock& b) {
             MultiVoiceLfos(b, kMixedLfos, -1.0f);
             MultiVoiceVoices(b, 0.004f);
         }},
        {"0x21a LFOs run first, near reads", 0x21a,
         [](KzBlock& b) {
             MultiVoiceLfos(b, kMixedLfos, 2.0f);
             MultiVoiceVoices(b, 0.0f);
         }},
        {"0x21a reads past the line's end", 0x21a, [](KzBlock& b) { MultiVoiceVoices(b, 3.5f); }},
        {"0x21a SSE2 loops, sines in the loop", 0x21a,
         [](KzBlock& b) {
             MultiVoiceSse2(b);
             MultiVoiceLfos(b, kFourSines, 3.0f);
             MultiVoiceVoices(b, 0.004f);
         }},
        {"0x21a SSE2 loops, LFOs run first", 0x21a,
         [](KzBlock& b) {
             MultiVoiceSse2(b);
             MultiVoiceLfos(b, kMixedLfos, -1.0f);
             MultiVoiceVoices(b, 0.0f);
         }},
        {"0x240 SSE2 loops", 0x240,
         [](KzBlock& b) { static_cast<KzStereoModDelayBlock&>(b).AllowWideVectors(false); }},
        // The biquad with feedback (the steps where the anti-denormal value is unseen, then
        // frame by frame) and without (its own loop, which falls back on a non-finite sample).
        {"0x102 low-pass", 0x102,
         [](KzBlock& b) {
             SetBitsParam(b, 0, KzBiquadSection::kParamType, KZ_BIQUAD_LOWPASS2);
             SetFloatParam(b, 0, KzBiquadSection::kParamFrequency, 700.0f);
         }},
        {"0x102 band-pass, gliding", 0x102,
         [](KzBlock& b) {
             SetBitsParam(b, 0, KzBiquadSection::kParamType, KZ_BIQUAD_BANDPASS);
             b.Update();
             SetFloatParam(b, 0, KzBiquadSection::kParamFrequency, 3000.0f);
         }},
        // The envelope control with attack and release apart: a choice per frame.
        {"0x110 attack and release apart", 0x110,
         [](KzBlock& b) {
             SetFloatParam(b, 0, 4, 0.0005f);
             SetFloatParam(b, 0, 5, 0.05f);
         }},
        // The mixer while its gains glide.
        {"0x84 gliding gains", 0x84,
         [](KzBlock& b) {
             SetFloatParam(b, 0, 1, -6.0f);
             SetFloatParam(b, 0, 2, 3.0f);
         }},
        // The oscillator with levels: the full generator in place of the silent path.
        {"0x247 sounding", 0x247,
         [](KzBlock& b) {
             SetFloatParam(b, 0, 3, 0.5f);
             SetFloatParam(b, 0, 6, 0.25f);
         }},
        // The composite modulation reading within its staging lag (frame by frame) with the
        // band-pass on, along its staged line with random and sine LFOs and squaring, and past
        // its line's end (the base time reached at once).
        {"0x10019 near reads, band-pass", 0x10019,
         [](KzBlock& b) {
             SetFloatParam(b, 4, 320, 10000.0f);
             SetFloatParam(b, 4, 64, 0.0f);
             SetFloatParam(b, 4, 192, 0.0f);
             SetBitsParam(b, 6, 5, 1);
         }},
        {"0x10019 staged, random LFOs, squaring", 0x10019,
         [](KzBlock& b) {
             SetBitsParam(b, 1, 0x11, KzLfoRunner::kRandomStep);
             SetFloatParam(b, 1, 0x21, 700.0f);
             SetBitsParam(b, 1, 0x12, KzLfoRunner::kSine);
             SetFloatParam(b, 1, 0x22, 3.0f);
             SetBitsParam(b, 11, 1, KzCompositeModulationBlock::kSquaringDrive);
         }},
        {"0x10019 reads past the line's end", 0x10019,
         [](KzBlock& b) {
             SetFloatParam(b, 4, 320, 10000.0f);
             SetFloatParam(b, 4, 64, 3.5f);
         }},
        // The dual sine with steps that clip and pull the pair back to the circle.
        {"0x234 large steps", 0x234,
         [](KzBlock& b) {
             SetFloatParam(b, 0, 1, 3.0f);
             SetFloatParam(b, 0, 2, -0.2f);
         }},
        // The follower's jumps on transients and a decay that leaves the floor.
        {"0x235 transients", 0x235,
         [](KzBlock& b) {
             SetFloatParam(b, 0, 1, 40.0f);
             SetFloatParam(b, 0, 2, 0.05f);
         }},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t written = MarkedOutputs(c.type);
        ASSERT_NE(written, 0u);
        ExpectMarkedOutputsIgnoreWhatTheyHeld(c.type, written, c.configure);
    }
}

}  // namespace

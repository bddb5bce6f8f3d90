// Two variants of one type, one running pairs (SetPairing(true)) and one in slot order, fed the
// same commands and inputs block by block: after every block every one of the bus set's buffers
// must hold the same bits. Patches are lists of steps (build, enable, parameters, routing, blocks
// to run); the heaviest shapes of types 5 and 9 come ready-made.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <random>
#include <vector>

#include "kernel/blocks/common/random.h"
#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/links/link_set.h"
#include "kernel/engine/tests/support/heaviest_patches.h"
#include "kernel/engine/tests/support/identity_signals.h"
#include "kernel/engine/variants/effect_codes.h"
#include "kernel/engine/variants/two_channel_variant.h"
#include "kernel/engine/variants/variant_t5.h"
#include "kernel/engine/variants/variant_t9.h"

namespace kz_test::pairing {

inline constexpr std::uint32_t kTypePhaserCore = 0x230;
inline constexpr std::uint32_t kTypeLfoBank = 0x245;
inline constexpr std::uint32_t kNoInputs[KZ_BLOCK_BUSES] = {};
inline constexpr std::uint32_t kBuild = KzCommandVariant::kCommandBuild;
inline constexpr std::uint32_t kClear = KzCommandVariant::kCommandClear;
inline constexpr std::uint32_t kEnable = KzCommandVariant::kCommandEnable;
inline constexpr std::uint32_t kRouting = KzTwoChannelVariant::kCommandRouting;

// One variant on its own bus set; `beforeProcessing`: initialised as the engine does it
// (InitBeforeProcessing, pairing on).
template <typename Variant>
struct Run {
    explicit Run(bool pairing, bool beforeProcessing = false) : variant(&buses, &ctx) {
        ctx.rate = 48000.0f;
        ctx.invRate = 1.0f / 48000.0f;
        if (beforeProcessing) {
            variant.InitBeforeProcessing();
        } else {
            variant.Init();
            variant.SetPairing(pairing);
        }
    }
    std::uint32_t Cmd(std::uint32_t sub, std::uint32_t d, std::uint32_t value) {
        const KzEngineMessage m{KzMakeMessageWord(KZ_ENGINE_CLASS_VARIANT, sub, d), 0, value, 0};
        return variant.Command16(&m);
    }
    std::uint32_t Param(std::uint32_t slot, std::uint32_t id, float value) {
        return ParamWord(slot, id, KzBitsFromFloat(value));
    }
    std::uint32_t ParamWord(std::uint32_t slot, std::uint32_t id, std::uint32_t word) {
        const KzEngineMessage m{KzMakeMessageWord(KZ_ENGINE_CLASS_BLOCK_PARAM, slot, id), 0, word,
                                0};
        return variant.HandleMessage16(&m);
    }
    // A value of the slot's link source `source` (a source message).
    std::uint32_t Source(std::uint32_t slot, std::uint32_t source, float value) {
        const KzEngineMessage m{KzMakeMessageWord(KZ_ENGINE_CLASS_SOURCE, slot, source), 0,
                                KzBitsFromFloat(value), 0};
        return variant.HandleMessage16(&m);
    }
    // A phaser core in place on the channel's mono bus, its stage coefficients read from the
    // channel's dry and wet pairs (audio, which the core holds inside its stable range).
    // `second`: the bus its second input reads in place of the dry left one.
    void InstallCore(std::uint32_t slot, bool channelB,
                     std::uint32_t second = KZ_BUS_CHANNEL_DRY_LEFT) {
        const std::uint32_t in[KZ_BLOCK_BUSES] = {KZ_BUS_CHANNEL_SOURCE, second,
                                                  KZ_BUS_CHANNEL_DRY_RIGHT, KZ_BUS_CHANNEL_WET_LEFT,
                                                  KZ_BUS_CHANNEL_WET_RIGHT};
        static constexpr std::uint32_t kOut[KZ_BLOCK_BUSES] = {KZ_BUS_CHANNEL_RESULT};
        Install(slot, kTypePhaserCore, channelB, in, kOut);
    }
    // A block of `type` at `slot`, its buses those of channel A's or B's.
    void Install(std::uint32_t slot, std::uint32_t type, bool channelB, const std::uint32_t* in,
                 const std::uint32_t* out) {
        if (channelB) {
            buses.SelectChannelB();
        } else {
            buses.SelectChannelA();
        }
        KzBlock* block = variant.blockFactory()->CreateBlock(type, in, out, nullptr, nullptr);
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(variant.InstallBlock(block, slot, type, slot), 0u);
    }
    void Process(const float* left, const float* right, std::uint32_t frames) {
        std::memcpy(buses.Bus(KZ_BUS_INPUT_LEFT), left, frames * sizeof(float));
        std::memcpy(buses.Bus(KZ_BUS_INPUT_RIGHT), right, frames * sizeof(float));
        variant.Process(buses.Bus(KZ_BUS_INPUT_LEFT), buses.Bus(KZ_BUS_STAGE0_LEFT),
                        buses.Bus(KZ_BUS_STAGE0_RIGHT), frames);
    }

    KzEngineContext ctx;
    KzEngineBusSet buses;
    Variant variant;
};

// The engine lock's holds on one run's variant: how many, whether one is taken inside another,
// and the pairs (and what `probe` answers, where set) as each is taken and released.
struct PlanLockLog {
    template <typename Variant>
    void Attach(Run<Variant>& r) {
        variant = &r.variant;
        r.ctx.lock = Lock;
        r.ctx.unlock = Unlock;
        r.ctx.userData = this;
    }
    void Clear() {
        locks = 0;
        pairsAtLock = pairsAtUnlock = 0xFFFFFFFFu;
        probeAtLock = probeAtUnlock = -1;
    }
    static void Lock(std::uint32_t /*atDispatch*/, void* user) {
        auto* log = static_cast<PlanLockLog*>(user);
        log->nested |= log->held;
        log->held = true;
        ++log->locks;
        log->pairsAtLock = log->variant->PairedSlotCount();
        log->probeAtLock = log->probe ? log->probe() : -1;
    }
    static void Unlock(void* user) {
        auto* log = static_cast<PlanLockLog*>(user);
        log->held = false;
        log->pairsAtUnlock = log->variant->PairedSlotCount();
        log->probeAtUnlock = log->probe ? log->probe() : -1;
    }
    const KzEngineVariant* variant = nullptr;
    std::function<int()> probe;
    bool held = false;
    bool nested = false;
    std::uint32_t locks = 0;
    std::uint32_t pairsAtLock = 0;
    std::uint32_t pairsAtUnlock = 0;
    int probeAtLock = -1;
    int probeAtUnlock = -1;
};

// One step of a patch's life, applied to both runs alike.
struct Step {
    enum Kind {
        kBuildCode,
        kCore,
        kLfoBank,
        kEnableSlot,
        kDisableSlot,
        kClearSlot,
        kParam,
        kParamWord,
        kRoute,
        kStepLink,
        kLinkPoint,
        kSource,
        kBlocks
    };
    Kind kind;
    std::uint32_t slot = 0;
    // code, channel B (core, LFO bank), parameter id, routing, blocks to run
    std::uint32_t value = 0;
    float param = 0.0f;
    // kParamWord: the parameter's word; kLfoBank: the bus of its LFO 0; kCore: the bus its
    // second input reads (0: the dry left one); kStepLink: the source it listens to;
    // kLinkPoint: the step's word
    std::uint32_t word = 0;
    // kLinkPoint: the step (the link is evaluated again with its last source value)
    std::uint32_t index = 0;
};

struct PatchCase {
    const char* name;
    std::vector<Step> steps;
    bool expectPairs;              // whether the variant with pairing runs some slots as pairs
    std::uint32_t leastPairs = 0;  // pairs it must reach at some step
};

template <typename Variant>
void Apply(Run<Variant>& r, const Step& s) {
    switch (s.kind) {
        case Step::kBuildCode:
            r.Cmd(kBuild, s.slot, s.value);
            r.Cmd(kEnable, s.slot, 1);
            break;
        case Step::kCore:
            r.InstallCore(s.slot, s.value != 0, s.word != 0 ? s.word : KZ_BUS_CHANNEL_DRY_LEFT);
            r.Cmd(kEnable, s.slot, 1);
            break;
        case Step::kLfoBank: {
            const std::uint32_t out[KZ_BLOCK_BUSES] = {s.word};
            r.Install(s.slot, kTypeLfoBank, s.value != 0, kNoInputs, out);
            r.Cmd(kEnable, s.slot, 1);
            break;
        }
        case Step::kEnableSlot:
            r.Cmd(kEnable, s.slot, 1);
            break;
        case Step::kDisableSlot:
            r.Cmd(kEnable, s.slot, 0);
            break;
        case Step::kClearSlot:
            r.Cmd(kClear, s.slot, 0);
            break;
        case Step::kParam:
            r.Param(s.slot, s.value, s.param);
            break;
        case Step::kParamWord:
            r.ParamWord(s.slot, s.value, s.word);
            break;
        case Step::kRoute:
            r.Cmd(kRouting, 0, s.value);
            break;
        case Step::kStepLink: {
            const std::uint32_t sources[3] = {s.word};
            ASSERT_NE(r.variant.linkSet()->CreateLink(s.slot, s.value, KZ_LINK_STEP_TABLE, sources),
                      nullptr);
            break;
        }
        case Step::kLinkPoint:
            r.variant.linkSet()->ShapeLink(s.slot, s.value, s.index, s.word, true);
            break;
        case Step::kSource:
            r.Source(s.slot, s.value, s.param);
            break;
        case Step::kBlocks:
            break;
    }
}

// Runs a case on both variants; after every block every bus buffer must hold the same bits.
template <typename Variant>
void RunPatchCase(const PatchCase& c) {
    SCOPED_TRACE(c.name);
    Run<Variant> paired(true);
    Run<Variant> plain(false);
    // Both runs draw from the one shared generator: each step starts the plain run from the
    // state the paired run started from, so that both draw the same values, and both must leave
    // it alike (as many draws, whatever their order).
    KzRandom& random = KzRandom::Shared();
    const auto lockstep = [&](auto&& step) {
        const std::uint32_t before = random.State();
        step(paired);
        const std::uint32_t after = random.State();
        random.Seed(before);
        step(plain);
        EXPECT_EQ(random.State(), after);
    };
    for (auto* r : {&paired, &plain}) {
        r->Cmd(KzCommandVariant::kCommandRun, 0, 0);
        r->Cmd(kEnable, 0, 1);  // the full graph
    }
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> left(128);
    std::vector<float> right(128);
    static constexpr std::uint32_t kFrames[] = {128, 1, 37, 128, 64, 128};
    std::uint32_t block = 0;
    std::uint32_t mostPairs = 0;
    for (const Step& s : c.steps) {
        lockstep([&](Run<Variant>& r) { Apply(r, s); });
        mostPairs = std::max(mostPairs, paired.variant.PairedSlotCount());
        ASSERT_EQ(plain.variant.PairedSlotCount(), 0u);
        const std::uint32_t blocks = s.kind == Step::kBlocks ? s.value : 1;
        for (std::uint32_t b = 0; b < blocks; ++b, ++block) {
            const std::uint32_t frames = kFrames[block % std::size(kFrames)];
            for (std::uint32_t i = 0; i < frames; ++i) {
                left[i] = noise(rng);
                right[i] = 0.5f * noise(rng);
            }
            if (block == 9) {
                left[3] = std::numeric_limits<float>::quiet_NaN();
                right[5] = std::numeric_limits<float>::infinity();
                right[6] = -std::numeric_limits<float>::infinity();
            }
            lockstep([&](Run<Variant>& r) { r.Process(left.data(), right.data(), frames); });
            for (std::uint32_t i = 0; i < KZ_BUS_BUFFER_COUNT; ++i) {
                ASSERT_TRUE(kz_test::SameBits(paired.buses.Buffer(i), plain.buses.Buffer(i), 128))
                    << "buffer " << i << " after block " << block;
            }
        }
    }
    EXPECT_EQ(mostPairs > 0, c.expectPairs);
    EXPECT_GE(mostPairs, c.leastPairs);
}

inline Step Build(std::uint32_t slot, std::uint32_t code) {
    return {Step::kBuildCode, slot, code};
}
inline Step Core(std::uint32_t slot, bool channelB, std::uint32_t second = 0) {
    return {Step::kCore, slot, channelB ? 1u : 0u, 0.0f, second};
}
// An LFO bank at `slot` whose LFO 0 writes `bus` of channel A's or B's.
inline Step LfoBank(std::uint32_t slot, bool channelB, std::uint32_t bus) {
    return {Step::kLfoBank, slot, channelB ? 1u : 0u, 0.0f, bus};
}
inline Step ParamWordAt(std::uint32_t slot, KzParamId id, std::uint32_t word) {
    return {Step::kParamWord, slot, id, 0.0f, word};
}
// A step-table link (all steps 0) on parameter `id` of the slot's block, over source `source`.
inline Step StepLink(std::uint32_t slot, KzParamId id, std::uint32_t source) {
    return {Step::kStepLink, slot, id, 0.0f, source};
}
// Step `index` of that link set to `word`, the link evaluated again.
inline Step LinkPoint(std::uint32_t slot, KzParamId id, std::uint32_t index, std::uint32_t word) {
    return {Step::kLinkPoint, slot, id, 0.0f, word, index};
}
inline Step SourceAt(std::uint32_t slot, std::uint32_t source, float value) {
    return {Step::kSource, slot, source, value};
}
inline Step Blocks(std::uint32_t n) {
    return {Step::kBlocks, 0, n};
}
inline Step On(std::uint32_t slot) {
    return {Step::kEnableSlot, slot};
}
inline Step Off(std::uint32_t slot) {
    return {Step::kDisableSlot, slot};
}
inline Step ClearAt(std::uint32_t slot) {
    return {Step::kClearSlot, slot};
}
inline Step Feedback(std::uint32_t slot, float db) {
    return {Step::kParam, slot, 3, db};
}
inline Step Route(std::uint32_t value) {
    return {Step::kRoute, 0, value};
}
inline Step ParamAt(std::uint32_t slot, KzParamId id, float value) {
    return {Step::kParam, slot, id, value};
}

// The heaviest patches' shape (kz_test::T5HeaviestPatch, T9HeaviestPatch) as steps, all
// enabled. Preamps at single positions write their second output (bus 4, which the template
// chains use as a working buffer too) before they read it.
inline std::vector<Step> Steps(const kz_test::HeaviestPatch& patch) {
    std::vector<Step> steps;
    for (const auto& [slot, code] : patch.builds) {
        steps.push_back(Build(slot, code));
    }
    for (std::uint32_t d : patch.switchedOn) {
        steps.push_back(On(d));
    }
    return steps;
}
inline std::vector<Step> T5Heaviest(std::uint32_t single, std::uint32_t pair) {
    return Steps(kz_test::T5HeaviestPatch(single, pair));
}

inline std::vector<Step> Then(std::vector<Step> steps, std::initializer_list<Step> more) {
    steps.insert(steps.end(), more);
    return steps;
}

// Template 0x22d's chains at chainA / chainB with the mixes of both hearing all four of their
// inputs (the second writes bus 4, which the first reads after the first LFO bank: LFO 3 of the
// second bank set to a waveform), and channel B's first shaper passing them on, so that what
// each LFO bank leaves on bus 4 and bus 16 reaches the outputs.
inline std::vector<Step> Template22DHeard(std::vector<Step> patch, std::uint32_t chainA,
                                          std::uint32_t chainB) {
    return Then(
        std::move(patch),
        {ParamWordAt(chainA, KzMakeParamId(7, 0x13), 0), ParamAt(chainA, KzMakeParamId(8, 0), 0.0f),
         ParamAt(chainA, KzMakeParamId(8, 3), -2.0f), ParamAt(chainB, KzMakeParamId(8, 0), -1.0f),
         ParamAt(chainB, KzMakeParamId(8, 3), -4.0f), ParamAt(chainB, KzMakeParamId(3, 0), 0.0f),
         ParamAt(chainB, KzMakeParamId(3, 1), -3.0f), ParamAt(chainB, KzMakeParamId(3, 2), -6.0f),
         ParamAt(chainB, KzMakeParamId(3, 3), -9.0f),
         ParamAt(chainB, KzMakeParamId(4, 129), 1.0f)});
}

inline std::vector<Step> T9Heaviest(std::uint32_t single, std::uint32_t pair) {
    return Steps(kz_test::T9HeaviestPatch(single, pair));
}

}  // namespace kz_test::pairing

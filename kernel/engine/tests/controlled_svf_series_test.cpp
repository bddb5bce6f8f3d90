// A chain runs consecutive controlled state-variable filters (two, three, or four as two paired
// chains hand theirs over) in one frame loop, each a few frames behind those it depends on. Against
// the same blocks built one by one and processed in order: every bus and every filter's state must
// hold the same bits after every run, for the bus layouts of the templates that hold such pairs, a
// second filter writing the first one's input and control, outputs on inputs, three and four
// filters in a row (the four as the lanes of one vector: two template chains' pairs, the second
// reading the first's output or on buses apart, a later pair writing an earlier one's inputs), a
// block of another type between them, a filter switched off or disabled in the run, runs of 0 to 5,
// 7, 31 to 33, 65, 127 and 128 frames with the settings changed between runs, and ordinary, silent,
// denormal, over-range and overflowing input. The pair falls back to the filters one after the
// other where a bus is missing, two buses partly overlap or a filter's two outputs share a bus, and
// answers how many filters it ran.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kernel/blocks/filters/controlled_svf_block.h"
#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/engine_ids.h"
#include "kernel/engine/factory/block_chain.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/tests/support/identity_signals.h"
#include "kernel/engine/tests/support/svf_probe.h"

namespace {

using kz_test::IdentitySignal;

constexpr std::uint32_t kScaled = 0x22e;
constexpr std::uint32_t kControlled = 0x22f;
constexpr std::uint32_t kGainType = 0x80;
constexpr std::uint32_t kSourceBus = KZ_BUS_CHANNEL_SOURCE;
constexpr std::uint32_t kWork4 = KZ_BUS_WORK4;
constexpr std::uint32_t kWork5 = KZ_BUS_WORK5;
constexpr std::uint32_t kWork6 = KZ_BUS_WORK6;
constexpr std::uint32_t kWork7 = KZ_BUS_WORK7;
constexpr std::uint32_t kWork16 = KZ_BUS_WORK16;
constexpr std::uint32_t kWork18 = KZ_BUS_WORK18;
constexpr std::uint32_t kWork19 = KZ_BUS_WORK19;

std::uint32_t SvfBits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

bool IsFilter(std::uint32_t type) {
    return type == kScaled || type == kControlled;
}

// One child: audio and control in, band-pass and low-pass out (a gain uses the first of each).
struct SvfLink {
    std::uint32_t type;
    std::uint32_t input;
    std::uint32_t control;
    std::uint32_t band;
    std::uint32_t low;
};

struct SvfSeriesCase {
    const char* name;
    std::vector<SvfLink> links;
    std::int32_t switchedOff = -1;  // child whose on flag is cleared, or -1
    std::int32_t disabled = -1;     // child whose block is disabled, or -1
};

void PrintTo(const SvfSeriesCase& c, std::ostream* os) {
    *os << c.name;
}

KzBlockDescriptor SvfDescriptor(const SvfLink& link) {
    KzBlockDescriptor d{};
    d.type = link.type;
    for (std::uint32_t k = 0; k < KZ_BLOCK_BUSES; ++k) {
        d.inputs[k] = KZ_BUS_ID_COUNT;  // unbound
        d.outputs[k] = KZ_BUS_ID_COUNT;
    }
    d.inputs[0] = link.input;
    d.outputs[0] = link.band;
    if (IsFilter(link.type)) {
        d.inputs[1] = link.control;
        d.outputs[1] = link.low;
    }
    return d;
}

// Input signals: the shared test signals, and noise that jumps to near the float limit partway
// through (a different frame on each bus), so that a filter overflows and leaves its fast path
// in the middle of a run.
// Ring-down: silence, each run starting the filters from a small state, so that the
// anti-denormal addition stops rounding away partway through the run.
enum class Signal { kNoise, kSilence, kDenormals, kOverRange, kOverflow, kRingDown };

float SignalAt(Signal s, std::uint32_t bus, std::uint32_t i) {
    switch (s) {
        case Signal::kNoise:
            return kz_test::IdentitySignalAt(IdentitySignal::kNoise, i, bus);
        case Signal::kSilence:
            return 0.0f;
        case Signal::kDenormals:
            return kz_test::IdentitySignalAt(IdentitySignal::kDenormals, i, bus);
        case Signal::kOverRange:
            return kz_test::IdentitySignalAt(IdentitySignal::kOverRange, i, bus);
        case Signal::kOverflow:
            return i % KZ_BLOCK_FRAMES < 21 + 9 * (bus % 11)
                       ? kz_test::IdentitySignalAt(IdentitySignal::kNoise, i, bus)
                       : 3e38f;
        case Signal::kRingDown:
            return 0.0f;
    }
    return 0.0f;
}

const char* SignalName(Signal s) {
    switch (s) {
        case Signal::kNoise:
            return "noise";
        case Signal::kSilence:
            return "silence";
        case Signal::kDenormals:
            return "denormals";
        case Signal::kOverRange:
            return "over-range";
        case Signal::kOverflow:
            return "overflow";
        case Signal::kRingDown:
            return "ring-down";
    }
    return "?";
}

void SetFloat(KzBlock& block, std::uint32_t id, float v) {
    const std::uint32_t bits = SvfBits(v);
    block.SetParam(id, &bits);
}

// Settings of child `index` for run `run`: each filter its own, moving between runs, with
// control swings that take the tuning below 0 and above its limit.
void ConfigureSvf(KzBlock& block, std::uint32_t type, std::uint32_t index, std::uint32_t run) {
    if (!IsFilter(type)) {
        SetFloat(block, 0, run % 2 == 0 ? -3.0f : 2.0f);
        return;
    }
    const float k = static_cast<float>(index);
    SetFloat(block, 1, run % 2 == 0 ? -6.0f + k : 3.0f - k);             // gain dB
    SetFloat(block, 2, 0.6f + 0.5f * k + (run % 3 == 0 ? 0.0f : 1.7f));  // Q
    SetFloat(block, 3,
             type == kScaled ? 0.03f * (k + 1.0f) * static_cast<float>(run % 3 + 1)
                             : 900.0f * (k + 1.0f) + 400.0f * static_cast<float>(run % 2));
    SetFloat(block, 4, 250.0f * (k + 1.0f) + 150.0f * static_cast<float>(run % 4));  // base Hz
}

// Template 0x21e's two filters twice, the second pair on buses of its own.
const std::vector<SvfLink> kTwo21EPairs = {
    {kScaled, kWork6, kWork7, kWork5, kWork6},
    {kScaled, kWork6, kWork7, kWork6, kWork7},
    {kScaled, KZ_BUS_SPARE14, KZ_BUS_SPARE15, KZ_BUS_SPARE9, KZ_BUS_SPARE14},
    {kScaled, KZ_BUS_SPARE14, KZ_BUS_SPARE15, KZ_BUS_SPARE14, KZ_BUS_SPARE15}};

class ControlledSvfSeries : public testing::TestWithParam<SvfSeriesCase> {
  protected:
    ControlledSvfSeries() {
        host.rate = 48000.0f;
        host.invRate = 1.0f / 48000.0f;
    }

    void Feed(Signal signal, std::uint32_t frame) {
        for (std::uint32_t id = 0; id < KZ_BUS_ID_COUNT; ++id) {
            float* a = chainBuses.Bus(id);
            float* b = singleBuses.Bus(id);
            if (a == nullptr || b == nullptr) {
                continue;
            }
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                a[i] = b[i] = SignalAt(signal, id, frame + i);
            }
        }
    }

    void ExpectSame(const KzBlockChain& chain, const std::vector<std::unique_ptr<KzBlock>>& singles,
                    const std::vector<SvfLink>& links, std::uint32_t run) {
        for (std::uint32_t id = 0; id < KZ_BUS_ID_COUNT; ++id) {
            const float* a = chainBuses.Bus(id);
            const float* b = singleBuses.Bus(id);
            if (a == nullptr) {
                continue;
            }
            ASSERT_EQ(0, std::memcmp(a, b, KZ_BLOCK_FRAMES * sizeof(float)))
                << "run " << run << ", bus " << id;
        }
        for (std::uint32_t k = 0; k < links.size(); ++k) {
            if (!IsFilter(links[k].type)) {
                continue;
            }
            EXPECT_EQ(SvfBits(KzSvfSeriesProbe::Band(*chain.Child(k))),
                      SvfBits(KzSvfSeriesProbe::Band(*singles[k])))
                << "run " << run << ", child " << k;
            EXPECT_EQ(SvfBits(KzSvfSeriesProbe::Low(*chain.Child(k))),
                      SvfBits(KzSvfSeriesProbe::Low(*singles[k])))
                << "run " << run << ", child " << k;
        }
    }

    KzEngineContext host{};
    KzEngineBusSet chainBuses;
    KzEngineBusSet singleBuses;
    KzBlockFactory chainFactory{&chainBuses, &host, KzStandardBlockTypes()};
    KzBlockFactory singleFactory{&singleBuses, &host, KzStandardBlockTypes()};
};

TEST_P(ControlledSvfSeries, MatchesTheBlocksRunOneAfterAnother) {
    const SvfSeriesCase& c = GetParam();
    constexpr std::uint32_t kRuns[] = {128, 0,  1,   2,   3,  4,   5,   7,  31,
                                       32,  33, 127, 128, 65, 128, 128, 128};
    for (Signal signal : {Signal::kNoise, Signal::kSilence, Signal::kDenormals, Signal::kOverRange,
                          Signal::kOverflow, Signal::kRingDown}) {
        SCOPED_TRACE(SignalName(signal));
        std::vector<KzBlockDescriptor> list;
        for (const SvfLink& link : c.links) {
            list.push_back(SvfDescriptor(link));
        }
        KzBlockDescriptor end{};
        end.type = KZ_BLOCK_LIST_END;
        list.push_back(end);
        std::unique_ptr<KzBlockChain> chain(chainFactory.BuildChain(0, list.data(), 0));
        ASSERT_NE(chain, nullptr);
        ASSERT_EQ(chain->ChildCount(), c.links.size());
        std::vector<std::unique_ptr<KzBlock>> singles;
        for (std::uint32_t k = 0; k < c.links.size(); ++k) {
            const KzBlockDescriptor& d = list[k];
            singles.emplace_back(
                singleFactory.CreateBlock(d.type, d.inputs, d.outputs, nullptr, nullptr));
            ASSERT_NE(singles.back(), nullptr);
            singles.back()->SetEnabled(1);
        }
        std::uint32_t frame = 0;
        for (std::uint32_t run = 0; run < std::size(kRuns); ++run) {
            for (std::uint32_t k = 0; k < c.links.size(); ++k) {
                ConfigureSvf(*chain->Child(k), c.links[k].type, k, run);
                ConfigureSvf(*singles[k], c.links[k].type, k, run);
            }
            if (run == 0) {
                chain->Update();
                for (auto& b : singles) {
                    b->Update();
                }
            }
            // Switched off or disabled for part of the runs only.
            const std::uint32_t on = run % 4 == 1 ? 1 : 0;
            if (c.switchedOff >= 0) {
                chain->Child(c.switchedOff)->SetParam(5, &on);
                singles[c.switchedOff]->SetParam(5, &on);
            }
            if (c.disabled >= 0) {
                chain->Child(c.disabled)->SetEnabled(static_cast<std::uint8_t>(on));
                singles[c.disabled]->SetEnabled(static_cast<std::uint8_t>(on));
            }
            if (signal == Signal::kRingDown) {
                for (std::uint32_t k = 0; k < c.links.size(); ++k) {
                    if (IsFilter(c.links[k].type)) {
                        // From 1e-7 up to 1.3e-5: a ring-down that reaches the
                        // addition's scale after a few frames up to a few hundred.
                        const float low = -1e-7f * static_cast<float>(1u << (run + k) % 8);
                        const float band = 0.5f * low;
                        KzSvfSeriesProbe::SetState(*chain->Child(k), band, low);
                        KzSvfSeriesProbe::SetState(*singles[k], band, low);
                    }
                }
            }
            Feed(signal, frame);
            frame += kRuns[run];
            chain->Process(kRuns[run]);
            for (auto& b : singles) {
                b->Process(kRuns[run]);
            }
            ExpectSame(*chain, singles, c.links, run);
            if (signal == Signal::kOverflow) {
                // Back from infinities and NaNs for the next run.
                chain->Reset();
                for (auto& b : singles) {
                    b->Reset();
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chains, ControlledSvfSeries,
    testing::Values(
        // As in template 0x21e: the second filters the first one's low-pass on its own bus and
        // writes its low-pass over the control both read.
        SvfSeriesCase{
            "SecondReadsFirstsOutput",
            {{kScaled, kWork6, kWork7, kWork5, kWork6}, {kScaled, kWork6, kWork7, kWork6, kWork7}}},
        // As in template 0x22d: one source, two controls, both low-passes on one bus; the
        // second writes the first one's control bus.
        SvfSeriesCase{
            "SameSourceSameLowBus",
            {{kControlled, kSourceBus, KZ_BUS_A_WET_RIGHT, KZ_BUS_CHANNEL_WET_LEFT, kWork7},
             {kControlled, kSourceBus, kWork5, KZ_BUS_A_WET_RIGHT, kWork7}}},
        SvfSeriesCase{"SecondWritesFirstsInputs",
                      {{kScaled, kWork4, kWork5, kWork6, kWork7},
                       {kControlled, kWork6, kWork7, kWork4, kWork5}}},
        SvfSeriesCase{"OutputsOnInputs",
                      {{kControlled, kWork4, kWork5, kWork4, kWork5},
                       {kScaled, kWork4, kWork5, kWork5, kWork4}}},
        SvfSeriesCase{"ThreeInARow",
                      {{kScaled, kSourceBus, kWork7, kWork4, kWork5},
                       {kScaled, kWork5, kWork7, kWork5, kWork6},
                       {kControlled, kWork6, kWork7, kWork6, kWork7}}},
        SvfSeriesCase{"GainBetween",
                      {{kScaled, kSourceBus, kWork7, kWork4, kWork5},
                       {kGainType, kWork5, 0, kWork5, 0},
                       {kScaled, kWork5, kWork7, kWork6, kWork7}}},
        SvfSeriesCase{
            "FirstSwitchedOff",
            {{kScaled, kWork6, kWork7, kWork5, kWork6}, {kScaled, kWork6, kWork7, kWork6, kWork7}},
            0},
        SvfSeriesCase{
            "SecondSwitchedOff",
            {{kScaled, kWork6, kWork7, kWork5, kWork6}, {kScaled, kWork6, kWork7, kWork6, kWork7}},
            1},
        // Four in one loop, each a group behind the one before (each reads the one before).
        SvfSeriesCase{"FourInARow",
                      {{kScaled, kSourceBus, kWork7, kWork4, kWork5},
                       {kScaled, kWork5, kWork7, kWork5, kWork6},
                       {kControlled, kWork6, kWork7, kWork6, kWork16},
                       {kControlled, kWork16, kWork7, kWork16, kWork18}}},
        // Two template chains' pairs as one pair of chains hands them over: template 0x22d's
        // filters of channel A, then channel B's on buses of its own, the first of which reads
        // channel A's wet right as its control, which A's second filter writes.
        SvfSeriesCase{
            "Two22DPairsBReadsA",
            {{kControlled, kSourceBus, KZ_BUS_A_WET_RIGHT, KZ_BUS_A_WET_LEFT, kWork7},
             {kControlled, kSourceBus, kWork5, KZ_BUS_A_WET_RIGHT, kWork7},
             {kControlled, KZ_BUS_STAGE1_LEFT, KZ_BUS_A_WET_RIGHT, KZ_BUS_B_WET_LEFT, kWork18},
             {kControlled, KZ_BUS_STAGE1_LEFT, kWork19, KZ_BUS_B_WET_RIGHT, kWork18}}},
        // Template 0x21e's two filters twice, the second pair on buses of its own: each lane
        // lags only the one it reads.
        SvfSeriesCase{"Two21EPairsApart", kTwo21EPairs},
        // The last two write what the first two read: beside them, never ahead.
        SvfSeriesCase{"LaterWritesEarliersInputs",
                      {{kScaled, kWork4, kWork5, KZ_BUS_SPARE9, kWork6},
                       {kControlled, kWork4, kWork7, KZ_BUS_SPARE14, kWork16},
                       {kScaled, KZ_BUS_SPARE15, kWork18, kWork4, kWork19},
                       {kControlled, KZ_BUS_SPARE15, kWork18, kWork5, kWork7}}},
        SvfSeriesCase{"Two21EPairsThirdSwitchedOff", kTwo21EPairs, 2},
        SvfSeriesCase{"MiddleDisabled",
                      {{kScaled, kSourceBus, kWork7, kWork4, kWork5},
                       {kScaled, kWork5, kWork7, kWork5, kWork6},
                       {kControlled, kWork6, kWork7, kWork6, kWork7}},
                      -1,
                      1}),
    [](const testing::TestParamInfo<SvfSeriesCase>& info) { return std::string(info.param.name); });

// Bus layouts bound by hand, out of a chain's reach: offsets into one memory (-1: unbound).
struct PairCase {
    const char* name;
    std::int32_t first[4];   // input, control, band, low
    std::int32_t second[4];  // the same for the second filter
    std::uint32_t ran;       // filters the pair's runner runs
};

void PrintTo(const PairCase& c, std::ostream* os) {
    *os << c.name;
}

class ControlledSvfPair : public testing::TestWithParam<PairCase> {
  protected:
    static constexpr std::uint32_t kMemory = 8 * 256;

    ControlledSvfPair() {
        host.rate = 48000.0f;
        host.invRate = 1.0f / 48000.0f;
    }

    // A filter of the given type on the given offsets into memory.
    std::unique_ptr<KzBlock> Build(std::uint32_t type, const std::int32_t* offsets,
                                   std::vector<float>& memory) {
        std::unique_ptr<KzBlock> b(factory.CreateBlock(
            type, SvfDescriptor({type, kWork4, kWork5, kWork6, kWork7}).inputs,
            SvfDescriptor({type, kWork4, kWork5, kWork6, kWork7}).outputs, nullptr, nullptr));
        b->SetEnabled(1);
        float* const p[4] = {
            offsets[0] < 0 ? nullptr : memory.data() + offsets[0],
            offsets[1] < 0 ? nullptr : memory.data() + offsets[1],
            offsets[2] < 0 ? nullptr : memory.data() + offsets[2],
            offsets[3] < 0 ? nullptr : memory.data() + offsets[3],
        };
        b->in[0] = p[0];
        b->in[1] = p[1];
        b->out[0] = p[2];
        b->out[1] = p[3];
        return b;
    }

    KzEngineContext host{};
    KzEngineBusSet buses;
    KzBlockFactory factory{&buses, &host, KzStandardBlockTypes()};
};

TEST_P(ControlledSvfPair, FallsBackWhereTheBusesDoNotAllowIt) {
    const PairCase& c = GetParam();
    std::vector<float> pairMemory(kMemory);
    std::vector<float> singleMemory(kMemory);
    std::unique_ptr<KzBlock> pair[] = {Build(kScaled, c.first, pairMemory),
                                       Build(kControlled, c.second, pairMemory)};
    std::unique_ptr<KzBlock> single[] = {Build(kScaled, c.first, singleMemory),
                                         Build(kControlled, c.second, singleMemory)};
    std::uint32_t frame = 0;
    for (std::uint32_t frames : {128u, 5u, 33u, 128u}) {
        for (std::uint32_t k = 0; k < 2; ++k) {
            ConfigureSvf(*pair[k], k == 0 ? kScaled : kControlled, k, frame);
            ConfigureSvf(*single[k], k == 0 ? kScaled : kControlled, k, frame);
        }
        for (std::uint32_t i = 0; i < kMemory; ++i) {
            pairMemory[i] = singleMemory[i] = SignalAt(Signal::kNoise, i / 256, frame + i);
        }
        frame += frames;
        KzBlock* const blocks[] = {pair[0].get(), pair[1].get()};
        const std::uint32_t ran = KzControlledSvfBlock::ProcessSeries(blocks, 2, frames);
        EXPECT_EQ(ran, c.ran) << frames << " frames";
        if (ran == 1) {
            EXPECT_EQ(KzControlledSvfBlock::ProcessSeries(blocks + 1, 1, frames), 1u);
        }
        single[0]->Process(frames);
        single[1]->Process(frames);
        ASSERT_EQ(0, std::memcmp(pairMemory.data(), singleMemory.data(), kMemory * sizeof(float)))
            << frames << " frames";
        for (std::uint32_t k = 0; k < 2; ++k) {
            EXPECT_EQ(SvfBits(KzSvfSeriesProbe::Band(*pair[k])),
                      SvfBits(KzSvfSeriesProbe::Band(*single[k])));
            EXPECT_EQ(SvfBits(KzSvfSeriesProbe::Low(*pair[k])),
                      SvfBits(KzSvfSeriesProbe::Low(*single[k])));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ControlledSvfPair,
    testing::Values(
        // Apart, and buses that end just where another begins: together.
        PairCase{"Apart", {0, 256, 512, 768}, {1024, 1280, 1536, 1792}, 2},
        PairCase{"Touching", {0, 128, 256, 384}, {512, 640, 768, 896}, 2},
        // The second reads the first one's low-pass one frame late, or writes one frame into
        // the first one's input: one after the other.
        PairCase{"ReadsShifted", {0, 256, 512, 768}, {769, 1280, 1536, 1792}, 1},
        PairCase{"WritesIntoInput", {0, 256, 512, 768}, {1024, 1280, 1, 1792}, 1},
        // Outputs of the two overlapping.
        PairCase{"OutputsOverlap", {0, 256, 512, 768}, {1024, 1280, 1536, 767}, 1},
        // A filter's two outputs on one bus, or overlapping.
        PairCase{"OutputsOnOneBus", {0, 256, 512, 512}, {1024, 1280, 1536, 1792}, 1},
        PairCase{"OwnOutputsOverlap", {0, 256, 512, 768}, {1024, 1280, 1536, 1537}, 1},
        // A control or a low-pass output missing.
        PairCase{"FirstWithoutControl", {0, -1, 512, 768}, {1024, 1280, 1536, 1792}, 1},
        PairCase{"SecondWithoutLowPass", {0, 256, 512, 768}, {1024, 1280, 1536, -1}, 1}),
    [](const testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

}  // namespace

// A chain runs consecutive biquad blocks that filter one bus in place as one cascade with its
// sections in step. Against the same blocks built one by one and processed in order: every bus
// must hold the same bits after every run, for series of two to six blocks, series that a block
// on another bus or of another type interrupts, two series side by side, runs of 128, 7, 0, 1
// and 65 frames, settings that glide between runs, and ordinary, denormal and out-of-range input.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kernel/blocks/filters/biquad_section.h"
#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/engine_ids.h"
#include "kernel/engine/factory/block_chain.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace {

using kz_test::IdentitySignal;

constexpr std::uint32_t kBiquad = 0x102;
constexpr std::uint32_t kGain = 0x80;
constexpr std::uint32_t kSource = KZ_BUS_CHANNEL_SOURCE;
constexpr std::uint32_t kW4 = KZ_BUS_WORK4;
constexpr std::uint32_t kW5 = KZ_BUS_WORK5;

struct Link {
    std::uint32_t type;
    std::uint32_t input;
    std::uint32_t output;
};

struct SeriesCase {
    const char* name;
    std::vector<Link> links;
};

void PrintTo(const SeriesCase& c, std::ostream* os) {
    *os << c.name;
}

KzBlockDescriptor Descriptor(const Link& link) {
    KzBlockDescriptor d{};
    d.type = link.type;
    for (std::uint32_t k = 0; k < KZ_BLOCK_BUSES; ++k) {
        d.inputs[k] = KZ_BUS_ID_COUNT;  // unbound
        d.outputs[k] = KZ_BUS_ID_COUNT;
    }
    d.inputs[0] = link.input;
    d.outputs[0] = link.output;
    return d;
}

std::uint32_t Bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Settings of block `index` for run `run`: a different design per block, frequencies and gains
// that move between runs (the sections glide towards them block by block).
void Configure(KzBlock& block, std::uint32_t type, std::uint32_t index, std::uint32_t run) {
    if (type != kBiquad) {
        const std::uint32_t gain = Bits(run % 2 == 0 ? -3.0f : 2.0f);
        block.SetParam(0, &gain);
        return;
    }
    const std::uint32_t designs[] = {KZ_BIQUAD_LOWPASS2,  KZ_BIQUAD_PEAK_CONSTANT_Q,
                                     KZ_BIQUAD_HIGHPASS1, KZ_BIQUAD_LOW_SHELF1,
                                     KZ_BIQUAD_BANDPASS,  KZ_BIQUAD_HIGHPASS2};
    if (run == 0) {
        block.SetParam(KzBiquadSection::kParamType, &designs[index % std::size(designs)]);
    }
    const float f = (run % 2 == 0 ? 300.0f : 2500.0f) * static_cast<float>(index + 1);
    const std::uint32_t frequency = Bits(f);
    const std::uint32_t gain = Bits(run % 3 == 0 ? 9.0f : -6.0f);
    const std::uint32_t q = Bits(0.5f + 0.4f * static_cast<float>(index));
    block.SetParam(KzBiquadSection::kParamFrequency, &frequency);
    block.SetParam(KzBiquadSection::kParamGain, &gain);
    block.SetParam(KzBiquadSection::kParamQ, &q);
}

class BlockChainSeries : public testing::TestWithParam<SeriesCase> {
  protected:
    BlockChainSeries() {
        host.rate = 48000.0f;
        host.invRate = 1.0f / 48000.0f;
    }

    void Feed(IdentitySignal signal, std::uint32_t frame) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            chainBuses.Bus(kSource)[i] = singleBuses.Bus(kSource)[i] =
                kz_test::IdentitySignalAt(signal, frame + i);
        }
    }

    void ExpectSameBuses(std::uint32_t run) {
        for (std::uint32_t id = 0; id < KZ_BUS_ID_COUNT; ++id) {
            const float* a = chainBuses.Bus(id);
            const float* b = singleBuses.Bus(id);
            if (a == nullptr) {
                continue;
            }
            ASSERT_EQ(0, std::memcmp(a, b, KZ_BLOCK_FRAMES * sizeof(float)))
                << "run " << run << ", bus " << id;
        }
    }

    KzEngineContext host{};
    KzEngineBusSet chainBuses;
    KzEngineBusSet singleBuses;
    KzBlockFactory chainFactory{&chainBuses, &host, KzStandardBlockTypes()};
    KzBlockFactory singleFactory{&singleBuses, &host, KzStandardBlockTypes()};
};

TEST_P(BlockChainSeries, MatchesTheBlocksRunOneAfterAnother) {
    const SeriesCase& c = GetParam();
    constexpr std::uint32_t kRuns[] = {128, 7, 0, 1, 128, 65, 128, 128};
    for (IdentitySignal signal :
         {IdentitySignal::kNoise, IdentitySignal::kDenormals, IdentitySignal::kOverRange}) {
        SCOPED_TRACE(kz_test::IdentitySignalName(signal));
        std::vector<KzBlockDescriptor> list;
        for (const Link& link : c.links) {
            list.push_back(Descriptor(link));
        }
        KzBlockDescriptor end{};
        end.type = KZ_BLOCK_LIST_END;
        list.push_back(end);
        std::unique_ptr<KzBlockChain> chain(chainFactory.BuildChain(0, list.data(), 0));
        ASSERT_NE(chain, nullptr);
        ASSERT_EQ(chain->ChildCount(), c.links.size());
        std::vector<std::unique_ptr<KzBlock>> singles;
        for (const KzBlockDescriptor& d : list) {
            if (d.type == KZ_BLOCK_LIST_END) {
                break;
            }
            singles.emplace_back(
                singleFactory.CreateBlock(d.type, d.inputs, d.outputs, nullptr, nullptr));
            ASSERT_NE(singles.back(), nullptr);
            singles.back()->SetEnabled(1);
        }
        std::uint32_t frame = 0;
        for (std::uint32_t run = 0; run < std::size(kRuns); ++run) {
            for (std::uint32_t k = 0; k < c.links.size(); ++k) {
                Configure(*chain->Child(k), c.links[k].type, k, run);
                Configure(*singles[k], c.links[k].type, k, run);
            }
            if (run == 0) {
                chain->Update();
                for (auto& b : singles) {
                    b->Update();
                }
            }
            Feed(signal, frame);
            frame += kRuns[run];
            chain->Process(kRuns[run]);
            for (auto& b : singles) {
                b->Process(kRuns[run]);
            }
            ExpectSameBuses(run);
        }
    }
}

std::vector<Link> InPlace(std::uint32_t count, std::uint32_t bus) {
    std::vector<Link> links{{kBiquad, kSource, bus}};
    for (std::uint32_t k = 1; k < count; ++k) {
        links.push_back({kBiquad, bus, bus});
    }
    return links;
}

std::vector<Link> Joined(std::vector<Link> a, const std::vector<Link>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Chains, BlockChainSeries,
    testing::Values(SeriesCase{"Two", InPlace(2, kW4)}, SeriesCase{"Four", InPlace(4, kW4)},
                    SeriesCase{"Six", InPlace(6, kW4)},
                    // The first block filters its own bus in place too.
                    SeriesCase{"FromItsOwnBus",
                               {{kBiquad, kW4, kW4}, {kBiquad, kW4, kW4}, {kBiquad, kW4, kW4}}},
                    // Two series of four on separate buses, as a template's two branches.
                    SeriesCase{"TwoBranches", Joined(InPlace(4, kW4), InPlace(4, kW5))},
                    // A block writing another bus ends the series: work 4 must keep the first
                    // output, which the last block reads.
                    SeriesCase{"OutputOnAnotherBus",
                               {{kBiquad, kSource, kW4},
                                {kBiquad, kW4, kW5},
                                {kBiquad, kW5, kW5},
                                {kBiquad, kW4, kW4}}},
                    // A block reading another bus ends it too.
                    SeriesCase{
                        "InputFromAnotherBus",
                        {{kBiquad, kSource, kW4}, {kBiquad, kSource, kW4}, {kBiquad, kW4, kW4}}},
                    // A block of another type between biquads.
                    SeriesCase{"GainBetween",
                               {{kBiquad, kSource, kW4},
                                {kBiquad, kW4, kW4},
                                {kGain, kW4, kW4},
                                {kBiquad, kW4, kW4},
                                {kBiquad, kW4, kW4}}}),
    [](const testing::TestParamInfo<SeriesCase>& info) { return std::string(info.param.name); });

}  // namespace

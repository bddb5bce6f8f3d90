// A controlled state-variable filter at rest (every frame of a run steps from the same state on
// the same tuning and the same first difference, and the step gives that state back) writes its
// outputs and keeps its state without stepping. Against the frame loop before that, kept as the
// reference (KzSvfSeriesProbe::StepByFrames): every sample of the memory the filters use and every
// filter's state must hold the same bits after every run, through the series runner (template
// 0x21e's two filters twice, the four in one loop where none rests) and each filter's Process, on
// bus layouts where outputs lie on inputs, share a bus, are unbound or partly overlap an input.
// Inputs: silence and a hum far below the state's scale (the filters settle there), broken by a
// click or a control step on the first, a middle or the last frame, signed zeros, a settings
// change, noise and NaN; runs of 1 to 128 frames.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kernel/blocks/filters/controlled_svf_block.h"
#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/tests/support/identity_signals.h"
#include "kernel/engine/tests/support/svf_probe.h"

namespace svf_rest_identity {

constexpr std::uint32_t kScaled = 0x22e;
constexpr std::uint32_t kControlled = 0x22f;
constexpr std::uint32_t kBusFrames = 256;
constexpr std::uint32_t kBuses = 8;

// A filter's buses as offsets into one memory (-1: unbound): input, control, band, low.
struct Filter {
    std::uint32_t type;
    std::int32_t buses[4];
};

struct Layout {
    const char* name;
    std::vector<Filter> filters;
    // A filter whose writes reach its own later inputs never settles by itself: every eighth run
    // it takes the state of a twin on buses apart (its inputs alike), where the twin rests.
    bool adoptsTwinsState = false;
};

void PrintTo(const Layout& c, std::ostream* os) {
    *os << c.name;
}

constexpr std::int32_t Bus(std::int32_t k) {
    return k * static_cast<std::int32_t>(kBusFrames);
}

// What the inputs carry in a run. A click or a control step falls on one frame of the run.
enum class Input { kSilence, kHum, kClick, kControlStep, kSignedZeros, kNoise, kNaN };

struct Stretch {
    Input input;
    std::uint32_t frames;
    std::uint32_t at = 0;  // the click's or the step's frame
};

float AudioAt(const Stretch& run, std::uint32_t bus, std::uint32_t i, std::uint32_t frame) {
    switch (run.input) {
        case Input::kSilence:
            return 0.0f;
        case Input::kHum:
        case Input::kControlStep:
            return 3e-30f * (1.0f + static_cast<float>((frame * 7919u + bus) % 97u) / 97.0f);
        case Input::kClick:
            return i == run.at ? 1e-4f : 3e-30f;
        case Input::kSignedZeros:
            return frame % 3 == 0 ? -0.0f : 0.0f;
        case Input::kNoise:
            return kz_test::IdentitySignalAt(kz_test::IdentitySignal::kNoise, frame, bus);
        case Input::kNaN:
            return std::numeric_limits<float>::quiet_NaN();
    }
    return 0.0f;
}

float ControlAt(const Stretch& run, std::uint32_t i) {
    return run.input == Input::kControlStep && i == run.at ? 0.0009f : 0.00045f;
}

// Enough runs of the same input for the filters to settle on a state the step gives back.
void Settle(std::vector<Stretch>& runs, Input input) {
    for (std::uint32_t k = 0; k < 60; ++k) {
        runs.push_back({input, 128});
    }
}

std::vector<Stretch> Schedule() {
    std::vector<Stretch> runs;
    for (Input rest : {Input::kSilence, Input::kHum}) {
        Settle(runs, rest);
        for (std::uint32_t frames : {1u, 2u, 3u, 4u, 5u, 7u, 31u, 32u, 33u, 127u, 128u}) {
            runs.push_back({rest, frames});
        }
        for (Input breaking : {Input::kClick, Input::kControlStep}) {
            for (std::uint32_t at : {0u, 1u, 64u, 126u, 127u}) {
                runs.push_back({breaking, 128, at});
                Settle(runs, rest);
            }
            // Frames after the last group of four: the last, the first, one between.
            for (const Stretch& tail : {Stretch{breaking, 5, 4}, Stretch{breaking, 6, 4},
                                        Stretch{breaking, 7, 5}, Stretch{breaking, 3, 1}}) {
                runs.push_back(tail);
                Settle(runs, rest);
            }
        }
    }
    runs.push_back({Input::kSignedZeros, 128});
    Settle(runs, Input::kSignedZeros);
    for (std::uint32_t k = 0; k < 4; ++k) {
        runs.push_back({Input::kNoise, 128});
    }
    Settle(runs, Input::kNaN);
    return runs;
}

class SvfRestIdentity : public testing::TestWithParam<Layout> {
  protected:
    SvfRestIdentity() {
        host.rate = 48000.0f;
        host.invRate = 1.0f / 48000.0f;
    }

    std::unique_ptr<KzBlock> Build(const Filter& f, std::vector<float>& memory) {
        const std::uint32_t inputs[KZ_BLOCK_BUSES] = {0, 0};
        const std::uint32_t outputs[KZ_BLOCK_BUSES] = {0, 0};
        std::unique_ptr<KzBlock> b(factory.CreateBlock(f.type, inputs, outputs, nullptr, nullptr));
        b->SetEnabled(1);
        b->Update();
        b->in[0] = f.buses[0] < 0 ? nullptr : memory.data() + f.buses[0];
        b->in[1] = f.buses[1] < 0 ? nullptr : memory.data() + f.buses[1];
        b->out[0] = f.buses[2] < 0 ? nullptr : memory.data() + f.buses[2];
        b->out[1] = f.buses[3] < 0 ? nullptr : memory.data() + f.buses[3];
        return b;
    }

    KzEngineContext host{};
    KzEngineBusSet buses;
    KzBlockFactory factory{&buses, &host, KzStandardBlockTypes()};
};

// A filter's band and low words side by side.
std::uint64_t StateWords(const KzBlock& f) {
    return std::uint64_t{std::bit_cast<std::uint32_t>(KzSvfSeriesProbe::Band(f))} << 32 |
           std::bit_cast<std::uint32_t>(KzSvfSeriesProbe::Low(f));
}

// The series runner over the whole run as a chain hands it over, or each filter's Process.
void RunNew(std::vector<std::unique_ptr<KzBlock>>& filters, bool series, std::uint32_t frames) {
    if (!series) {
        for (auto& f : filters) {
            f->Process(frames);
        }
        return;
    }
    KzBlock* run[8];
    const auto n = static_cast<std::uint32_t>(filters.size());
    for (std::uint32_t k = 0; k < n; ++k) {
        run[k] = filters[k].get();
    }
    for (std::uint32_t k = 0; k < n;) {
        const std::uint32_t ran = KzControlledSvfBlock::ProcessSeries(run + k, n - k, frames);
        ASSERT_GE(ran, 1u);
        k += ran;
    }
}

TEST_P(SvfRestIdentity, MatchesTheLoopThatSteppedEveryFrame) {
    const Layout& layout = GetParam();
    const std::vector<Stretch> runs = Schedule();
    for (bool series : {true, false}) {
        SCOPED_TRACE(series ? "series runner" : "Process");
        std::vector<float> newMemory(kBuses * kBusFrames);
        std::vector<float> refMemory(kBuses * kBusFrames);
        std::vector<std::unique_ptr<KzBlock>> fresh;
        std::vector<std::unique_ptr<KzBlock>> reference;
        for (const Filter& f : layout.filters) {
            fresh.push_back(Build(f, newMemory));
            reference.push_back(Build(f, refMemory));
        }
        std::vector<float> twinMemory(kBuses * kBusFrames);
        const Filter& first = layout.filters[0];
        std::unique_ptr<KzBlock> twin =
            Build({first.type, {first.buses[0], first.buses[1], Bus(4), Bus(5)}}, twinMemory);
        std::uint32_t frame = 0;
        std::uint32_t rested = 0;
        for (std::uint32_t r = 0; r < runs.size(); ++r) {
            const Stretch& run = runs[r];
            // A settings change (Q) in the middle of the hum: the state must settle again.
            if (r == runs.size() / 3) {
                const float q = 3.0f;
                std::uint32_t bits;
                std::memcpy(&bits, &q, sizeof bits);
                for (std::uint32_t k = 0; k < fresh.size(); ++k) {
                    fresh[k]->SetParam(2, &bits);
                    reference[k]->SetParam(2, &bits);
                }
                twin->SetParam(2, &bits);
            }
            if (layout.adoptsTwinsState && r % 8 == 0) {
                const float band = KzSvfSeriesProbe::Band(*twin);
                const float low = KzSvfSeriesProbe::Low(*twin);
                KzSvfSeriesProbe::SetState(*fresh[0], band, low);
                KzSvfSeriesProbe::SetState(*reference[0], band, low);
            }
            // Inputs on buses 0, 1, 6 (audio) and 2, 7 (control); the others hold what the
            // filters last wrote.
            for (std::uint32_t i = 0; i < kBusFrames; ++i) {
                for (std::uint32_t bus : {0u, 1u, 6u}) {
                    newMemory[Bus(bus) + i] = refMemory[Bus(bus) + i] = twinMemory[Bus(bus) + i] =
                        AudioAt(run, bus, i, frame + i);
                }
                for (std::uint32_t bus : {2u, 7u}) {
                    newMemory[Bus(bus) + i] = refMemory[Bus(bus) + i] = twinMemory[Bus(bus) + i] =
                        ControlAt(run, i);
                }
            }
            std::vector<std::uint64_t> before;
            for (auto& f : reference) {
                before.push_back(StateWords(*f));
            }
            KzSvfSeriesProbe::StepByFrames(*twin, run.frames);
            RunNew(fresh, series, run.frames);
            for (auto& f : reference) {
                KzSvfSeriesProbe::StepByFrames(*f, run.frames);
            }
            frame += run.frames;
            ASSERT_TRUE(kz_test::SameBits(newMemory.data(), refMemory.data(), newMemory.size()))
                << "run " << r << " (" << run.frames << " frames)";
            for (std::uint32_t k = 0; k < fresh.size(); ++k) {
                ASSERT_TRUE(kz_test::SameBits(KzSvfSeriesProbe::Band(*fresh[k]),
                                              KzSvfSeriesProbe::Band(*reference[k])))
                    << "run " << r << ", filter " << k;
                ASSERT_TRUE(kz_test::SameBits(KzSvfSeriesProbe::Low(*fresh[k]),
                                              KzSvfSeriesProbe::Low(*reference[k])))
                    << "run " << r << ", filter " << k;
                rested += run.frames > 1 && run.input != Input::kNaN &&
                          StateWords(*reference[k]) == before[k];
            }
        }
        // The inputs bring the filters to rest: the comparisons cover the skipped steps.
        EXPECT_GT(rested, 100u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SvfRestIdentity,
    testing::Values(
        // Template 0x21e's two filters, twice (two chains' pair): the first filters on its
        // input's bus (low-pass written over it), the second writes over both its inputs.
        Layout{"Two21EChains",
               {{kScaled, {Bus(6), Bus(7), Bus(5), Bus(6)}},
                {kScaled, {Bus(6), Bus(7), Bus(6), Bus(7)}},
                {kScaled, {Bus(1), Bus(2), Bus(3), Bus(1)}},
                {kScaled, {Bus(1), Bus(2), Bus(1), Bus(2)}}}},
        Layout{"OutputsShareABus", {{kControlled, {Bus(0), Bus(2), Bus(3), Bus(3)}}}},
        Layout{"LowUnbound", {{kScaled, {Bus(0), Bus(7), Bus(4), -1}}}},
        Layout{"OutputsOnInputsSwapped", {{kControlled, {Bus(0), Bus(2), Bus(2), Bus(0)}}}},
        // The low-pass eight frames into the input: written before it is read.
        Layout{"LowPartlyOverInput", {{kScaled, {Bus(1), Bus(2), Bus(3), Bus(1) + 8}}}, true},
        Layout{"BandPartlyOverControl", {{kScaled, {Bus(0), Bus(2), Bus(2) + 12, Bus(3)}}}, true}),
    [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

}  // namespace svf_rest_identity

// Two preamps run as one pair (ProcessPair) against two more run one after the other with their
// own Process, on the same inputs: after every run each output compared whole and the state each
// leaves behind compared bit for bit. The two preamps of a pair have different settings, and one
// of them changes between runs while the other holds; runs of 0 to 128 frames, every count on
// both sides of the chunk and lag boundaries; input with NaN, infinities and denormals. Cases
// where the pair loop cannot run (a factor other than 6 on one preamp, the SSE2 loops) must fall
// back to each preamp's own loop; two preamps that share output 1 (their dry path) must give
// what the first and then the second give; and preamps whose buses meet otherwise must not pair.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/preamp/preamp_block.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/preamp_reference_loop.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace preamp_pair {

using kz_test::SameBits;
using kz_test::SetBits;
using kz_test::SetFloat;
using kz_test::SetPreampSection;
constexpr auto Id = kz_test::PreampId;

// Every count from 0 to 128 (each chunk, lag and section-delay boundary from both sides), with
// full blocks between them so that the gains and drives both glide and settle.
const std::vector<std::uint32_t> kRuns = [] {
    std::vector<std::uint32_t> runs = {128, 128, 7, 0, 1};
    for (std::uint32_t n = 0; n <= KZ_BLOCK_FRAMES; ++n) {
        runs.push_back(n);
        if (n % 16 == 0) {
            runs.push_back(KZ_BLOCK_FRAMES);
        }
    }
    runs.insert(runs.end(), {128, 33, 128, 95, 96, 97, 128});
    return runs;
}();

// Channel A's preamp: a stateful curve, equalisers that glide at run 20 and again at run 90.
void SettingsA(KzBlock& b, std::uint32_t run) {
    if (run == 0) {
        SetBits(b, Id(5, 1), 4);         // the level-following curve
        SetFloat(b, Id(5, 7), 3000.0f);  // a fast level follower
        SetFloat(b, Id(5, 4), 200.0f);   // a bias low-pass that moves
        SetFloat(b, Id(5, 3), 2.0f);
        SetFloat(b, Id(5, 2), 18.0f);
        SetPreampSection(b, 1, KZ_BIQUAD_HIGHPASS2, 90.0f, 0.0f, 0.7f);
        SetPreampSection(b, 2, KZ_BIQUAD_PEAK_CONSTANT_Q, 800.0f, 6.0f, 1.2f);
        SetPreampSection(b, 4, KZ_BIQUAD_LOWPASS2, 7000.0f, 0.0f, 0.9f);
        SetPreampSection(b, 7, KZ_BIQUAD_PEAK_BOOST, 2000.0f, 3.0f, 2.0f);
        SetPreampSection(b, 9, KZ_BIQUAD_BANDPASS, 1000.0f, 0.0f, 0.5f);
    } else if (run == 20) {
        SetFloat(b, Id(1, 2), 200.0f);
        SetFloat(b, Id(2, 3), -9.0f);
        SetFloat(b, Id(6, 1), 0.0f);
        SetFloat(b, Id(6, 2), -30.0f);
        SetFloat(b, Id(12, 1), 6.0f);
        SetFloat(b, Id(5, 2), 30.0f);
    } else if (run == 90) {
        SetFloat(b, Id(9, 2), 3000.0f);
        SetFloat(b, Id(12, 1), -10.0f);
    }
}

// Channel B's preamp: another curve and other sections, held throughout but for the wet gain
// at run 60.
void SettingsB(KzBlock& b, std::uint32_t run) {
    if (run == 0) {
        SetBits(b, Id(5, 1), 7);  // the asymmetric knee
        SetFloat(b, Id(5, 2), 9.0f);
        SetPreampSection(b, 1, KZ_BIQUAD_LOW_SHELF1, 300.0f, -4.0f, 0.7f);
        SetPreampSection(b, 3, KZ_BIQUAD_PEAK_BOOST, 1500.0f, 5.0f, 1.0f);
        SetPreampSection(b, 8, KZ_BIQUAD_HIGH_SHELF1, 4000.0f, -6.0f, 0.7f);
        SetPreampSection(b, 10, KZ_BIQUAD_LOWPASS2, 9000.0f, 0.0f, 0.7f);
    } else if (run == 60) {
        SetFloat(b, Id(6, 65), -3.0f);
    }
}

// Channel B at factor 4 from run 30 to run 70, when the pair cannot run as one loop.
void SettingsBFactorChange(KzBlock& b, std::uint32_t run) {
    SettingsB(b, run);
    if (run == 30) {
        EXPECT_EQ(SetBits(b, Id(5, 8), 4), KZ_ENGINE_OK);
    } else if (run == 70) {
        EXPECT_EQ(SetBits(b, Id(5, 8), 6), KZ_ENGINE_OK);
    }
}

// Frame i of channel `channel`'s input: noise, with NaN and infinities in runs 40 to 44 on
// channel A only (A's sections then hold them, so A runs the stages one after another beside B's
// overlapped loop until A's reset at run 50), and denormals in runs 10 to 14 and silence in runs
// 100 to 104 on both.
float InputAt(std::uint32_t run, std::uint32_t i, std::uint32_t channel, std::uint32_t frame) {
    if (channel == 0 && run >= 40 && run < 45 && i % 13 == 5) {
        return i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN()
                          : std::numeric_limits<float>::infinity();
    }
    if (run >= 10 && run < 15) {
        return (i % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::denorm_min() *
               static_cast<float>(1 + i);
    }
    if (run >= 100 && run < 105) {
        return 0.0f;
    }
    return kz_test::IdentitySignalAt(kz_test::IdentitySignal::kNoise, frame + i, channel);
}

struct PairCase {
    const char* name;
    bool wide;  // the loops built for 32 vector registers (else the pair holds to SSE2)
    void (*settingsB)(KzBlock&, std::uint32_t);
    // B's output 1 on A's output 1, as the variants bind twin single blocks (and the same for
    // the two run one after the other).
    bool sharedDry = false;
};

void PrintTo(const PairCase& c, std::ostream* os) {
    *os << c.name;
}

class PreampPairIdentity : public testing::TestWithParam<PairCase> {};

TEST_P(PreampPairIdentity, PairMatchesTwoSingleRuns) {
    const PairCase& c = GetParam();
    if (c.wide && !KzWideVectorsAvailable()) {
        GTEST_SKIP() << "this processor lacks AVX-512F/VL: the pair loop does not run here "
                        "(the SSE2 cases check the pair's fallback)";
    }
    // rigs[0], rigs[1]: the pair; rigs[2], rigs[3]: the same preamps run one after the other.
    std::array<kz_test::BlockRig, 4> rigs{kz_test::BlockRig(48000.0f), kz_test::BlockRig(48000.0f),
                                          kz_test::BlockRig(48000.0f), kz_test::BlockRig(48000.0f)};
    std::array<std::unique_ptr<KzBlock>, 4> blocks;
    for (std::uint32_t k = 0; k < 4; ++k) {
        blocks[k] = kz_test::CreateOnRig(0x200, rigs[k]);
        ASSERT_NE(blocks[k], nullptr);
        auto& preamp = static_cast<KzPreampBlock&>(*blocks[k]);
        preamp.AllowWideVectors(c.wide);
        ASSERT_EQ(preamp.WideVectors(), c.wide);
        ASSERT_EQ(preamp.Update(), KZ_ENGINE_OK);
    }
    if (c.sharedDry) {
        for (std::uint32_t k : {1u, 3u}) {
            float* outs[KZ_BLOCK_BUSES] = {rigs[k].Out(0), rigs[k - 1].Out(1)};
            blocks[k]->BindBuses(rigs[k].inputs, outs);
        }
    }
    ASSERT_NE(blocks[0]->PairLoop(), nullptr);
    ASSERT_TRUE(KzBlocksPair(*blocks[0], *blocks[1]));
    std::uint32_t frame = 0;
    for (std::uint32_t run = 0; run < kRuns.size(); ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run << ", " << kRuns[run] << " frames");
        for (std::uint32_t k = 0; k < 4; ++k) {
            if (k % 2 == 0) {
                SettingsA(*blocks[k], run);
            } else {
                c.settingsB(*blocks[k], run);
            }
            if (run == 50 && k % 2 == 0) {
                blocks[k]->Reset();
            }
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                rigs[k].In(0)[i] = InputAt(run, i, k % 2, frame);
            }
            // Whatever the outputs held before: a loop must not read what it has not written.
            rigs[k].FillOutputs(static_cast<float>(run % 7) - 3.0f);
        }
        const std::uint32_t frames = kRuns[run];
        frame += frames;
        ASSERT_TRUE(blocks[0]->ProcessPair(*blocks[1], frames));
        blocks[2]->Process(frames);
        blocks[3]->Process(frames);
        for (std::uint32_t k = 0; k < 2; ++k) {
            for (std::uint32_t o = 0; o < 2; ++o) {
                ASSERT_TRUE(SameBits(rigs[k].Out(o), rigs[k + 2].Out(o), KZ_BLOCK_FRAMES))
                    << "preamp " << (k == 0 ? "A" : "B") << ", output " << o;
            }
            KzPreampReferenceLoop::ExpectSameState(*blocks[k], *blocks[k + 2]);
            if (HasFailure()) {
                FAIL() << "preamp " << (k == 0 ? "A" : "B") << ": state";
            }
        }
    }
}

const PairCase kPairCases[] = {
    {"wide", true, SettingsB},
    {"wide_factor_change_on_one", true, SettingsBFactorChange},
    {"sse2", false, SettingsB},
    {"wide_shared_output_1", true, SettingsB, true},
    {"sse2_shared_output_1", false, SettingsB, true},
};

INSTANTIATE_TEST_SUITE_P(Settings, PreampPairIdentity, testing::ValuesIn(kPairCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A pair whose buses meet (one preamp's output on the other's input, both writing one bus, an
// output 1 that overlaps the other's without being the same buffer) is refused without running
// either; a preamp with another type, or with itself, never pairs.
TEST(PreampPair, RefusesBusesThatMeet) {
    kz_test::BlockRig rigA(48000.0f);
    kz_test::BlockRig rigB(48000.0f);
    std::unique_ptr<KzBlock> a = kz_test::CreateOnRig(0x200, rigA);
    std::unique_ptr<KzBlock> b = kz_test::CreateOnRig(0x200, rigB);
    std::unique_ptr<KzBlock> other = kz_test::CreateOnRig(0x103, rigB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(KzBlocksPair(*a, *a));
    EXPECT_FALSE(a->ProcessPair(*other, KZ_BLOCK_FRAMES));
    struct Binding {
        const char* what;
        float* in;    // B's input
        float* out0;  // B's output 0
        float* out1;  // B's output 1
    };
    const Binding bindings[] = {
        {"B reads A's output 0", rigA.Out(0), rigB.Out(0), rigB.Out(1)},
        {"B reads A's output 1", rigA.Out(1), rigB.Out(0), rigB.Out(1)},
        {"B writes A's input", rigB.In(0), rigB.Out(0), rigA.In(0)},
        {"B writes A's output 0", rigB.In(0), rigA.Out(0), rigB.Out(1)},
        {"B's output 0 on A's output 1", rigB.In(0), rigA.Out(1), rigB.Out(1)},
        {"output 1 overlapping, not shared", rigB.In(0), rigB.Out(0), rigA.Out(1) + 1},
    };
    for (const Binding& m : bindings) {
        SCOPED_TRACE(m.what);
        float* inB[KZ_BLOCK_BUSES] = {m.in};
        float* outB[KZ_BLOCK_BUSES] = {m.out0, m.out1};
        b->BindBuses(inB, outB);
        rigA.FillOutputs(5.0f);
        rigB.FillOutputs(5.0f);
        rigA.FillInput(0, 0.25f);
        rigB.FillInput(0, 0.25f);
        EXPECT_FALSE(a->ProcessPair(*b, KZ_BLOCK_FRAMES));
        EXPECT_FALSE(b->ProcessPair(*a, KZ_BLOCK_FRAMES));
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            ASSERT_EQ(rigA.Out(0)[i], 5.0f);
            ASSERT_EQ(rigA.Out(1)[i], 5.0f);
            ASSERT_EQ(rigB.Out(0)[i], 5.0f);
        }
    }
}

}  // namespace preamp_pair

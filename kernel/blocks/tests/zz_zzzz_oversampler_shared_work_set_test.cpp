// The oversampler's work buffers lent by the host (KzEngineScratch): blocks whose calls take turns
// on one context's sets give the bits of the same blocks each on buffers of its own. The calls
// interleave in both orders, with every run length (the two blocks on different lengths where
// they run singly), factor changes (a loan carries the most history any factor keeps) and resets;
// the preamps' pair loop takes both sets at once, between single calls that take the first.
// The shapers are held to their own buffers, the preamps to sets of their own.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/preamp/preamp_block.h"
#include "kernel/blocks/shaper/oversampled_shaper_block.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/preamp_reference_loop.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace shared_work_set {

using kz_test::SameBits;
using kz_test::SetBits;
using kz_test::SetFloat;

// Every count from 0 to 128, with full blocks now and then.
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

struct SharedCase {
    const char* name;
    std::uint32_t type;
    KzParamId factorId;  // the oversampling factor's parameter
    bool pair;           // even runs through the preamps' pair loop
    bool wide;
};

void PrintTo(const SharedCase& c, std::ostream* os) {
    *os << c.name;
}

void AllowWide(KzBlock& b, const SharedCase& c) {
    if (c.type == 0x103) {
        static_cast<KzOversampledShaperBlock&>(b).AllowWideVectors(c.wide);
    } else {
        static_cast<KzPreampBlock&>(b).AllowWideVectors(c.wide);
    }
}

// Block k's settings before run `run`: factor changes at different runs for the two blocks
// (every factor's history handed on to another's), a drive and a curve that shape.
void Settings(KzBlock& b, const SharedCase& c, std::uint32_t k, std::uint32_t run) {
    const KzParamId shaper = c.type == 0x103 ? 0 : (5u << 10);
    if (run == 0) {
        SetBits(b, shaper | 1, k == 0 ? 4 : 2);
        SetFloat(b, shaper | 2, k == 0 ? 18.0f : 9.0f);
        SetFloat(b, shaper | 4, 200.0f);
        SetFloat(b, shaper | 3, 2.0f);
    }
    constexpr std::uint32_t kFactorsA[][2] = {{30, 4}, {60, 2}, {80, 1}, {100, 6}};
    constexpr std::uint32_t kFactorsB[][2] = {{50, 2}, {70, 1}, {110, 6}, {130, 4}, {150, 6}};
    const auto apply = [&](const auto& changes) {
        for (const auto& change : changes) {
            if (change[0] == run) {
                EXPECT_EQ(SetBits(b, c.factorId, change[1]), KZ_ENGINE_OK);
            }
        }
    };
    if (k == 0) {
        apply(kFactorsA);
    } else {
        apply(kFactorsB);
    }
}

class SharedWorkSet : public testing::TestWithParam<SharedCase> {};

TEST_P(SharedWorkSet, BlocksTakingTurnsOnOneSetGiveTheBitsOfTwoOnTheirOwn) {
    const SharedCase& c = GetParam();
    if (c.wide && !KzWideVectorsAvailable()) {
        GTEST_SKIP() << "this processor lacks AVX-512F/VL";
    }
    // Blocks 0 and 1 on rig 0's context; blocks 2 and 3 (the same blocks) each on a set of its
    // own: the shapers run without a host, on their oversamplers' own buffers as before there
    // were loans (at the rate a block without a host takes, which has tables); the preamps, whose
    // gains need a host, on contexts of their own.
    constexpr float kRate = 44100.0f;
    std::array<kz_test::BlockRig, 4> rigs{kz_test::BlockRig(kRate), kz_test::BlockRig(kRate),
                                          kz_test::BlockRig(kRate), kz_test::BlockRig(kRate)};
    std::array<std::unique_ptr<KzBlock>, 4> blocks;
    for (std::uint32_t k = 0; k < 4; ++k) {
        blocks[k] = kz_test::CreateOnRig(c.type, rigs[k]);
        ASSERT_NE(blocks[k], nullptr);
        blocks[k]->SetEnabled(1);
        AllowWide(*blocks[k], c);
    }
    blocks[1]->SetHost(&rigs[0].ctx);
    for (const std::unique_ptr<KzBlock>& b : blocks) {
        ASSERT_EQ(b->Update(), KZ_ENGINE_OK);
    }
    if (c.pair) {
        ASSERT_TRUE(KzBlocksPair(*blocks[0], *blocks[1]));
    }
    std::array<std::uint32_t, 2> frame{};
    for (std::uint32_t run = 0; run < kRuns.size(); ++run) {
        // The pair runs both blocks on one length; single calls on two different ones.
        const bool pairRun = c.pair && run % 2 == 0;
        const std::array<std::uint32_t, 2> frames{
            kRuns[run], pairRun ? kRuns[run] : kRuns[(run * 7 + 3) % kRuns.size()]};
        SCOPED_TRACE(testing::Message()
                     << "run " << run << ", " << frames[0] << " and " << frames[1] << " frames");
        for (std::uint32_t k = 0; k < 4; ++k) {
            const std::uint32_t channel = k % 2;
            Settings(*blocks[k], c, channel, run);
            if ((run == 40 && channel == 0) || (run == 90 && channel == 1)) {
                blocks[k]->Reset();
            }
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                rigs[k].In(0)[i] = kz_test::IdentitySignalAt(kz_test::IdentitySignal::kNoise,
                                                             frame[channel] + i, channel);
            }
            rigs[k].FillOutputs(0.0f);
        }
        frame[0] += frames[0];
        frame[1] += frames[1];
        if (pairRun) {
            ASSERT_TRUE(blocks[0]->ProcessPair(*blocks[1], frames[0]));
        } else {
            const std::uint32_t first = run % 2;  // both orders
            blocks[first]->Process(frames[first]);
            blocks[1 - first]->Process(frames[1 - first]);
        }
        for (std::uint32_t k = 2; k < 4; ++k) {
            const bool ownBuffers = c.type == 0x103;
            if (ownBuffers) {
                blocks[k]->SetHost(nullptr);
            }
            blocks[k]->Process(frames[k - 2]);
            blocks[k]->SetHost(&rigs[k].ctx);
        }
        for (std::uint32_t k = 0; k < 2; ++k) {
            for (std::uint32_t o = 0; o < 2; ++o) {
                ASSERT_TRUE(SameBits(rigs[k].Out(o), rigs[k + 2].Out(o), KZ_BLOCK_FRAMES))
                    << "block " << k << ", output " << o;
            }
            if (c.type == 0x200) {
                KzPreampReferenceLoop::ExpectSameState(*blocks[k], *blocks[k + 2]);
                ASSERT_FALSE(HasFailure()) << "block " << k << ": state";
            }
        }
    }
}

const SharedCase kSharedCases[] = {
    {"shaper_wide", 0x103, 8, false, true},
    {"shaper_sse2", 0x103, 8, false, false},
    {"preamp_wide", 0x200, (5u << 10) | 8, false, true},
    {"preamp_sse2", 0x200, (5u << 10) | 8, false, false},
    {"preamp_pair_wide", 0x200, (5u << 10) | 8, true, true},
    {"preamp_pair_sse2", 0x200, (5u << 10) | 8, true, false},
};

INSTANTIATE_TEST_SUITE_P(Blocks, SharedWorkSet, testing::ValuesIn(kSharedCases),
                         [](const testing::TestParamInfo<SharedCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace shared_work_set

// The controlled state-variable filters' pair loop against two filters run one after the other:
// the same output bits and the same state after every run, for both forms (0x22f, and the scaled
// control 0x22e beside it: they share a frame loop), different settings on the two, a setting
// changed on one between runs, one switched off for some runs (the pair then runs each alone),
// the identity signals with NaN and infinite samples on one filter's input and control, a
// ring-down that leaves the fast path partway through a run, and runs of 0 to 128 frames. Buses
// of one that meet the other's are refused with nothing written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "kernel/blocks/filters/controlled_svf_block.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/tests/support/identity_signals.h"
#include "kernel/engine/tests/support/svf_probe.h"

namespace {

using kz_test::IdentitySignal;
using kz_test::IdentitySignalAt;

constexpr std::uint32_t kSvfPairRuns[] = {128, 0,  1,  2,  3,   4,   5,   7,
                                          31,  32, 33, 65, 127, 128, 128, 128};

// A filter on buffers of its own: input, control, band-pass, low-pass.
struct SvfRig {
    SvfRig(const KzEngineContext* host, bool scaled) : buffers(4 * 128, 0.0f) {
        float* in[KZ_BLOCK_BUSES] = {Buffer(0), Buffer(1)};
        float* out[KZ_BLOCK_BUSES] = {Buffer(2), Buffer(3)};
        if (scaled) {
            block = std::make_unique<KzScaledControlSvfBlock>(host, in, out);
        } else {
            block = std::make_unique<KzControlledSvfBlock>(host, in, out);
        }
        block->SetEnabled(1);
        block->Update();
    }
    float* Buffer(std::uint32_t i) { return buffers.data() + i * 128; }
    void Set(std::uint32_t id, float v) {
        const std::uint32_t bits = KzBitsFromFloat(v);
        block->SetParam(id, &bits);
    }

    std::vector<float> buffers;
    std::unique_ptr<KzBlock> block;
};

struct PairCase {
    IdentitySignal signal;
    bool scaledSecond;  // the second filter of the scaled form
    bool ringDown;      // both start each run from a small state in silence
};

class ControlledSvfPairLoop : public testing::TestWithParam<PairCase> {
  protected:
    ControlledSvfPairLoop() {
        host.rate = 48000.0f;
        host.invRate = 1.0f / 48000.0f;
    }
    KzEngineContext host{};
};

// Settings of filter k for run r: each its own, moving on filter 1 only after the first runs.
void Configure(SvfRig& rig, std::uint32_t k, std::uint32_t r, bool scaled) {
    const float f = static_cast<float>(k);
    const std::uint32_t moving = k == 1 ? r : 0;
    rig.Set(1, -4.0f + 3.0f * f + (moving % 2 == 0 ? 0.0f : 2.5f));
    rig.Set(2, 0.7f + 1.1f * f + (moving % 3 == 0 ? 0.0f : 1.9f));
    rig.Set(3, scaled ? 0.02f * (f + 1.0f) * static_cast<float>(moving % 3 + 1)
                      : 800.0f * (f + 1.0f) + 500.0f * static_cast<float>(moving % 2));
    rig.Set(4, 300.0f * (f + 1.0f) + 120.0f * static_cast<float>(moving % 4));
    // Filter 0 off for one run: the pair runs each alone there.
    const std::uint32_t on = k == 0 && r == 5 ? 0 : 1;
    rig.block->SetParam(5, &on);
}

void Fill(SvfRig& rig, const PairCase& c, std::uint32_t k, std::uint32_t r) {
    for (std::uint32_t i = 0; i < 128; ++i) {
        const std::uint32_t t = r * 128 + i;
        rig.Buffer(0)[i] = c.ringDown ? 0.0f : IdentitySignalAt(c.signal, t, k);
        rig.Buffer(1)[i] = 1.3f * std::sin(0.0021f * static_cast<float>(t + 50 * k));
        // What the outputs held: the filters write every frame they run before reading it.
        rig.Buffer(2)[i] = std::numeric_limits<float>::quiet_NaN();
        rig.Buffer(3)[i] = -1.0f;
    }
    if (k == 1 && r == 9 && !c.ringDown) {
        rig.Buffer(0)[2] = std::numeric_limits<float>::quiet_NaN();
        rig.Buffer(0)[17] = std::numeric_limits<float>::infinity();
        rig.Buffer(1)[6] = -std::numeric_limits<float>::infinity();
        rig.Buffer(1)[25] = std::numeric_limits<float>::quiet_NaN();
    }
}

TEST_P(ControlledSvfPairLoop, MatchesTwoFiltersOneAfterTheOther) {
    const PairCase& c = GetParam();
    SvfRig paired[] = {SvfRig(&host, false), SvfRig(&host, c.scaledSecond)};
    SvfRig single[] = {SvfRig(&host, false), SvfRig(&host, c.scaledSecond)};
    ASSERT_NE(paired[0].block->PairLoop(), nullptr);
    ASSERT_EQ(paired[0].block->PairLoop(), paired[1].block->PairLoop());
    for (std::uint32_t r = 0; r < std::size(kSvfPairRuns); ++r) {
        SCOPED_TRACE(testing::Message() << "run " << r << ", " << kSvfPairRuns[r] << " frames");
        for (std::uint32_t k = 0; k < 2; ++k) {
            const bool scaled = k == 1 && c.scaledSecond;
            Configure(paired[k], k, r, scaled);
            Configure(single[k], k, r, scaled);
            Fill(paired[k], c, k, r);
            Fill(single[k], c, k, r);
            if (c.ringDown) {
                const float low = -1e-7f * static_cast<float>(1u << ((r + 3 * k) % 8));
                KzSvfSeriesProbe::SetState(*paired[k].block, 0.5f * low, low);
                KzSvfSeriesProbe::SetState(*single[k].block, 0.5f * low, low);
            }
        }
        ASSERT_TRUE(paired[0].block->ProcessPair(*paired[1].block, kSvfPairRuns[r]));
        single[0].block->Process(kSvfPairRuns[r]);
        single[1].block->Process(kSvfPairRuns[r]);
        for (std::uint32_t k = 0; k < 2; ++k) {
            for (std::uint32_t b = 0; b < 4; ++b) {
                ASSERT_TRUE(kz_test::SameBits(paired[k].Buffer(b), single[k].Buffer(b), 128))
                    << "filter " << k << ", buffer " << b;
            }
            EXPECT_TRUE(kz_test::SameBits(KzSvfSeriesProbe::Band(*paired[k].block),
                                          KzSvfSeriesProbe::Band(*single[k].block)));
            EXPECT_TRUE(kz_test::SameBits(KzSvfSeriesProbe::Low(*paired[k].block),
                                          KzSvfSeriesProbe::Low(*single[k].block)));
        }
        if (r == 9) {
            // Back from NaN and infinities, on both sides alike.
            for (SvfRig* rig : {&paired[0], &paired[1], &single[0], &single[1]}) {
                rig->block->Reset();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, ControlledSvfPairLoop,
                         testing::Values(PairCase{IdentitySignal::kNoise, false, false},
                                         PairCase{IdentitySignal::kNoise, true, false},
                                         PairCase{IdentitySignal::kSilence, true, false},
                                         PairCase{IdentitySignal::kDenormals, false, false},
                                         PairCase{IdentitySignal::kHuge, true, false},
                                         PairCase{IdentitySignal::kOverRange, false, false},
                                         PairCase{IdentitySignal::kSilence, false, true}));

TEST(ControlledSvfPairLoopBuses, RefusesBusesThatMeetAndItself) {
    KzEngineContext host{};
    host.rate = 48000.0f;
    host.invRate = 1.0f / 48000.0f;
    SvfRig a(&host, false);
    SvfRig b(&host, true);
    for (std::uint32_t i = 0; i < 128; ++i) {
        a.Buffer(0)[i] = b.Buffer(0)[i] = 0.25f;
    }
    // b's control is a's low-pass (a reader of what a writes), then b's band-pass a's input.
    const std::vector<float> before = a.buffers;
    b.block->in[1] = a.Buffer(3);
    EXPECT_FALSE(a.block->ProcessPair(*b.block, 128));
    b.block->in[1] = b.Buffer(1);
    b.block->out[0] = a.Buffer(0) + 64;
    EXPECT_FALSE(a.block->ProcessPair(*b.block, 128));
    EXPECT_FALSE(a.block->ProcessPair(*a.block, 128));
    EXPECT_EQ(0, std::memcmp(before.data(), a.buffers.data(), before.size() * sizeof(float)));
    // Past the frames the pair runs, buses may meet.
    b.block->out[0] = a.Buffer(0) + 64;
    EXPECT_TRUE(a.block->ProcessPair(*b.block, 64));
}

}  // namespace

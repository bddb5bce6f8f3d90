// Two channels' biquad cascades run as one pair (the series runner handed A's series and then
// B's, as a chain's pair loop hands them over, and ProcessPair of two lone biquads) against the
// same blocks run one after another with Process: the same output bits after every run, and so
// the same states, over the identity signals with different designs on the two cascades, a
// setting changed on one, NaN, infinite, denormal and silent input, and every run length from 0
// to 128 frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "kernel/blocks/eq/section_filter_blocks.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/tests/support/identity_signals.h"

// A named namespace: the test files compile in batches, where file-local names of one would meet
// another's.
namespace biquad_pair_identity {

using kz_test::IdentitySignal;
using kz_test::IdentitySignalAt;
using kz_test::SameBits;

// One channel's cascade: `sections` biquads, the first from its input bus to the work bus (or in
// place on it), the others in place on the work bus.
struct Cascade {
    Cascade(const KzEngineContext* host, std::uint32_t sections, bool inPlace)
        : buffers(2 * 128, 0.0f) {
        for (std::uint32_t k = 0; k < sections; ++k) {
            float* in[KZ_BLOCK_BUSES] = {k == 0 && !inPlace ? Input() : Work()};
            float* out[KZ_BLOCK_BUSES] = {Work()};
            blocks.push_back(std::make_unique<KzBiquadBlock>(host, in, out));
        }
    }
    float* Input() { return buffers.data(); }
    float* Work() { return buffers.data() + 128; }
    // The signal goes where the first section reads it.
    float* Source() { return blocks[0]->in[0]; }

    std::vector<float> buffers;
    std::vector<std::unique_ptr<KzBiquadBlock>> blocks;
};

void Set(KzBiquadBlock& b, std::uint32_t id, float value) {
    const std::uint32_t v = KzBitsFromFloat(value);
    ASSERT_EQ(b.SetParam(id, &v), 0u);
}
void SetType(KzBiquadBlock& b, std::uint32_t type) {
    ASSERT_EQ(b.SetParam(KzBiquadSection::kParamType, &type), 0u);
}

// Section k of channel c: a design that differs by channel and by section (feedback and
// feed-forward-only types both).
void Design(KzBiquadBlock& b, std::uint32_t c, std::uint32_t k) {
    static constexpr std::uint32_t kTypes[2][4] = {
        {KZ_BIQUAD_HIGHPASS2, KZ_BIQUAD_PEAK_CONSTANT_Q, KZ_BIQUAD_LOWPASS2, KZ_BIQUAD_BANDPASS},
        {KZ_BIQUAD_LOWPASS2, KZ_BIQUAD_LOW_SHELF1, KZ_BIQUAD_PEAK_BOOST, KZ_BIQUAD_HIGHPASS1}};
    SetType(b, kTypes[c][k]);
    Set(b, KzBiquadSection::kParamFrequency, 180.0f + 900.0f * static_cast<float>(k + 2 * c));
    Set(b, KzBiquadSection::kParamGain, 4.0f - 3.0f * static_cast<float>(k + c));
    Set(b, KzBiquadSection::kParamQ, 0.6f + 0.5f * static_cast<float>(k));
}

struct RunCase {
    const char* name;
    std::uint32_t sections;
    bool inPlace;
    bool lone;  // two lone biquads through ProcessPair (sections must be 1)
};

// What channel c's input holds in run r: the identity signal with the case's special values.
void FillRun(float* x, IdentitySignal s, std::uint32_t r, std::uint32_t c, std::uint32_t frames) {
    for (std::uint32_t i = 0; i < 128; ++i) {
        x[i] = IdentitySignalAt(s, r * 128 + i, c);
    }
    if (r == 5 && c == 1) {  // B alone: A keeps pairing while B's states hold NaN
        x[frames / 2] = std::numeric_limits<float>::quiet_NaN();
    }
    if (r == 9 && c == 0) {
        x[0] = std::numeric_limits<float>::infinity();
        x[frames > 1 ? frames - 1 : 0] = -std::numeric_limits<float>::infinity();
    }
    if (r == 12) {  // denormals on both
        for (std::uint32_t i = 0; i < 128; ++i) {
            x[i] = (i & 1) != 0 ? 1e-40f : -3e-41f;
        }
    }
    if (r >= 14 && r < 17) {  // silence
        for (std::uint32_t i = 0; i < 128; ++i) {
            x[i] = 0.0f;
        }
    }
}

void ExpectPairMatchesSingles(const RunCase& rc) {
    SCOPED_TRACE(rc.name);
    KzEngineContext ctx;
    ctx.rate = 48000.0f;
    ctx.invRate = 1.0f / 48000.0f;
    for (IdentitySignal s :
         {IdentitySignal::kNoise, IdentitySignal::kSilence, IdentitySignal::kDenormals,
          IdentitySignal::kHuge, IdentitySignal::kOverRange}) {
        // [channel][0 paired, 1 one after another]
        Cascade rigs[2][2] = {
            {Cascade(&ctx, rc.sections, rc.inPlace), Cascade(&ctx, rc.sections, rc.inPlace)},
            {Cascade(&ctx, rc.sections, rc.inPlace), Cascade(&ctx, rc.sections, rc.inPlace)}};
        for (std::uint32_t c = 0; c < 2; ++c) {
            for (Cascade& rig : rigs[c]) {
                for (std::uint32_t k = 0; k < rc.sections; ++k) {
                    Design(*rig.blocks[k], c, k);
                    rig.blocks[k]->Update();
                }
            }
        }
        // Every run length from 0 to 128, then a few full blocks.
        for (std::uint32_t r = 0; r < 140; ++r) {
            const std::uint32_t frames = r <= 128 ? r : 128;
            if (r == 20) {  // a new setting on B only: its design glides while A's stays
                for (Cascade& rig : rigs[1]) {
                    Set(*rig.blocks[rc.sections - 1], KzBiquadSection::kParamFrequency, 6000.0f);
                }
            }
            if (r == 60) {  // both sides repaired alike: pairing resumes
                for (std::uint32_t c = 0; c < 2; ++c) {
                    for (Cascade& rig : rigs[c]) {
                        for (auto& b : rig.blocks) {
                            b->Sanitize();
                        }
                    }
                }
            }
            for (std::uint32_t c = 0; c < 2; ++c) {
                for (Cascade& rig : rigs[c]) {
                    FillRun(rig.Source(), s, r, c, frames);
                }
            }
            // Paired: as the chain's pair loop hands them over.
            if (rc.lone) {
                ASSERT_TRUE(rigs[0][0].blocks[0]->ProcessPair(*rigs[1][0].blocks[0], frames));
            } else {
                KzBlock* run[8];
                std::uint32_t n = 0;
                for (std::uint32_t c = 0; c < 2; ++c) {
                    for (auto& b : rigs[c][0].blocks) {
                        run[n++] = b.get();
                    }
                }
                for (std::uint32_t k = 0; k < n;) {
                    const std::uint32_t ran = KzBiquadBlock::ProcessSeries(run + k, n - k, frames);
                    ASSERT_GE(ran, 1u);
                    k += ran;
                }
            }
            for (std::uint32_t c = 0; c < 2; ++c) {
                for (auto& b : rigs[c][1].blocks) {
                    b->Process(frames);
                }
            }
            for (std::uint32_t c = 0; c < 2; ++c) {
                ASSERT_TRUE(SameBits(rigs[c][0].Work(), rigs[c][1].Work(), 128))
                    << kz_test::IdentitySignalName(s) << " channel " << c << " run " << r;
            }
        }
    }
}

TEST(BiquadPairIdentity, PairedCascadesMatchSingleRuns) {
    static constexpr RunCase kCases[] = {
        {"three sections in place (the delay template's)", 3, true, false},
        {"three sections from an input bus", 3, false, false},
        {"two sections", 2, true, false},
        {"four sections", 4, false, false},
        {"one section each (they run apart), through the series runner", 1, true, false},
        {"two lone biquads through ProcessPair", 1, false, true},
    };
    for (const RunCase& rc : kCases) {
        ExpectPairMatchesSingles(rc);
    }
}

// Buses that meet are no pair: ProcessPair refuses without a sample written, and the series
// runner runs one series at a time.
TEST(BiquadPairIdentity, MeetingBusesRunApart) {
    KzEngineContext ctx;
    ctx.rate = 48000.0f;
    ctx.invRate = 1.0f / 48000.0f;
    std::vector<float> bus(3 * 128, 0.25f);
    float* in0[KZ_BLOCK_BUSES] = {bus.data()};
    float* out0[KZ_BLOCK_BUSES] = {bus.data() + 128};
    float* in1[KZ_BLOCK_BUSES] = {bus.data() + 128};  // reads what the first writes
    float* out1[KZ_BLOCK_BUSES] = {bus.data() + 256};
    KzBiquadBlock a(&ctx, in0, out0);
    KzBiquadBlock b(&ctx, in1, out1);
    const std::vector<float> before = bus;
    EXPECT_FALSE(a.ProcessPair(b, 128));
    EXPECT_FALSE(a.ProcessPair(a, 128));
    EXPECT_TRUE(SameBits(bus.data(), before.data(), 3 * 128));
    KzBlock* run[] = {&a, &b};
    EXPECT_EQ(KzBiquadBlock::ProcessSeries(run, 2, 128), 1u);
}

}  // namespace biquad_pair_identity

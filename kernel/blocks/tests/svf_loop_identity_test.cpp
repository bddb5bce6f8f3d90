// The state-variable filters' frame loop (plain-float smoothers and low-passes in locals, and the
// subnormal input gain's products skipped where they round away) against the loop that stepped
// the smoother copies, kept here as the reference. Two blocks built alike, one through each
// loop: every output bus and the state left behind must match bit for bit over runs of 128, 7,
// 0, 1 and 65 frames, with settings changed between runs and ordinary, silent, denormal,
// near-overflow and over-range input; with the input gain left at its silent default (it settles
// on a subnormal) and set.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "kernel/blocks/filters/state_variable_filter_block.h"
#include "kernel/blocks/filters/svf_stability.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/loop_identity.h"

struct KzSvfReferenceLoop {
    using Block = KzStateVariableFilterBlock;

    static void Process(KzBlock& base, std::uint32_t frames) {
        Block& b = static_cast<Block&>(base);
        if (b.channels_ == 1) {
            Run<1>(b, frames);
        } else {
            Run<KZ_SVF_MAX_CHANNELS>(b, frames);
        }
    }

    template <std::uint32_t N>
    static void Run(Block& b, std::uint32_t frames) {
        KzParamSmoother amount = b.amount_;
        KzParamSmoother damping = b.damping_;
        KzParamSmoother tuning = b.tuning_;
        KzParamSmoother gain = b.gain_;
        const float* src[N];
        float* dst[N];
        KzGainParamSmoother lowPass[N];
        float band[N];
        float low[N];
        for (std::uint32_t k = 0; k < N; ++k) {
            src[k] = b.in[k];
            dst[k] = b.out[k];
            lowPass[k] = b.inputLowPass_[k];
            band[k] = b.band_[k];
            low[k] = b.low_[k];
        }
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float a = amount.Step();
            const float d = damping.Step();
            const float fTuning = KzSvfStableTuning(tuning.Step(), d);
            const float g = gain.Step();
            for (std::uint32_t k = 0; k < N; ++k) {
                if (src[k] == nullptr || dst[k] == nullptr) {
                    continue;
                }
                const float x = src[k][i];
                const float lp = lowPass[k].Step(x + KZ_ANTI_DENORMAL);
                const float hp = (a * lp + x) * g - low[k] - d * band[k];
                band[k] = band[k] + fTuning * hp;
                low[k] = low[k] + fTuning * band[k] + KZ_ANTI_DENORMAL;
                dst[k][i] = band[k];
            }
        }
        b.amount_.state = amount.state;
        b.damping_.state = damping.state;
        b.tuning_.state = tuning.state;
        b.gain_.state = gain.state;
        for (std::uint32_t k = 0; k < N; ++k) {
            b.inputLowPass_[k].state = lowPass[k].state;
            b.band_[k] = band[k];
            b.low_[k] = low[k];
        }
    }

    static void ExpectSameState(KzBlock& fresh, KzBlock& reference) {
        Block& a = static_cast<Block&>(fresh);
        Block& b = static_cast<Block&>(reference);
        EXPECT_EQ(0, std::memcmp(a.band_, b.band_, sizeof a.band_));
        EXPECT_EQ(0, std::memcmp(a.low_, b.low_, sizeof a.low_));
        for (std::uint32_t k = 0; k < KZ_SVF_MAX_CHANNELS; ++k) {
            EXPECT_TRUE(kz_test::SameBits(a.inputLowPass_[k].state, b.inputLowPass_[k].state));
        }
        const KzParamSmoother* pairs[][2] = {{&a.amount_, &b.amount_},
                                             {&a.damping_, &b.damping_},
                                             {&a.tuning_, &b.tuning_},
                                             {&a.gain_, &b.gain_}};
        for (const auto& p : pairs) {
            EXPECT_TRUE(kz_test::SameBits(p[0]->state, p[1]->state));
        }
    }

    // The input gain as if settled on the subnormal with these bits, and every low state at `low`.
    static void SettleGain(KzBlock& block, std::uint32_t gainBits, float low) {
        Block& b = static_cast<Block&>(block);
        b.gain_.SetTarget(0.0f);
        b.gain_.state = std::bit_cast<float>(gainBits);
        for (float& l : b.low_) {
            l = low;
        }
    }

    // Whether the input gain has settled on a subnormal its step no longer moves.
    static bool GainSettledSubnormal(KzBlock& block) {
        const KzParamSmoother& g = static_cast<Block&>(block).gain_;
        return g.state != 0.0f && std::fabs(g.state) < FLT_MIN &&
               g.state * g.coefficient + g.increment == g.state;
    }
};

namespace {

using kz_test::BlockRig;
using kz_test::CreateOnRig;
using kz_test::LoopCase;
using kz_test::SetFloat;

// Settings that move tuning, damping, amount and the input low-pass between runs. With
// `gainSet` false the input gain keeps its silent default.
void Configure(KzBlock& block, std::uint32_t run, bool gainSet) {
    SetFloat(block, 1, 200.0f);
    SetFloat(block, 2, run % 3 == 2 ? 20000.0f : 6000.0f);  // 20 kHz: past the stable tuning
    SetFloat(block, 3, run % 2 == 0 ? 0.1f : 0.9f);
    SetFloat(block, 4, run % 2 == 0 ? 0.7f : 8.0f);
    if (gainSet) {
        SetFloat(block, 5, run % 2 == 0 ? 1.0f : 0.5f);
    }
    SetFloat(block, 6, run % 2 == 0 ? 900.0f : 0.0f);
    SetFloat(block, 7, run % 2 == 0 ? 0.5f : 2.0f);
    block.Update();
}

void ConfigureGainSet(KzBlock& block, std::uint32_t run) {
    Configure(block, run, true);
}

void ConfigureSilentGain(KzBlock& block, std::uint32_t run) {
    Configure(block, run, false);
}

struct SvfCase {
    LoopCase loop;
    bool gainSet;
};

void PrintTo(const SvfCase& c, std::ostream* os) {
    *os << c.loop.name;
}

SvfCase MakeCase(const char* name, std::uint32_t type, std::uint32_t channels, bool gainSet) {
    return {
        {name, type, channels, channels, &KzSvfReferenceLoop::Process,
         gainSet ? &ConfigureGainSet : &ConfigureSilentGain, &KzSvfReferenceLoop::ExpectSameState},
        gainSet};
}

class SvfLoopIdentity : public testing::TestWithParam<SvfCase> {};

TEST_P(SvfLoopIdentity, LoopMatchesSmootherCopyLoop) {
    const SvfCase& c = GetParam();
    kz_test::LoopRunOptions options;
    // Twelve passes over the runs: about 7000 frames at this rate, enough for a silent gain to
    // settle on its subnormal.
    options.passes = 12;
    std::uint32_t settledSignals = 0;
    options.afterRun = [&settledSignals](KzBlock& fresh, std::uint32_t signal) {
        if (KzSvfReferenceLoop::GainSettledSubnormal(fresh)) {
            settledSignals |= 1u << signal;
        }
    };
    kz_test::RunLoopIdentity(c.loop, options);
    // Under every signal the silent cases must have exercised the subnormal-gain loop, and only
    // they.
    EXPECT_EQ(c.gainSet ? 0u : (1u << options.signals.count) - 1u, settledSignals);
}

INSTANTIATE_TEST_SUITE_P(Blocks, SvfLoopIdentity,
                         testing::Values(MakeCase("Single", 0x20f, 1, true),
                                         MakeCase("SingleSilentGain", 0x20f, 1, false),
                                         MakeCase("Triple", 0x10024, 3, true),
                                         MakeCase("TripleSilentGain", 0x10024, 3, false)),
                         [](const testing::TestParamInfo<SvfCase>& info) {
                             return std::string(info.param.loop.name);
                         });

// A settled subnormal gain against inputs and low states on both sides of where its product
// stops mattering: drives large enough for the product to count, a low state too small to hide
// it, and NaN.
TEST(SvfLoopIdentity, SubnormalGainProductsThatCount) {
    struct Case {
        float input;
        float low;
    };
    const float nan = std::bit_cast<float>(kz_test::kNanBits);
    const Case cases[] = {{1.0f, 3e-14f},  {1e30f, 3e-14f}, {3e38f, 1e-20f},
                          {1.0f, 0.0f},    {1.0f, 1e-30f},  {1e6f, 1e-35f},
                          {1e-3f, 1e-25f}, {nan, 3e-14f},   {-2e25f, -1e-15f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "input " << c.input << ", low " << c.low);
        BlockRig newRig(8000.0f);
        BlockRig oldRig(8000.0f);
        std::unique_ptr<KzBlock> fresh = CreateOnRig(0x10024, newRig);
        std::unique_ptr<KzBlock> reference = CreateOnRig(0x10024, oldRig);
        ASSERT_NE(fresh, nullptr);
        ASSERT_NE(reference, nullptr);
        for (std::uint32_t k = 0; k < KZ_SVF_MAX_CHANNELS; ++k) {
            newRig.FillInput(k, c.input);
            oldRig.FillInput(k, c.input);
        }
        KzSvfReferenceLoop::SettleGain(*fresh, 0x20u, c.low);
        KzSvfReferenceLoop::SettleGain(*reference, 0x20u, c.low);
        ASSERT_TRUE(KzSvfReferenceLoop::GainSettledSubnormal(*fresh));
        for (std::uint32_t frames : {1u, 7u, 128u}) {
            fresh->Process(frames);
            KzSvfReferenceLoop::Process(*reference, frames);
            for (std::uint32_t k = 0; k < KZ_SVF_MAX_CHANNELS; ++k) {
                ASSERT_EQ(0, std::memcmp(newRig.Out(k), oldRig.Out(k), frames * sizeof(float)))
                    << frames << " frames, output " << k;
            }
            KzSvfReferenceLoop::ExpectSameState(*fresh, *reference);
        }
    }
}

}  // namespace

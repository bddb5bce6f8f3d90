// The small blocks' loops against the loops they replaced: the absolute value, the VCA and the
// table shaper eight frames a vector on AVX-512 processors (the table shaper's points picked from
// registers), and the allpass diffusers' four stages run side by side on four or eight frames at
// once between their rings' wraps, and the tapped delay's resting taps eight frames a vector after
// the call's line writes. Each with the loop built for AVX-512 where the processor has it, and
// the SSE2 one. Two blocks built alike, one through each loop: every output and the state
// left behind must match bit for bit over runs of every length from 0 to 128 frames, with
// ordinary, silent, denormal, near-overflow, over-range and non-finite input, table positions on
// and either side of the curve's edges, diffuser lines of one sample upwards parked so that
// their wraps fall at every frame of a group, a stage without a line, taps swept across the far
// end of the line where a call's writes begin to reach them, and an output bus that is one of
// the input buses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <tuple>

#include "kernel/blocks/tests/support/allpass_diffuser_stages_reference.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/loop_state.h"
#include "kernel/blocks/tests/support/sample_loop_reference.h"
#include "kernel/blocks/tests/support/tapped_delay_reference.h"

// Its own namespace: the test files compile in batches, whose file-local names meet.
namespace floor_small_blocks {
namespace {

using kz_test::LoopCase;
using Settings = void (*)(KzBlock&, std::uint32_t);

constexpr const std::array<std::uint32_t, 136>& kAllRuns = kz_test::kEveryLengthRuns;

// The sample signals, then (7) table positions on and either side of the curve's edges and
// each point, and values whose conversion to an integer would overflow.
constexpr std::uint32_t kEdgeSignal = kz_test::kSampleSignalCount;

float EdgeAt(std::uint32_t i, std::uint32_t channel) {
    const float inf = std::numeric_limits<float>::infinity();
    const float kEdges[] = {-1.0f,
                            std::nextafter(-1.0f, 0.0f),
                            std::nextafter(-1.0f, -2.0f),
                            -0.0f,
                            0.0f,
                            1e-45f,
                            -1e-45f,
                            15.0f,
                            std::nextafter(16.0f, 0.0f),
                            16.0f,
                            std::nextafter(16.0f, 17.0f),
                            2147483648.0f,
                            -3e9f,
                            inf,
                            -inf,
                            std::nanf("")};
    constexpr std::uint32_t kCount = std::size(kEdges);
    // Every other frame a point of the curve or just below one.
    if ((i + channel) % 2 == 1) {
        const auto point = static_cast<float>((i / 2) % 17);
        return (i / 2) % 3 == 0 ? std::nextafter(point, -1.0f) : point;
    }
    return kEdges[(i / 2 + channel * 5) % kCount];
}

float SignalAt(std::uint32_t s, std::uint32_t i, std::uint32_t channel) {
    return s == kEdgeSignal ? EdgeAt(i, channel) : kz_test::SampleSignalAt(s, i, channel);
}

const char* SignalName(std::uint32_t s) {
    return s == kEdgeSignal ? "table edges" : kz_test::SampleSignalName(s);
}

kz_test::LoopRunOptions Options(float rate) {
    kz_test::LoopRunOptions options;
    options.rate = rate;
    options.runs = kAllRuns;
    options.signals = {kEdgeSignal + 1, &SignalAt, &SignalName};
    return options;
}

// The SSE2 loop, where the processor would run the one built for AVX-512.
template <Settings kSettings>
constexpr Settings Narrow = &kz_test::NarrowLoopSettings<kSettings>;

// ---- The allpass diffusers ----

using Stages = KzDiffuserStagesReference;

// A low rate keeps the lines short enough to compare whole.
constexpr float kDiffuserRate = 8000.0f;

bool IsDiffuser(std::uint32_t type) {
    return type == 0x205 || type == 0x228;
}

// Lines of one sample upwards (lengths about a group of four or eight, and long), set again every
// fourth run; every other run each line parked a few samples before its end, so that its wrap
// falls at a different frame; every seventh run stage 2 without a line (as after a failed
// allocation) until the next time is set. Gains at zero, of both signs and at both ends.
template <bool kHalfRate>
void DiffuserSettings(KzBlock& block, std::uint32_t run) {
    constexpr std::uint32_t kLengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 24, 33, 64, 100};
    constexpr float kGains[] = {0.7f, -0.5f, 0.0f, 1.0f, -1.0f, 0.999f, -0.999f, 0.3f};
    const float rate = kDiffuserRate;
    for (std::uint32_t k = 0; k < KzAllpassDiffuserBlock::kStages; ++k) {
        std::uint32_t length = kLengths[(run / 4 * 3 + k * 5) % std::size(kLengths)];
        if (run % 4 == 0) {
            // Half rate: trunc(rate t / 2 + 0.5) samples; full rate: trunc(rate t), at least 1 ms.
            if (!kHalfRate) {
                length += 8;
            }
            const float seconds = kHalfRate ? 2.0f * static_cast<float>(length) / rate
                                            : (static_cast<float>(length) + 0.5f) / rate;
            ASSERT_EQ(kz_test::SetFloat(block, 64 + k, seconds), 0u);
            ASSERT_EQ(Stages::Line(block, k).Length(), length);
        }
        ASSERT_EQ(kz_test::SetFloat(block, 192 + k, kGains[(run + 3 * k) % std::size(kGains)]), 0u);
        KzAllpassDelayLine& line = Stages::Line(block, k);
        if (run % 2 == 1 && line.HasStorage()) {
            const std::uint32_t back = (run / 2 + k) % 9;
            line.SetPosition(back < line.Length() ? line.Length() - 1 - back : 0);
        }
    }
    if (run % 7 == 3) {
        static_cast<void>(Stages::Line(block, 2).Exchange(KzDelayMemory{}));
    }
}

void ExpectSameDiffuserState(KzBlock& fresh, KzBlock& reference) {
    EXPECT_EQ(Stages::Carry(fresh), Stages::Carry(reference));
    for (std::uint32_t k = 0; k < KzAllpassDiffuserBlock::kStages; ++k) {
        kz_test::ExpectSameLine(Stages::Line(fresh, k), Stages::Line(reference, k));
    }
}

class SmallBlockIdentity : public testing::TestWithParam<LoopCase> {};

TEST_P(SmallBlockIdentity, LoopMatchesTheLoopItReplaced) {
    const bool diffuser = IsDiffuser(GetParam().type);
    kz_test::LoopRunOptions options = Options(diffuser ? kDiffuserRate : 48000.0f);
    options.passes = diffuser ? 2 : 1;
    kz_test::RunLoopIdentity(GetParam(), options);
}

using Ref = KzSampleLoopReference;

constexpr LoopCase kCases[] = {
    {"AbsoluteValueWide", 0x116, 1, 1, &Ref::AbsoluteValue, &kz_test::NoLoopSettings,
     &kz_test::NoLoopState},
    {"AbsoluteValueSse2", 0x116, 1, 1, &Ref::AbsoluteValue, Narrow<&kz_test::NoLoopSettings>,
     &kz_test::NoLoopState},
    {"VcaWide", 0x233, 2, 1, &Ref::Vca, &kz_test::VcaSettings, &kz_test::NoLoopState},
    {"VcaSse2", 0x233, 2, 1, &Ref::Vca, Narrow<&kz_test::VcaSettings>, &kz_test::NoLoopState},
    {"TableShaperWide", 0x232, 1, 1, &Ref::TableShaper, &kz_test::TableShaperSettings,
     &kz_test::NoLoopState},
    {"TableShaperSse2", 0x232, 1, 1, &Ref::TableShaper, Narrow<&kz_test::TableShaperSettings>,
     &kz_test::NoLoopState},
    {"DiffuserWide", 0x205, 1, 1, &Stages::ProcessHalfRate, &DiffuserSettings<true>,
     &ExpectSameDiffuserState},
    {"DiffuserSse2", 0x205, 1, 1, &Stages::ProcessHalfRate, Narrow<&DiffuserSettings<true>>,
     &ExpectSameDiffuserState},
    {"DiffuserVariantWide", 0x228, 1, 1, &Stages::ProcessFullRate, &DiffuserSettings<false>,
     &ExpectSameDiffuserState},
    {"DiffuserVariantSse2", 0x228, 1, 1, &Stages::ProcessFullRate, Narrow<&DiffuserSettings<false>>,
     &ExpectSameDiffuserState},
};

INSTANTIATE_TEST_SUITE_P(WideAndSse2, SmallBlockIdentity, testing::ValuesIn(kCases),
                         kz_test::LoopCaseName());

// A block whose output bus is one of its input buses (each in turn), against the reference on
// buses apart: each group reads its frames before it writes them.
TEST(SmallBlockIdentityInPlace, OutputOverAnInputMatchesTheLoopItReplaced) {
    for (const LoopCase& c : kCases) {
        for (std::uint32_t over = 0; over < c.inputs; ++over) {
            SCOPED_TRACE(testing::Message() << c.name << ", output over input " << over);
            const float rate = IsDiffuser(c.type) ? kDiffuserRate : 48000.0f;
            kz_test::BlockRig sameRig(rate);
            kz_test::BlockRig apartRig(rate);
            sameRig.outputs[0] = sameRig.inputs[over];
            std::unique_ptr<KzBlock> same = kz_test::CreateOnRig(c.type, sameRig);
            std::unique_ptr<KzBlock> apart = kz_test::CreateOnRig(c.type, apartRig);
            ASSERT_NE(same, nullptr);
            ASSERT_NE(apart, nullptr);
            std::uint32_t frame = 0;
            for (std::uint32_t run = 0; run < 12; ++run) {
                c.settings(*same, run);
                c.settings(*apart, run);
                const std::uint32_t frames = run % 3 == 1 ? 61 + run : KZ_BLOCK_FRAMES;
                for (std::uint32_t k = 0; k < c.inputs; ++k) {
                    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                        sameRig.In(k)[i] = apartRig.In(k)[i] = SignalAt(run % 8, frame + i, k);
                    }
                }
                frame += frames;
                same->Process(frames);
                c.reference(*apart, frames);
                // The half-rate diffuser writes only its half-rate frames.
                ASSERT_TRUE(kz_test::SameBits(sameRig.In(over), apartRig.Out(0),
                                              c.type == 0x205 ? frames / 2 : frames))
                    << "run " << run;
                c.expectSameState(*same, *apart);
                ASSERT_FALSE(testing::Test::HasFailure()) << "run " << run;
            }
        }
    }
}

// ---- The tapped delay ----

using Tapped = KzTappedDelayReferenceLoop;

class TappedDelayWideIdentity : public testing::TestWithParam<bool> {};

// The shared settings (taps from the sample just written to a second, pre-delays gliding, at rest
// and past the line), over runs of every length.
TEST_P(TappedDelayWideIdentity, LoopMatchesMemberLoop) {
    kz_test::LoopRunOptions options;
    options.runs = kAllRuns;
    options.passes = 4;
    kz_test::RunLoopIdentity(LoopCase{"TappedDelay", 0x203, 1, 2, &Tapped::Process,
                                      GetParam() ? &Tapped::Settings : Narrow<&Tapped::Settings>,
                                      &Tapped::ExpectSameState},
                             options);
}

// The pre-delay at rest 100 samples short of the line's length (at the rig's 8 kHz the half rate
// gives 4000 samples a second) and the eight tap offsets spread about the first sample a call's
// writes replace (which moves with the call's length: runs of 0 to 128 frames), so that in some
// calls every tap lies behind the writes and in others some reach them. Every third input sample is
// infinite, so that reading a replaced neighbour shows (the line's untouched samples are 1e-15);
// the first output bus apart from the input and over it.
TEST_P(TappedDelayWideIdentity, TapsAcrossTheCallsWritesMatchMemberLoop) {
    constexpr float kHalfRate = 4000.0f;
    constexpr std::uint32_t kShort = 100;
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "output over the input" : "output apart");
        kz_test::BlockRig newRig(8000.0f);
        kz_test::BlockRig oldRig(8000.0f);
        if (inPlace) {
            newRig.outputs[0] = newRig.inputs[0];
            oldRig.outputs[0] = oldRig.inputs[0];
        }
        std::unique_ptr<KzBlock> fresh = kz_test::CreateOnRig(0x203, newRig);
        std::unique_ptr<KzBlock> reference = kz_test::CreateOnRig(0x203, oldRig);
        ASSERT_NE(fresh, nullptr);
        ASSERT_NE(reference, nullptr);
        dynamic_cast<KzWideVectorChoice&>(*fresh).AllowWideVectors(GetParam());
        for (KzBlock* b : {fresh.get(), reference.get()}) {
            const float preDelay =
                static_cast<float>(KzTappedDelayBlock::kLineLength - kShort) / kHalfRate;
            ASSERT_EQ(kz_test::SetFloat(*b, 9, preDelay), 0u);
            b->Reset();  // the glide starts at rest
        }
        for (std::uint32_t run = 0; run < 3 * kAllRuns.size(); ++run) {
            const std::uint32_t frames = kAllRuns[run % kAllRuns.size()];
            // The first sample the call's writes replace lies about frames / 2 behind the
            // line's end: the farthest tap from four closer to it to one past it, the others up
            // to two behind that one.
            const std::uint32_t farthest = kShort - frames / 2 + run % 6 - 4;
            for (KzBlock* b : {fresh.get(), reference.get()}) {
                for (std::uint32_t k = 0; k < KzTappedDelayBlock::kChannels; ++k) {
                    const std::uint32_t offset = std::min(farthest - (run + k) % 3, kShort - 1);
                    ASSERT_EQ(kz_test::SetFloat(*b, 1 + k, static_cast<float>(offset) / kHalfRate),
                              0u);
                }
            }
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                const std::uint32_t n = run * 131 + i;
                newRig.In(0)[i] = oldRig.In(0)[i] =
                    n % 3 == 0 ? INFINITY : 0.25f * static_cast<float>(n % 97);
            }
            fresh->Process(frames);
            Tapped::Process(*reference, frames);
            ASSERT_TRUE(kz_test::SameBits(newRig.outputs[0], oldRig.outputs[0], KZ_BLOCK_FRAMES))
                << "run " << run;
            ASSERT_TRUE(kz_test::SameBits(newRig.Out(1), oldRig.Out(1), KZ_BLOCK_FRAMES))
                << "run " << run;
            Tapped::ExpectSameState(*fresh, *reference);
            ASSERT_FALSE(testing::Test::HasFailure()) << "run " << run;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(WideAndSse2, TappedDelayWideIdentity, testing::Bool());

}  // namespace
}  // namespace floor_small_blocks

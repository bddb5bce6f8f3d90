// The modulated tap 0x231's pair loop (the other tap's fetch of its writer's next stretch issued
// first, then each tap's call) against two taps run one after the other, each tap before its
// writer on a line of its own as in a chain: every tap output, both lines and the taps'
// smoothers bit for bit after every run, over every run length from 0 to 128 frames, ordinary
// input with NaN, infinities, denormals and silence in some runs, the taps gliding to new delays
// and at rest, on the loops built for 32 vector registers and the SSE2 ones; and the pairs the
// loop refuses.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>

#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/loop_state.h"
#include "kernel/blocks/tests/support/pair_identity.h"
#include "kernel/blocks/tests/support/shared_line_reference.h"

// Its own namespace: the test files compile in batches, whose file-local names meet.
namespace modulated_tap_pair {
namespace {

using Ref = KzSharedLineReferenceLoops;
using kz_test::IdentitySignal;
using kz_test::SameBits;

// A low rate keeps the line short enough to compare whole after every run.
constexpr float kRate = 8000.0f;
constexpr std::uint32_t kRuns = 140;

// A writer and the tap before it on the writer's line, on buses of their own.
struct LineSide {
    LineSide() {
        ctx.rate = kRate;
        ctx.invRate = 1.0f / kRate;
        float* writerIn[KZ_BLOCK_BUSES] = {source.data()};
        float* tapIn[KZ_BLOCK_BUSES] = {modulation.data()};
        float* tapOut[KZ_BLOCK_BUSES] = {tapped.data()};
        float* none[KZ_BLOCK_BUSES] = {};
        auto* line = new KzSharedDelayLine(0);
        writer =
            std::make_unique<KzDelayWriterBlock>(&ctx, writerIn, none, KzBitsFromFloat(2.1f), line);
        tap = std::make_unique<KzModulatedTapBlock>(&ctx, tapIn, tapOut, line);
        writer->Update();
        tap->Update();
    }

    void Fill(std::uint32_t r, std::uint32_t channel) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            source[i] = kz_test::PairRunInput(IdentitySignal::kNoise, r * 128, i, r, channel, true);
            modulation[i] =
                0.5f * kz_test::IdentitySignalAt(IdentitySignal::kNoise, r * 128 + i, channel + 2);
        }
    }
    // Settings that start the smoothers gliding (or leave them at rest).
    void Set(std::uint32_t r) {
        if (r == 0 || r == 60 || r == 100) {
            kz_test::SetFloat(*tap, 64, r == 0 ? 0.1f : (r == 60 ? 1.9f : 0.01f));
            kz_test::SetFloat(*tap, 192, r == 100 ? 0.0f : 0.02f);
            kz_test::SetFloat(*tap, 448, 50.0f);
        }
    }

    KzEngineContext ctx;
    std::array<float, KZ_BLOCK_FRAMES> source{};
    std::array<float, KZ_BLOCK_FRAMES> modulation{};
    std::array<float, KZ_BLOCK_FRAMES> tapped{};
    std::unique_ptr<KzDelayWriterBlock> writer;
    std::unique_ptr<KzModulatedTapBlock> tap;
};

void ExpectSameSide(LineSide& x, LineSide& y, std::uint32_t r) {
    SCOPED_TRACE(::testing::Message() << "run " << r);
    EXPECT_TRUE(SameBits(x.tapped.data(), y.tapped.data(), KZ_BLOCK_FRAMES));
    kz_test::ExpectSameLine(Ref::Line(*x.writer), Ref::Line(*y.writer));
    EXPECT_TRUE(SameBits(Ref::Depth(*x.tap).state, Ref::Depth(*y.tap).state));
    EXPECT_TRUE(SameBits(Ref::Base(*x.tap).state, Ref::Base(*y.tap).state));
}

TEST(ModulatedTapPair, PairMatchesTwoSingleRuns) {
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "wide " << wide);
        LineSide a;
        LineSide b;
        LineSide singleA;
        LineSide singleB;
        for (LineSide* side : {&a, &b, &singleA, &singleB}) {
            side->tap->AllowWideVectors(wide);
        }
        for (std::uint32_t r = 0; r < kRuns; ++r) {
            const std::uint32_t frames = (r * 37) % 129;
            for (LineSide* side : {&a, &b, &singleA, &singleB}) {
                side->Set(r);
            }
            a.Fill(r, 0);
            singleA.Fill(r, 0);
            b.Fill(r, 1);
            singleB.Fill(r, 1);
            ASSERT_TRUE(a.tap->ProcessPair(*b.tap, frames)) << "run " << r;
            a.writer->Process(frames);
            b.writer->Process(frames);
            for (LineSide* side : {&singleA, &singleB}) {
                side->tap->Process(frames);
                side->writer->Process(frames);
            }
            ExpectSameSide(a, singleA, r);
            ExpectSameSide(b, singleB, r);
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

// Not itself, not another type, and not a tap whose output is this one's.
TEST(ModulatedTapPair, RefusesWhatItCannotRunAsTwoSingleRuns) {
    LineSide a;
    LineSide b;
    EXPECT_FALSE(a.tap->ProcessPair(*a.tap, 64));
    EXPECT_FALSE(a.tap->ProcessPair(*a.writer, 64));
    float* tapIn[KZ_BLOCK_BUSES] = {b.modulation.data()};
    float* sharedOut[KZ_BLOCK_BUSES] = {a.tapped.data()};
    KzModulatedTapBlock onA(&b.ctx, tapIn, sharedOut, &Ref::Line(*b.writer));
    EXPECT_FALSE(a.tap->ProcessPair(onA, 64));
    EXPECT_TRUE(a.tap->ProcessPair(*b.tap, 64));
}

}  // namespace
}  // namespace modulated_tap_pair

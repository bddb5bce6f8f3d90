// The delay writer 0x111 and the modulated tap 0x231 once their smoothers have come to rest (the
// writer's fade a scaled block copy into the ring, the tap's reads free of the frame before, eight
// frames a vector where the processor has AVX-512, and its SSE2 loop) against the loops that
// stepped the smoothers every frame. A tap standing before its writer on one line, as in a chain,
// on two sides built alike: every tap output, the line and the smoothers' states must match bit
// for bit over runs of every length from 0 to 128 frames, with silent, denormal, ordinary and
// non-finite input, lines shorter than a block (wrapping within a run), about a block and
// long, a writer without storage, base and depth delays near the newest sample, across the far
// end of the line and beyond it, the fade and the tap both gliding and at rest.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/loop_state.h"
#include "kernel/blocks/tests/support/non_finite_signals.h"
#include "kernel/blocks/tests/support/shared_line_reference.h"

// Its own namespace: the test files compile in batches, whose file-local names meet.
namespace shared_line_rest {
namespace {

using Ref = KzSharedLineReferenceLoops;

// A low rate keeps the long line short enough to compare whole after every run.
constexpr float kRate = 8000.0f;

// A writer and the tap before it on the writer's line, on buses of their own.
struct LineSide {
    explicit LineSide(float seconds) {
        ctx.rate = kRate;
        ctx.invRate = 1.0f / kRate;
        float* writerIn[KZ_BLOCK_BUSES] = {source.data()};
        float* tapIn[KZ_BLOCK_BUSES] = {modulation.data()};
        float* tapOut[KZ_BLOCK_BUSES] = {tapped.data()};
        float* none[KZ_BLOCK_BUSES] = {};
        auto* line = new KzSharedDelayLine(0);
        writer = std::make_unique<KzDelayWriterBlock>(&ctx, writerIn, none,
                                                      KzBitsFromFloat(seconds), line);
        tap = std::make_unique<KzModulatedTapBlock>(&ctx, tapIn, tapOut, line);
        writer->Update();
        tap->Update();
    }

    KzEngineContext ctx;
    std::array<float, KZ_BLOCK_FRAMES> source{};
    std::array<float, KZ_BLOCK_FRAMES> modulation{};
    std::array<float, KZ_BLOCK_FRAMES> tapped{};
    std::unique_ptr<KzDelayWriterBlock> writer;
    std::unique_ptr<KzModulatedTapBlock> tap;
};

struct RestCase {
    const char* name;
    float writerSeconds;   // 1e-5 s at 8 kHz is no sample: the writer keeps no storage
    float depthSmoothing;  // Hz; 10000 comes to rest within a few frames
    float baseSmoothing;
    bool tapAtRest;  // whether runs must find the tap at rest
};

constexpr RestCase kCases[] = {
    {"LineShorterThanABlock", 0.001f, 10000.0f, 10000.0f, true},
    {"LineAboutABlock", 0.02f, 10000.0f, 10000.0f, true},
    {"LongLine", 2.1f, 10000.0f, 10000.0f, true},
    {"NoStorage", 1e-5f, 10000.0f, 10000.0f, false},
    {"DepthGliding", 0.02f, 0.5f, 10000.0f, false},
    {"BaseGliding", 0.02f, 10000.0f, 0.5f, false},
};

// Base and depth delays in seconds, set again every 33rd run: at the newest sample, within a
// short line, past it, across a long line and past its end.
constexpr float kBaseSeconds[] = {0.0f, 0.0005f, 0.004f, 0.3f, 2.0f, 0.0125f, 1.9f};
constexpr float kDepthSeconds[] = {0.0f, 0.001f, 0.05f, 2.0f, 0.0004f};

void Settings(LineSide& side, std::uint32_t run, const RestCase& c) {
    if (run == 0) {
        kz_test::SetFloat(*side.tap, 448, c.depthSmoothing);
        kz_test::SetFloat(*side.tap, 320, c.baseSmoothing);
    }
    if (run % 33 == 0) {
        const std::uint32_t k = run / 33;
        kz_test::SetFloat(*side.tap, 64, kBaseSeconds[k % std::size(kBaseSeconds)]);
        kz_test::SetFloat(*side.tap, 192, kDepthSeconds[(k * 3) % std::size(kDepthSeconds)]);
    }
}

// The fade's pole takes some 65000 frames to rest: moved straight to where its glide ends.
void SettleFade(KzParamSmoother& fade) {
    for (std::uint32_t i = 0; i < 1000000; ++i) {
        const float before = fade.state;
        if (kz_test::SameBits(fade.Step(), before)) {
            return;
        }
    }
}

bool FadeAtRest(KzDelayWriterBlock& writer) {
    KzParamSmoother fade = Ref::Fade(writer);
    const float before = fade.state;
    return std::bit_cast<std::uint32_t>(fade.Step()) == std::bit_cast<std::uint32_t>(before);
}

bool TapAtRest(KzModulatedTapBlock& tap) {
    KzGainParamSmoother depth = Ref::Depth(tap);
    KzParamSmoother base = Ref::Base(tap);
    const float d = depth.state;
    const float b = base.state;
    return std::bit_cast<std::uint32_t>(depth.Step(Ref::DepthTarget(tap))) ==
               std::bit_cast<std::uint32_t>(d) &&
           std::bit_cast<std::uint32_t>(base.Step()) == std::bit_cast<std::uint32_t>(b);
}

class SharedLineRest : public testing::TestWithParam<RestCase> {};

TEST_P(SharedLineRest, LoopsMatchTheLoopsTheyReplaced) {
    const RestCase& c = GetParam();
    const kz_test::LoopSignals signals = kz_test::SignalsWithNonFinite();
    const std::vector<std::uint32_t> runs = kz_test::EveryRunLength();
    for (const bool wide : {true, false}) {
        for (std::uint32_t signal = 0; signal < signals.count; ++signal) {
            SCOPED_TRACE(testing::Message()
                         << (wide ? "wide, " : "SSE2, ") << signals.name(signal));
            LineSide fresh(c.writerSeconds);
            LineSide reference(c.writerSeconds);
            fresh.tap->AllowWideVectors(wide);
            std::uint32_t frame = 0;
            std::uint32_t fadeRests = 0;
            std::uint32_t tapRests = 0;
            for (std::uint32_t pass = 0; pass < 2; ++pass) {
                for (std::uint32_t run = 0; run < runs.size(); ++run) {
                    const std::uint32_t frames = runs[run];
                    Settings(fresh, run, c);
                    Settings(reference, run, c);
                    // The fade's glide ends at 1, where a scaled copy would pass for a plain
                    // one: in the second pass it rests at a half.
                    if ((pass == 0 && run == 60) || (pass == 1 && run == 0)) {
                        for (LineSide* side : {&fresh, &reference}) {
                            if (pass == 1) {
                                Ref::Fade(*side->writer).SetTarget(0.5f);
                            }
                            SettleFade(Ref::Fade(*side->writer));
                        }
                    }
                    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                        fresh.source[i] = reference.source[i] = signals.at(signal, frame + i, 0);
                        fresh.modulation[i] = reference.modulation[i] =
                            signals.at(signal, frame + i, 1);
                    }
                    frame += frames;
                    fadeRests += frames > 0 && FadeAtRest(*reference.writer) ? 1 : 0;
                    tapRests += frames > 0 && TapAtRest(*reference.tap) ? 1 : 0;
                    fresh.tap->Process(frames);
                    fresh.writer->Process(frames);
                    Ref::Tap(*reference.tap, frames);
                    Ref::Writer(*reference.writer, frames);
                    ASSERT_TRUE(kz_test::SameBits(fresh.tapped.data(), reference.tapped.data(),
                                                  KZ_BLOCK_FRAMES))
                        << "pass " << pass << ", run " << run;
                    kz_test::ExpectSameLine(Ref::Line(*fresh.writer), Ref::Line(*reference.writer));
                    ASSERT_TRUE(kz_test::SameBits(Ref::Fade(*fresh.writer).state,
                                                  Ref::Fade(*reference.writer).state));
                    ASSERT_TRUE(kz_test::SameBits(Ref::Depth(*fresh.tap).state,
                                                  Ref::Depth(*reference.tap).state));
                    ASSERT_TRUE(kz_test::SameBits(Ref::Base(*fresh.tap).state,
                                                  Ref::Base(*reference.tap).state));
                }
            }
            // Both ways of each loop ran.
            EXPECT_GT(fadeRests, 100u);
            EXPECT_LT(fadeRests, 2 * runs.size() - 50);
            if (c.tapAtRest) {
                EXPECT_GT(tapRests, 100u);
            } else if (Ref::Line(*fresh.writer).HasStorage()) {
                EXPECT_LT(tapRests, 2 * runs.size() - 100);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, SharedLineRest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RestCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace shared_line_rest

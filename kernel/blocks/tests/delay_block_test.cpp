// Delay blocks: delay times in samples at 44100 and 48000 Hz measured from impulse responses,
// the reverse delay's segments, the half-rate taps and their bus limit, parameter answers, and
// the line replacement under the engine lock.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kernel/blocks/delay/filtered_mod_delay_block.h"
#include "kernel/blocks/delay/short_delay_block.h"
#include "kernel/blocks/delay/smooth_delay_blocks.h"
#include "kernel/blocks/delay/tapped_delay_block.h"
#include "kernel/blocks/delay/windowed_delay_block.h"
#include "kernel/blocks/tests/support/block_rig.h"

namespace {

using kz_test::BlockRig;
using kz_test::kNanBits;
using kz_test::SetBits;
using kz_test::SetFloat;

constexpr double kRates[] = {44100.0, 48000.0};

// Runs silence long enough for 18 Hz glides (input fades) to settle.
void Settle(KzBlock& block, BlockRig& rig) {
    rig.FillInput(0, 0.0f);
    for (int i = 0; i < 120; ++i) {
        block.Process(KZ_BLOCK_FRAMES);
    }
}

// Feeds a unit impulse on input 0 and answers the centroid (in frames after the impulse) of the
// response on each of the first two outputs, counting samples above 1e-6 within `frames`.
struct Centroids {
    double out[2] = {0.0, 0.0};
};
Centroids ImpulseCentroids(KzBlock& block, BlockRig& rig, std::uint32_t frames) {
    double weighted[2] = {0.0, 0.0};
    double total[2] = {0.0, 0.0};
    rig.FillInput(0, 0.0f);
    rig.In(0)[0] = 1.0f;
    for (std::uint32_t start = 0; start < frames; start += KZ_BLOCK_FRAMES) {
        block.Process(KZ_BLOCK_FRAMES);
        rig.In(0)[0] = 0.0f;
        for (std::uint32_t k = 0; k < 2; ++k) {
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                const double y = rig.Out(k)[i];
                if (std::fabs(y) > 1e-6) {
                    weighted[k] += y * (start + i);
                    total[k] += y;
                }
            }
        }
    }
    Centroids c;
    for (std::uint32_t k = 0; k < 2; ++k) {
        c.out[k] = total[k] != 0.0 ? weighted[k] / total[k] : -1.0;
    }
    return c;
}

// ---- 0x106 ----

TEST(KzShortDelayTest, DelayInSamplesAtBothRates) {
    for (double rate : kRates) {
        BlockRig rig(static_cast<float>(rate));
        KzShortDelayBlock block(&rig.ctx, rig.inputs, rig.outputs);
        ASSERT_EQ(SetFloat(block, 1, 1.0f), KZ_ENGINE_OK);  // the full 12.7 ms
        block.Reset();
        Settle(block, rig);
        const Centroids c = ImpulseCentroids(block, rig, 1024);
        const double expected = 1.0 + rate * 0.0127;  // 561.07 and 610.6 samples
        EXPECT_NEAR(c.out[0], expected, 2e-3) << rate;

        // A delay beyond the 611-sample line reads its oldest sample.
        ASSERT_EQ(SetFloat(block, 2, 0.02f), KZ_ENGINE_OK);
        block.Reset();
        Settle(block, rig);
        EXPECT_NEAR(ImpulseCentroids(block, rig, 1024).out[0], 611.0, 1e-9) << rate;
    }
}

TEST(KzShortDelayTest, ParameterAnswersAndBothChannels) {
    BlockRig rig;
    KzShortDelayBlock block(&rig.ctx, rig.inputs, rig.outputs);
    EXPECT_EQ(SetBits(block, 1, kNanBits), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetFloat(block, 3, 0.5f), KZ_ENGINE_ERR_UNKNOWN);
    ASSERT_EQ(SetFloat(block, 2, 10.0f / 44100.0f), KZ_ENGINE_OK);  // 11 samples
    block.Reset();
    Settle(block, rig);
    rig.FillInput(1, 0.0f);
    rig.In(1)[0] = 1.0f;
    rig.In(0)[0] = 0.0f;
    block.Process(KZ_BLOCK_FRAMES);
    EXPECT_NEAR(rig.Out(1)[11], 1.0, 1e-4);
    EXPECT_LT(std::fabs(rig.Out(0)[11]), 1e-6f);
}

// ---- 0x23a and 0x23b ----

// A new block starts as a reset one: a block that ran (its lines written, its fade and its delay
// glided) and was then reset answers the same input with the same bits.
TEST(KzShortDelayTest, ANewBlockRunsAsAUsedBlockReset) {
    BlockRig freshRig;
    BlockRig usedRig;
    KzShortDelayBlock fresh(&freshRig.ctx, freshRig.inputs, freshRig.outputs);
    KzShortDelayBlock used(&usedRig.ctx, usedRig.inputs, usedRig.outputs);
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        usedRig.In(0)[i] = std::sin(0.05f * static_cast<float>(i));
        usedRig.In(1)[i] = -0.5f;
    }
    for (int block = 0; block < 40; ++block) {
        used.Process(KZ_BLOCK_FRAMES);
    }
    used.Reset();
    for (int block = 0; block < 40; ++block) {
        for (std::uint32_t k = 0; k < 2; ++k) {
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                const float x =
                    std::cos(0.03f * static_cast<float>(block * KZ_BLOCK_FRAMES + i + k));
                freshRig.In(k)[i] = x;
                usedRig.In(k)[i] = x;
            }
        }
        fresh.Process(KZ_BLOCK_FRAMES);
        used.Process(KZ_BLOCK_FRAMES);
        for (std::uint32_t k = 0; k < 2; ++k) {
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(freshRig.Out(k)[i]),
                          std::bit_cast<std::uint32_t>(usedRig.Out(k)[i]))
                    << "block " << block << " output " << k << " frame " << i;
            }
        }
    }
}

TEST(KzSmoothDelayTest, TapTimesInSamplesAtBothRates) {
    for (double rate : kRates) {
        BlockRig rig(static_cast<float>(rate));
        KzSmoothDelayBlock block(&rig.ctx, rig.inputs, rig.outputs);
        ASSERT_EQ(SetFloat(block, KzMakeParamId(6, 1), 0.0f), KZ_ENGINE_OK);  // out 0 <- tap 1
        ASSERT_EQ(SetFloat(block, KzMakeParamId(7, 2), 0.0f), KZ_ENGINE_OK);  // out 1 <- tap 2
        block.Reset();
        Settle(block, rig);
        const double offset = rate * 0.0004096;
        const double tap1 = 0.5 * rate + offset;  // 22068.06 at 44100 Hz
        const Centroids c = ImpulseCentroids(block, rig, static_cast<std::uint32_t>(tap1) + 512);
        EXPECT_NEAR(c.out[0], tap1, 0.02) << rate;
        // Tap 2 reads after the write: one sample less in effect.
        EXPECT_NEAR(c.out[1], tap1 - 1.0, 0.02) << rate;
    }
}

TEST(KzSmoothDelayTest, VariantTimesPerLineAtBothRates) {
    for (double rate : kRates) {
        BlockRig rig(static_cast<float>(rate));
        KzSmoothDelayVariantBlock block(&rig.ctx, rig.inputs, rig.outputs);
        ASSERT_EQ(SetFloat(block, KzMakeParamId(2, 64), 0.25f), KZ_ENGINE_OK);  // time A
        ASSERT_EQ(SetFloat(block, KzMakeParamId(6, 64), 0.1f), KZ_ENGINE_OK);   // time B
        block.Reset();
        Settle(block, rig);
        const double offset = rate * 0.0004096;
        const Centroids c =
            ImpulseCentroids(block, rig, static_cast<std::uint32_t>(0.25 * rate) + 512);
        EXPECT_NEAR(c.out[0], 0.25 * rate + offset, 0.02) << rate;
        EXPECT_NEAR(c.out[1], 0.1 * rate + offset, 0.02) << rate;
    }
}

TEST(KzSmoothDelayTest, FeedbackRepeatsTheEcho) {
    BlockRig rig;
    KzSmoothDelayVariantBlock block(&rig.ctx, rig.inputs, rig.outputs);
    SetFloat(block, KzMakeParamId(2, 64), 100.0f / 44100.0f);
    SetFloat(block, KzMakeParamId(3, 2), -6.0f);  // feedback A
    block.Reset();
    Settle(block, rig);
    std::vector<float> y;
    rig.In(0)[0] = 1.0f;
    for (int n = 0; n < 4; ++n) {
        block.Process(KZ_BLOCK_FRAMES);
        rig.In(0)[0] = 0.0f;
        y.insert(y.end(), rig.Out(0), rig.Out(0) + KZ_BLOCK_FRAMES);
    }
    // Echoes every 100 frames plus the latency offset (18.06 frames), the second 6 dB down.
    const double delay = 100.0 + 44100.0 * 0.0004096;
    const auto at = [&](double d) {
        const auto k = static_cast<std::size_t>(d);
        return static_cast<double>(y[k]) + y[k + 1];
    };
    const double first = at(delay);
    const double second = at(2.0 * delay) + y[static_cast<std::size_t>(2.0 * delay) + 2];
    EXPECT_NEAR(first, 1.0, 1e-3);
    EXPECT_NEAR(second, std::pow(10.0, -6.0 / 20.0), 1e-3);
}

TEST(KzSmoothDelayTest, ParameterAnswers) {
    struct Case {
        bool variant;
        std::uint32_t section;
        std::uint32_t index;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {false, 0, 5, 0},   {false, 1, 9, 0},  {false, 2, 64, 0}, {false, 2, 320, 0},
        {false, 2, 7, 0},   {false, 3, 1, 0},  {false, 3, 65, 0}, {false, 3, 3, 3},
        {false, 4, 1, 1},   {false, 5, 64, 0}, {false, 5, 9, 0},  {false, 6, 64, 0},
        {false, 6, 320, 3}, {false, 6, 3, 3},  {false, 7, 2, 0},  {false, 7, 5, 3},
        {false, 8, 1, 1},   {true, 0, 5, 0},   {true, 2, 64, 0},  {true, 3, 3, 3},
        {true, 4, 1, 1},    {true, 5, 64, 1},  {true, 6, 64, 0},  {true, 6, 320, 0},
        {true, 6, 1, 0},    {true, 7, 1, 0},   {true, 7, 65, 0},  {true, 7, 3, 3},
        {true, 9, 1, 1},
    };
    for (const Case& c : cases) {
        BlockRig rig;
        KzSmoothDelayBlock plain(&rig.ctx, rig.inputs, rig.outputs);
        KzSmoothDelayVariantBlock variant(&rig.ctx, rig.inputs, rig.outputs);
        KzBlock& block = c.variant ? static_cast<KzBlock&>(variant) : plain;
        EXPECT_EQ(SetFloat(block, KzMakeParamId(c.section, c.index), -6.0f), c.expected)
            << c.variant << " " << c.section << "," << c.index;
    }
    BlockRig rig;
    KzSmoothDelayBlock block(&rig.ctx, rig.inputs, rig.outputs);
    EXPECT_EQ(SetBits(block, KzMakeParamId(3, 1), kNanBits), KZ_ENGINE_ERR_BAD_VALUE);
}

TEST(KzSmoothDelayTest, UpdateSwapsTheResizedLineUnderTheEngineLock) {
    struct LockLog {
        int locks = 0;
        int unlocks = 0;
    } log;
    BlockRig rig;
    KzSmoothDelayVariantBlock block(&rig.ctx, rig.inputs, rig.outputs);
    rig.ctx.userData = &log;
    rig.ctx.lock = [](std::uint32_t atDispatch, void* u) {
        EXPECT_EQ(atDispatch, 0u);  // called from the message thread: the callback raises
        ++static_cast<LockLog*>(u)->locks;
    };
    rig.ctx.unlock = [](void* u) { ++static_cast<LockLog*>(u)->unlocks; };
    rig.ctx.rate = 48000.0f;
    rig.ctx.invRate = 1.0f / 48000.0f;
    EXPECT_EQ(block.Update(), 0u);
    EXPECT_EQ(log.locks, 2);  // one exchange per line
    EXPECT_EQ(log.unlocks, 2);
    // The default 0.5 s and the latency offset now count 48000 Hz samples.
    block.Reset();
    Settle(block, rig);
    const Centroids c = ImpulseCentroids(block, rig, 24600);
    EXPECT_NEAR(c.out[0], 24000.0 + 48000.0 * 0.0004096, 0.02);
    EXPECT_NEAR(c.out[1], 24000.0 + 48000.0 * 0.0004096, 0.02);
}

// ---- 0x217 ----

TEST(KzFilteredModDelayTest, BaseDelaysAtBothRatesAndFeedback) {
    for (double rate : kRates) {
        BlockRig rig(static_cast<float>(rate));
        KzFilteredModDelayBlock block(&rig.ctx, rig.inputs, rig.outputs);
        ASSERT_EQ(SetFloat(block, KzMakeParamId(3, 1), 0.0f), KZ_ENGINE_OK);  // level 0 dB
        ASSERT_EQ(SetFloat(block, KzMakeParamId(8, 1), 0.05f), KZ_ENGINE_OK);
        ASSERT_EQ(SetFloat(block, KzMakeParamId(8, 2), 0.0f), KZ_ENGINE_OK);
        ASSERT_EQ(SetFloat(block, KzMakeParamId(9, 1), 0.02f), KZ_ENGINE_OK);
        ASSERT_EQ(SetFloat(block, KzMakeParamId(9, 2), 0.0f), KZ_ENGINE_OK);
        block.Reset();
        Settle(block, rig);
        const Centroids c = ImpulseCentroids(block, rig, static_cast<std::uint32_t>(0.06 * rate));
        EXPECT_NEAR(c.out[0], static_cast<float>(0.05f * static_cast<float>(rate)), 1e-3) << rate;
        EXPECT_NEAR(c.out[1], static_cast<float>(0.02f * static_cast<float>(rate)), 1e-3) << rate;
    }
    // Feedback 0.5 on channel 1: the second echo at twice the delay, half as loud.
    BlockRig rig;
    KzFilteredModDelayBlock block(&rig.ctx, rig.inputs, rig.outputs);
    SetFloat(block, KzMakeParamId(3, 1), 0.0f);
    SetFloat(block, KzMakeParamId(8, 1), 100.0f / 44100.0f);
    SetFloat(block, KzMakeParamId(8, 2), 0.0f);
    SetFloat(block, KzMakeParamId(8, 3), 0.5f);
    block.Reset();
    Settle(block, rig);
    rig.In(0)[0] = 1.0f;
    block.Process(KZ_BLOCK_FRAMES);
    rig.In(0)[0] = 0.0f;
    std::vector<float> y(rig.Out(0), rig.Out(0) + KZ_BLOCK_FRAMES);
    block.Process(KZ_BLOCK_FRAMES);
    y.insert(y.end(), rig.Out(0), rig.Out(0) + KZ_BLOCK_FRAMES);
    EXPECT_NEAR(y[100] + y[101], 1.0, 1e-4);
    EXPECT_NEAR(y[200] + y[201] + y[202], 0.5, 1e-4);
}

TEST(KzFilteredModDelayTest, ShapeIsAClampedPolynomial) {
    const float triangle[5] = {0.0f, 1.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_FLOAT_EQ(KzFilteredModDelayBlock::Shape(triangle, 0.25f), 0.25f);
    const float steep[5] = {0.0f, 3.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_FLOAT_EQ(KzFilteredModDelayBlock::Shape(steep, 0.5f), 1.0f);
    const float low[5] = {-2.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_FLOAT_EQ(KzFilteredModDelayBlock::Shape(low, 0.5f), -1.0f);
    const float cubic[5] = {0.1f, 0.2f, 0.3f, 0.4f, -0.5f};
    EXPECT_FLOAT_EQ(KzFilteredModDelayBlock::Shape(cubic, 0.5f),
                    0.1f + 0.5f * (0.2f + 0.5f * (0.3f + 0.5f * (0.4f + 0.5f * -0.5f))));
}

TEST(KzFilteredModDelayTest, ShapeCoefficientsMoveEachChannelsReadPoint) {
    // Constant shapes hold each read point at base + depth x shape: channel 1 at c0 = 0.5 (set
    // through index 64, which is index 0 modulo 64), channel 2 at d0 = -2, limited to -1.
    const double rate = 44100.0;
    BlockRig rig(static_cast<float>(rate));
    KzFilteredModDelayBlock block(&rig.ctx, rig.inputs, rig.outputs);
    ASSERT_EQ(SetFloat(block, KzMakeParamId(3, 1), 0.0f), KZ_ENGINE_OK);  // level 0 dB
    for (std::uint32_t section : {8u, 9u}) {
        ASSERT_EQ(SetFloat(block, KzMakeParamId(section, 1), 0.05f), KZ_ENGINE_OK);  // base
        ASSERT_EQ(SetFloat(block, KzMakeParamId(section, 2), 0.02f), KZ_ENGINE_OK);  // depth
    }
    ASSERT_EQ(SetFloat(block, KzMakeParamId(5, 64), 0.5f), KZ_ENGINE_OK);
    ASSERT_EQ(SetFloat(block, KzMakeParamId(6, 0), -2.0f), KZ_ENGINE_OK);
    block.Reset();
    Settle(block, rig);
    const Centroids c = ImpulseCentroids(block, rig, static_cast<std::uint32_t>(0.07 * rate));
    EXPECT_NEAR(c.out[0], (0.05 + 0.5 * 0.02) * rate, 0.05);
    EXPECT_NEAR(c.out[1], (0.05 - 0.02) * rate, 0.05);
}

TEST(KzFilteredModDelayTest, ParameterAnswers) {
    struct Case {
        std::uint32_t section;
        std::uint32_t index;
        std::uint32_t bits;
        std::uint32_t expected;
    };
    const std::uint32_t one = KzBitsFromFloat(1.0f);
    const Case cases[] = {
        {0, 1, one, 0},
        {10, 1, one, 1},
        {3, 1, kNanBits, 0},  // ignored
        {3, 2, one, 0},
        {4, 1, KzBitsFromFloat(0.0f), 0},  // out of range: ignored
        {4, 2, KzBitsFromFloat(200.0f), 2},
        {4, 2, KzBitsFromFloat(-90.0f), 0},
        {4, 3, one, 3},
        {4, 1, kNanBits, 2},
        {5, 9, one, 0},
        {7, 1, one, 0},
        {8, 1, KzBitsFromFloat(0.2f), 2},
        {9, 2, KzBitsFromFloat(-0.01f), 2},
        {9, 3, KzBitsFromFloat(-0.7f), 0},
        {8, 4, one, 0},
        {1, 1, 3, 0},                          // forwarded: the type is an integer
        {2, 2, kNanBits, 2},                   // forwarded: the section refuses it
        {1, 2, KzBitsFromFloat(22050.0f), 2},  // a cut-off the section cannot take
        {2, 4, KzBitsFromFloat(-1.0f), 2},     // a negative Q
    };
    for (const Case& c : cases) {
        BlockRig rig;
        KzFilteredModDelayBlock block(&rig.ctx, rig.inputs, rig.outputs);
        EXPECT_EQ(SetBits(block, KzMakeParamId(c.section, c.index), c.bits), c.expected)
            << c.section << "," << c.index;
    }
}

// ---- 0x114 ----

TEST(KzWindowedDelayTest, UsedSizeAndRefusedSegments) {
    for (double rate : kRates) {
        BlockRig rig(static_cast<float>(rate));
        KzWindowedDelayBlock block(&rig.ctx, rig.inputs, rig.outputs);
        EXPECT_EQ(block.Capacity(), static_cast<std::uint32_t>(4 * rate));
        EXPECT_EQ(block.UsedSize(), static_cast<std::uint32_t>(2 * rate));  // T = 1 s
        ASSERT_EQ(SetFloat(block, 1, 0.5f), KZ_ENGINE_OK);
        EXPECT_EQ(block.UsedSize(), static_cast<std::uint32_t>(rate));
        ASSERT_EQ(SetFloat(block, 1, 2.0f), KZ_ENGINE_OK);  // exactly the whole buffer
        EXPECT_EQ(block.UsedSize(), block.Capacity());
        for (float t : {0.0f, -0.5f, 2.5f, 1e-6f}) {
            EXPECT_EQ(SetFloat(block, 1, t), KZ_ENGINE_ERR_BAD_VALUE) << t;
        }
        EXPECT_EQ(block.UsedSize(), block.Capacity());
        EXPECT_EQ(SetFloat(block, 2, 1.0f), KZ_ENGINE_ERR_UNKNOWN);
        EXPECT_EQ(SetBits(block, 3, kNanBits), KZ_ENGINE_ERR_BAD_VALUE);
    }
}

TEST(KzWindowedDelayTest, PlaysTimeReversedSegmentsSplicedEverySegmentTime) {
    BlockRig rig(48000.0f);
    KzWindowedDelayBlock block(&rig.ctx, rig.inputs, rig.outputs);
    ASSERT_EQ(SetFloat(block, 1, 0.5f), KZ_ENGINE_OK);  // S = 48000, splice every 24000
    const std::uint32_t total = 563 * KZ_BLOCK_FRAMES;  // 72064 frames
    std::vector<float> x(total);
    std::vector<float> y(total);
    for (std::uint32_t n = 0; n < total; ++n) {
        x[n] = static_cast<float>(n) * 1e-5f;
    }
    for (std::uint32_t start = 0; start < total; start += KZ_BLOCK_FRAMES) {
        std::copy(x.begin() + start, x.begin() + start + KZ_BLOCK_FRAMES, rig.In(0));
        block.Process(KZ_BLOCK_FRAMES);
        std::copy(rig.Out(0), rig.Out(0) + KZ_BLOCK_FRAMES, y.begin() + start);
    }
    // Away from the splices (window 1), frame n plays the input of frame S - n (or 2S - n).
    for (std::uint32_t n = 24500; n < 47500; n += 250) {
        EXPECT_NEAR(y[n], x[48000 - n], 1e-6) << n;
    }
    for (std::uint32_t n = 48500; n < 71500; n += 250) {
        EXPECT_NEAR(y[n], x[96000 - n], 1e-6) << n;
    }
    // At the splices the window closes.
    EXPECT_LT(std::fabs(y[24000]), 0.01f);
    EXPECT_LT(std::fabs(y[48000]), 0.01f);
}

// ---- 0x203 ----

// Whether an impulse written at half-rate frame j comes out on interleaved channel `channel`
// exactly `offset` half-rate frames later (offset 1: the frame it was written in). Of each call's
// 64 half-rate frames only the first 16 reach the bus, so j is chosen to put the arrival at the
// start of a call, where a tap one frame early or late shows as a miss.
bool TapLandsAt(KzBlock& block, BlockRig& rig, std::uint32_t channel, std::uint32_t offset) {
    constexpr std::uint32_t kHalf = KZ_BLOCK_FRAMES / 2;
    const std::uint32_t j = (kHalf - (offset - 1) % kHalf) % kHalf;
    const std::uint32_t arrival = j + offset - 1;
    block.Reset();
    rig.FillInput(0, 0.0f);
    rig.In(0)[j] = 1.0f;
    for (std::uint32_t call = 0; call <= arrival / kHalf; ++call) {
        block.Process(KZ_BLOCK_FRAMES);
        rig.In(0)[j] = 0.0f;
    }
    const float* taps = rig.Out(0);
    for (std::uint32_t frame = 0; frame < 4; ++frame) {
        const float expected = frame == 0 ? 1.0f : 0.0f;
        if (std::fabs(taps[8 * frame + channel] - expected) > 1e-6f) {
            return false;
        }
    }
    return true;
}

TEST(KzTappedDelayTest, DefaultOffsetsPerRateAndHalfRateCounting) {
    // Taps A1-A4 and B1-B4 start at 0.2, 0.24, 0.28 and 0.32 s in half-rate frames.
    const std::uint32_t expected[2][4] = {{4410, 5292, 6174, 7056}, {4800, 5760, 6720, 7680}};
    for (std::uint32_t r = 0; r < 2; ++r) {
        BlockRig rig(static_cast<float>(kRates[r]));
        KzTappedDelayBlock block(&rig.ctx, rig.inputs, rig.outputs);
        for (std::uint32_t k = 0; k < 4; ++k) {
            EXPECT_TRUE(TapLandsAt(block, rig, 2 * k, expected[r][k])) << kRates[r] << " A" << k;
            EXPECT_TRUE(TapLandsAt(block, rig, 2 * k + 1, expected[r][k]))
                << kRates[r] << " B" << k;
        }
    }
    BlockRig rig;
    KzTappedDelayBlock block(&rig.ctx, rig.inputs, rig.outputs);
    // n = 127 handles 63 and 64 half-rate frames on alternate calls.
    const std::uint32_t expectedFrames[] = {63, 64, 63, 64};
    for (std::uint32_t m : expectedFrames) {
        EXPECT_EQ(block.HalfRateFrames(127), m);
        block.Process(127);
    }
    // A time whose product with 24000 truncates to 0 is stored as 4.1666666e-5 s: offset 1.
    ASSERT_EQ(SetFloat(block, 1, 1e-6f), KZ_ENGINE_OK);
    EXPECT_TRUE(TapLandsAt(block, rig, 0, 1));
    EXPECT_EQ(SetFloat(block, 11, 0.1f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetFloat(block, 0x401, 2.1e-4f), KZ_ENGINE_OK);  // acts as id 1: offset 5
    EXPECT_TRUE(TapLandsAt(block, rig, 0, 5));
    EXPECT_EQ(SetFloat(block, 5, 1.5f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetFloat(block, 9, -0.1f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetBits(block, 10, kz_test::kDenormalBits), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetBits(block, 3, 0x80000000u), KZ_ENGINE_OK);  // -0 is a time of 0
    EXPECT_EQ(SetFloat(block, 0, 0.1f), KZ_ENGINE_ERR_BAD_VALUE);
}

TEST(KzTappedDelayTest, TapsLandInTheInterleavedStreamWithinTheBus) {
    BlockRig rig;
    KzTappedDelayBlock block(&rig.ctx, rig.inputs, rig.outputs);
    ASSERT_EQ(SetFloat(block, 1, 2.1e-4f), KZ_ENGINE_OK);  // A1: offset 5
    ASSERT_EQ(SetFloat(block, 6, 3.0e-4f), KZ_ENGINE_OK);  // B2: offset trunc(7.115) = 7
    ASSERT_EQ(SetFloat(block, 10, -6.0f), KZ_ENGINE_OK);
    rig.FillInput(0, 0.0f);
    rig.In(0)[0] = 1.0f;  // half-rate frame 0
    rig.FillOutputs(-7.0f);
    block.Process(KZ_BLOCK_FRAMES);  // 64 half-rate frames; 16 fit a bus
    const float* taps = rig.Out(0);
    const float* scaled = rig.Out(1);
    // Offset d reads the sample written d - 1 half-rate frames earlier (d = 1: just written).
    EXPECT_EQ(taps[8 * 4 + 0], 1.0f);  // A1 in frame 4
    EXPECT_EQ(taps[8 * 6 + 3], 1.0f);  // B2 in frame 6
    EXPECT_NEAR(scaled[8 * 4 + 0], std::pow(10.0, -6.0 / 20.0), 1e-6);
    float sum = 0.0f;
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        sum += taps[i];
    }
    EXPECT_NEAR(sum, 2.0f, 1e-9f);
    // Nothing beyond the two output buses was written.
    EXPECT_EQ(rig.Out(2)[0], -7.0f);
    EXPECT_EQ(rig.Out(2)[KZ_BLOCK_FRAMES - 1], -7.0f);

    // A pre-delay shifts every tap.
    ASSERT_EQ(SetFloat(block, 9, 4.0f / 44100.0f), KZ_ENGINE_OK);  // trunc(2.5) = 2 frames
    block.Reset();
    rig.In(0)[0] = 1.0f;
    block.Process(KZ_BLOCK_FRAMES);
    EXPECT_EQ(taps[8 * 6 + 0], 1.0f);

    // A pre-delay beyond the line is stored as given (no overflowing conversion when it is
    // checked against the minimum time) and reads the line's oldest samples.
    ASSERT_EQ(SetFloat(block, 9, 1e9f), KZ_ENGINE_OK);
    block.Reset();
    block.Process(KZ_BLOCK_FRAMES);
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        ASSERT_LT(std::fabs(taps[i]), 1e-12f) << i;
    }
}

}  // namespace

// The input analyser: reset values, peak-hold change-over, blend rise and output routing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "kernel/engine/input/input_analyzer.h"

namespace {

class InputAnalyzerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The rate and its inverse must be set before Reset, which derives the attack, release and
        // blend step from the host context.
        ctx_.rate = 48000.0f;
        ctx_.invRate = 1.0f / 48000.0f;
        // Only the first two bus slots are given; aggregate initialisation leaves any further
        // slots null. The same array is bound for both arguments, so whatever the analyser writes
        // lands in left_ and right_.
        float* buses[KZ_BLOCK_BUSES] = {left_, right_};
        analyzer_.SetHost(&ctx_);
        analyzer_.BindBuses(buses, buses);
        analyzer_.Reset();
    }
    // One block of 16-bit stereo frames from two sample generators.
    template <typename F0, typename F1>
    void Run(std::uint32_t frames, F0 ch0, F1 ch1) {
        // Four bytes a frame: channel 0's 16-bit sample first, then channel 1's, each copied in
        // native byte order.
        std::vector<std::uint8_t> raw(4 * frames);
        for (std::uint32_t i = 0; i < frames; ++i) {
            const auto a = static_cast<std::int16_t>(ch0(i));
            const auto b = static_cast<std::int16_t>(ch1(i));
            std::memcpy(&raw[4 * i], &a, 2);
            std::memcpy(&raw[4 * i + 2], &b, 2);
        }
        analyzer_.Analyze(raw.data(), frames, KzSampleCoding::Pcm16);
    }

    KzEngineContext ctx_;
    KzInputAnalyzer analyzer_;
    float left_[KZ_BLOCK_FRAMES] = {};
    float right_[KZ_BLOCK_FRAMES] = {};
};

// Worked values at 48 kHz: the attack is exp(-pi), about 0.0432, whatever the rate. The release is
// exp(-100 pi / 48000), and the blend step is 1 / 3072, so the blend climbs from 0 to 1 in 3072
// frames.
TEST_F(InputAnalyzerTest, ResetComputesItsConstantsFromTheRate) {
    EXPECT_FLOAT_EQ(analyzer_.attack(), static_cast<float>(std::exp(-std::numbers::pi)));
    EXPECT_NEAR(analyzer_.attack(), 0.0432139f, 1e-7f);
    EXPECT_FLOAT_EQ(analyzer_.release(),
                    static_cast<float>(std::exp(-100.0 * std::numbers::pi / 48000.0)));
    EXPECT_FLOAT_EQ(analyzer_.blendStep(), static_cast<float>(1.0 / (0.064 * 48000.0)));
    EXPECT_EQ(analyzer_.blend(), 0.0f);
    EXPECT_EQ(analyzer_.frameCounter(), 0u);
    EXPECT_EQ(analyzer_.lowHold(), 1e-15f);
}

// The counter wraps to 0 after 384 frames, which is three blocks of 128. It reads 128 after the
// loud block, then 256, then 0 at the first change-over, then 128, 256 and 0 at the second.
TEST_F(InputAnalyzerTest, PeakHoldsChangeOverAtTheThirdBlockOf128) {
    auto loud = [](std::uint32_t i) { return i % 2 ? 20000 : -20000; };
    auto silent = [](std::uint32_t) { return 0; };
    Run(128, loud, silent);
    // The hold taken straight after the loud block is the reference that the later blocks are
    // compared against.
    const float loudHold = analyzer_.lowHold();
    EXPECT_GT(loudHold, 0.01f);
    const std::uint32_t expectedCounter[5] = {256, 0, 128, 256, 0};
    for (int block = 0; block < 5; ++block) {
        Run(128, silent, silent);
        EXPECT_EQ(analyzer_.frameCounter(), expectedCounter[block]) << block;
        if (block < 4) {
            // The first change-over (third block) hands over the next hold, which saw the loud
            // block too; the current hold only falls at the second change-over.
            EXPECT_EQ(analyzer_.lowHold(), loudHold) << block;
        }
    }
    // Only after the second change-over has the hold from the loud block gone, leaving a value
    // below a tenth of it.
    EXPECT_LT(analyzer_.lowHold(), loudHold / 10.0f);
}

TEST_F(InputAnalyzerTest, BlendRisesToOneIn64MillisecondsWhileChannel2IsSilent) {
    // Channel 1 small enough that | |x0| - |x1|/16 | stays below 0.15; channel 2 silent.
    auto quiet = [](std::uint32_t i) { return i % 2 ? 1000 : -1000; };
    auto silent = [](std::uint32_t) { return 0; };
    std::uint32_t frames = 0;
    // The loop stops after 23 blocks, which is 2944 frames. At 1/3072 a frame the blend is then
    // about 0.958, inside the (0.9, 1) window checked below.
    while (frames + 128 <= 2944) {  // 23 blocks: still rising
        Run(128, quiet, silent);
        frames += 128;
    }
    EXPECT_GT(analyzer_.blend(), 0.9f);
    EXPECT_LT(analyzer_.blend(), 1.0f);
    Run(128, quiet, silent);  // 3072 frames = 0.064 s
    // The 16 frames past 3072 show that the blend stays at exactly 1 rather than going beyond it.
    Run(16, quiet, silent);
    EXPECT_EQ(analyzer_.blend(), 1.0f);

    // A loud channel 1 (difference above 0.15) drops the blend to 0 at once.
    Run(
        1, [](std::uint32_t) { return 10000; }, silent);
    EXPECT_EQ(analyzer_.blend(), 0.0f);
}

TEST_F(InputAnalyzerTest, LoudChannel2HoldsTheBlendAtZero) {
    // A level follower above 1/1.4125 on channel 2 keeps the blend at 0.
    auto loud = [](std::uint32_t i) { return i % 2 ? 30000 : -30000; };
    // Each of the ten blocks is checked, so the blend must not start rising at any point while
    // channel 2 stays loud.
    for (int block = 0; block < 10; ++block) {
        Run(
            128, [](std::uint32_t) { return 0; }, loud);
        EXPECT_EQ(analyzer_.blend(), 0.0f);
    }
}

// Both codings must give identical, finite samples on both buses.
TEST_F(InputAnalyzerTest, WritesOneFiniteSignalToBothOutputsForEveryCoding) {
    std::vector<std::uint8_t> raw24(6 * 128);
    std::vector<float> rawFloat(2 * 128);
    for (std::uint32_t i = 0; i < 128; ++i) {
        // Amplitude 3,000,000 stays inside the signed 24-bit range. The three low bytes of its
        // two's complement are stored low byte first, the same value for both channels.
        const auto v = static_cast<std::int32_t>(3000000.0 * std::sin(0.3 * i));
        const auto u = static_cast<std::uint32_t>(v);
        for (int k = 0; k < 3; ++k) {
            raw24[6 * i + k] = static_cast<std::uint8_t>(u >> (8 * k));
            raw24[6 * i + 3 + k] = static_cast<std::uint8_t>(u >> (8 * k));
        }
        // Frame 5 carries NaN on channel 1 and frame 9 carries +infinity on channel 2; the outputs
        // must still be finite.
        rawFloat[2 * i] = i == 5 ? NAN : 0.3f * static_cast<float>(std::sin(0.3 * i));
        rawFloat[2 * i + 1] = i == 9 ? INFINITY : 0.0f;
    }
    analyzer_.Analyze(raw24.data(), 128, KzSampleCoding::Pcm24);
    for (std::uint32_t i = 0; i < 128; ++i) {
        EXPECT_EQ(left_[i], right_[i]);
        EXPECT_TRUE(std::isfinite(left_[i]));
    }
    EXPECT_NE(analyzer_.output(), 0.0f);
    analyzer_.Analyze(reinterpret_cast<const std::uint8_t*>(rawFloat.data()), 128,
                      KzSampleCoding::Float32);
    for (std::uint32_t i = 0; i < 128; ++i) {
        EXPECT_EQ(left_[i], right_[i]);
        EXPECT_TRUE(std::isfinite(left_[i])) << i;
    }
}

}  // namespace

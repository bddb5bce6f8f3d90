#include "kernel/blocks/pitch/tuner_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>

#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/engine/factory/block_type_table.h"

namespace {

using kz_test::BlockRig;
using kz_test::SetBits;
using kz_test::SetFloat;

constexpr double kPi = 3.14159265358979323846;

// Feeds `frames` frames of a sine of `hz` (amplitude 0.5) starting at frame `start`, sampled at
// `rate` (the rig's rate unless given).
void FeedSine(KzTunerBlock& tuner, BlockRig& rig, double hz, std::uint32_t start,
              std::uint32_t frames, double rate = 0.0) {
    const double sampleRate = rate > 0.0 ? rate : rig.ctx.rate;
    std::uint32_t done = 0;
    while (done < frames) {
        const std::uint32_t n = std::min<std::uint32_t>(KZ_BLOCK_FRAMES, frames - done);
        for (std::uint32_t i = 0; i < n; ++i) {
            rig.In(0)[i] = static_cast<float>(
                0.5 * std::sin(2.0 * kPi * hz * (start + done + i) / sampleRate));
        }
        tuner.Process(n);
        done += n;
    }
}

std::uint32_t ReadResult(KzTunerBlock& tuner) {
    return SetBits(tuner, 0, 0);
}

std::int32_t CentsOf(std::uint32_t word) {
    return static_cast<std::int8_t>(word & 0xFFu);
}

std::uint32_t NoteOf(std::uint32_t word) {
    return (word >> 8) & 0xFFu;
}

// The lags follow the host's rate on Update, up to 48000 Hz; a faster rate is refused and the
// lags of the previous rate stay, so a signal still reads as it did at that rate.
TEST(KzTunerBlockTest, UpdateFollowsTheRateUpTo48000) {
    BlockRig rig(44100.0f);
    KzTunerBlock tuner(&rig.ctx, rig.inputs, rig.outputs);
    rig.ctx.rate = 48000.0f;
    rig.ctx.invRate = 1.0f / 48000.0f;
    ASSERT_EQ(tuner.Update(), 0u);
    FeedSine(tuner, rig, 440.0, 0, 6000);
    EXPECT_EQ(NoteOf(ReadResult(tuner)), 69u);

    rig.ctx.rate = 96000.0f;
    rig.ctx.invRate = 1.0f / 96000.0f;
    EXPECT_EQ(tuner.Update(), 1u);
    tuner.Reset();
    FeedSine(tuner, rig, 440.0, 0, 6000, 48000.0);  // lags for 96000 would read this as A5
    EXPECT_EQ(NoteOf(ReadResult(tuner)), 69u);
}

TEST(KzTunerBlockTest, StartsMutedAndReportsTheFirstNoteOnFrame2801) {
    BlockRig rig(44100.0f);
    KzTunerBlock tuner(&rig.ctx, rig.inputs, rig.outputs);
    EXPECT_EQ(ReadResult(tuner), 0u);
    FeedSine(tuner, rig, 110.0, 0, 2800);
    EXPECT_EQ(ReadResult(tuner), 0u);
    for (std::uint32_t i = 0; i < 2800 % KZ_BLOCK_FRAMES; ++i) {
        EXPECT_LT(std::fabs(rig.Out(0)[i]), 1e-14f) << i;  // input times the muted gain
    }
    FeedSine(tuner, rig, 110.0, 2800, 1);
    const std::uint32_t word = ReadResult(tuner);
    EXPECT_EQ(word & 0xFFFFFF00u, 0x80002D00u) << std::hex << word;  // note 45, A2
}

// Note and cents for steady sines. The expected cents are the sine's true deviation from the
// nearest equal-tempered note, 1200 log2(f / f_note). The tuner interpolates linearly between
// the difference sums of the two neighbouring semitone lags; for a sine the sum near its period
// is V-shaped (|sin| about its zero), and that interpolation is within about 1.5 cents of the
// true deviation, plus up to 1 cent from the truncation, so 3 cents is the tolerance.
TEST(KzTunerBlockTest, NoteAndCentsOfSines) {
    const struct {
        float rate;
        double hz;
        std::uint32_t note;
    } cases[] = {
        {44100.0f, 110.0, 45},                                      // A2
        {44100.0f, 440.0, 69},                                      // A4
        {44100.0f, 82.406889, 40},                                  // E2, the lowest guitar string
        {44100.0f, 329.627557 * std::pow(2.0, 20.0 / 1200.0), 64},  // E4 + 20 cents
        {44100.0f, 196.0 * std::pow(2.0, -30.0 / 1200.0), 55},      // G3 - 30 cents (near)
        {44100.0f, 1000.0, 83},
        {44100.0f, 440.0 * std::pow(2.0, -45.0 / 1200.0), 69},  // A4 - 45 cents // B5 + 21 cents
        {48000.0f, 110.0, 45},                                  // A2
        {48000.0f, 146.832384 * std::pow(2.0, -15.0 / 1200.0), 50},  // D3 - 15 cents
        {48000.0f, 440.0 * std::pow(2.0, 40.0 / 1200.0), 69},        // A4 + 40 cents
        {48000.0f, 55.0, 33},                                        // A1
    };
    for (const auto& c : cases) {
        BlockRig rig(c.rate);
        KzTunerBlock tuner(&rig.ctx, rig.inputs, rig.outputs);
        // The second analysis (frame 5603) sums a history already full of the sine.
        FeedSine(tuner, rig, c.hz, 0, 6000);
        const std::uint32_t word = ReadResult(tuner);
        const double noteHz = 440.0 * std::pow(2.0, (static_cast<double>(c.note) - 69.0) / 12.0);
        const double expectedCents = 1200.0 * std::log2(c.hz / noteHz);
        EXPECT_EQ(word & 0xFFFF0000u, 0x80000000u) << c.rate << " " << c.hz;
        EXPECT_EQ((word >> 8) & 0xFFu, c.note) << c.rate << " " << c.hz;
        EXPECT_NEAR(CentsOf(word), expectedCents, 3.0) << c.rate << " " << c.hz;
    }
}

TEST(KzTunerBlockTest, ReferenceMovesTheNotes) {
    BlockRig rig(48000.0f);
    KzTunerBlock tuner(&rig.ctx, rig.inputs, rig.outputs);
    ASSERT_EQ(SetFloat(tuner, 1, 415.0f), 0u);
    FeedSine(tuner, rig, 415.0, 0, 6000);
    const std::uint32_t word = ReadResult(tuner);
    EXPECT_EQ((word >> 8) & 0xFFu, 69u);
    EXPECT_NEAR(CentsOf(word), 0.0, 3.0);
}

// Setting the reference it already has changes nothing: the running sums are kept, so the tuner
// answers and outputs exactly as one that was never told.
TEST(KzTunerBlockTest, SameReferenceKeepsTheSums) {
    BlockRig rigA(44100.0f);
    BlockRig rigB(44100.0f);
    KzTunerBlock told(&rigA.ctx, rigA.inputs, rigA.outputs);
    KzTunerBlock untold(&rigB.ctx, rigB.inputs, rigB.outputs);
    FeedSine(told, rigA, 220.0, 0, 1000);
    FeedSine(untold, rigB, 220.0, 0, 1000);
    EXPECT_EQ(SetFloat(told, 1, 440.0f), 0u);
    for (std::uint32_t start = 1000; start < 6000; start += 500) {
        FeedSine(told, rigA, 220.0, start, 500);
        FeedSine(untold, rigB, 220.0, start, 500);
        ASSERT_EQ(ReadResult(told), ReadResult(untold)) << start;
    }
    ASSERT_NE(ReadResult(told), 0u);
}

// The reference divides the lags: values that would make them infinite, negative or not a number
// are refused and change nothing.
TEST(KzTunerBlockTest, BadReferencesAreRefused) {
    BlockRig rig(48000.0f);
    KzTunerBlock tuner(&rig.ctx, rig.inputs, rig.outputs);
    const std::uint32_t refused[] = {
        KzBitsFromFloat(0.0f),   KzBitsFromFloat(-0.0f), KzBitsFromFloat(-440.0f),
        KzBitsFromFloat(1e-35f), kz_test::kInfBits,      kz_test::kNanBits,
        kz_test::kDenormalBits,
    };
    for (std::uint32_t bits : refused) {
        EXPECT_EQ(SetBits(tuner, 1, bits), KZ_ENGINE_ERR_BAD_VALUE) << std::hex << bits;
    }
    FeedSine(tuner, rig, 440.0, 0, 6000);  // still tuned to A4 = 440 Hz
    EXPECT_EQ(NoteOf(ReadResult(tuner)), 69u);
    EXPECT_NEAR(CentsOf(ReadResult(tuner)), 0.0, 3.0);

    // A very low but usable reference gives long, finite lags; the history reads them as its
    // oldest sample, and nothing turns non-finite.
    ASSERT_EQ(SetFloat(tuner, 1, 1e-20f), 0u);
    FeedSine(tuner, rig, 440.0, 0, 3000);
    EXPECT_EQ(tuner.Sanitize(), 0u);

    // The check holds at the host's rate when that is higher than the tuner runs at.
    BlockRig fast(1e38f);
    KzTunerBlock high(&fast.ctx, fast.inputs, fast.outputs);
    EXPECT_EQ(SetFloat(high, 1, 1.0f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetFloat(high, 1, 100.0f), 0u);
    EXPECT_EQ(high.Sanitize(), 0u);
}

TEST(KzTunerBlockTest, ParameterAnswers) {
    BlockRig rig(44100.0f);
    KzTunerBlock tuner(&rig.ctx, rig.inputs, rig.outputs);
    EXPECT_EQ(SetBits(tuner, 0, kz_test::kNanBits), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetFloat(tuner, 3, 1.0f), KZ_ENGINE_ERR_UNKNOWN);
    EXPECT_EQ(SetFloat(tuner, 0x401, 1.0f), KZ_ENGINE_ERR_UNKNOWN);
    EXPECT_EQ(tuner.SetEnabled(1), 1u);
    EXPECT_EQ(tuner.ReadData(nullptr, 0), 0u);

    // Mute is an integer: exactly 1 mutes, anything else (even a NaN pattern) unmutes. The
    // output glides over 3 ms (133 frames); ten blocks settle it.
    const auto settled = [&](std::uint32_t mute) {
        EXPECT_EQ(SetBits(tuner, 2, mute), 0u) << std::hex << mute;
        rig.FillInput(0, 0.25f);
        for (int i = 0; i < 10; ++i) {
            tuner.Process(KZ_BLOCK_FRAMES);
        }
        return rig.Out(0)[KZ_BLOCK_FRAMES - 1];
    };
    EXPECT_NEAR(settled(kz_test::kNanBits), 0.25f, 1e-6f);
    EXPECT_NEAR(settled(1), 0.0f, 1e-5f);
    EXPECT_NEAR(settled(2), 0.25f, 1e-6f);
    EXPECT_NEAR(settled(1), 0.0f, 1e-5f);
    EXPECT_NEAR(settled(0), 0.25f, 1e-6f);
}

TEST(KzTunerBlockTest, AnalysisFromGivenSums) {
    // A dip at lag 30 (note 51) with equal neighbours: r = 0.5 x 201.757 - 103.75917 = -2.88,
    // cents -2 + 1 = -1.
    float sums[KzTunerBlock::kLagCount];
    std::fill(std::begin(sums), std::end(sums), 10.0f);
    sums[29] = 5.0f;
    sums[30] = 1.0f;
    sums[31] = 5.0f;
    EXPECT_EQ(KzTunerBlock::AnalyseSums(sums, 0), 0x800033FFu);

    // A much smaller shorter neighbour pulls the estimate beyond +50: limited to 50.
    sums[31] = 0.01f;
    sums[30] = 0.005f;
    EXPECT_EQ(KzTunerBlock::AnalyseSums(sums, 0), 0x80003332u);

    // No dip anywhere: the result keeps the last note.
    constexpr std::uint32_t kLast = 0x80003332u;
    std::fill(std::begin(sums), std::end(sums), 10.0f);
    EXPECT_EQ(KzTunerBlock::AnalyseSums(sums, kLast), kLast);

    // A dip that runs down to lag 1 with both neighbours empty gives no deviation to
    // interpolate (0 / 0): the result is kept rather than converting a NaN.
    std::fill(std::begin(sums), std::end(sums), 0.0f);
    sums[71] = 10.0f;
    EXPECT_EQ(KzTunerBlock::AnalyseSums(sums, kLast), kLast);
}

// Reset clears the result, the sums and the history but keeps the analysis counter: after 3000
// frames the counter stands 99 working frames into the next analysis, and working frames restart
// on the first frame, so the next analysis is on working frame 1302 (frame 2602) after the reset.
TEST(KzTunerBlockTest, ResetKeepsTheCounter) {
    BlockRig rig(44100.0f);
    KzTunerBlock tuner(&rig.ctx, rig.inputs, rig.outputs);
    FeedSine(tuner, rig, 110.0, 0, 3000);
    ASSERT_NE(ReadResult(tuner), 0u);
    tuner.Reset();
    EXPECT_EQ(ReadResult(tuner), 0u);
    FeedSine(tuner, rig, 110.0, 0, 2602);
    EXPECT_EQ(ReadResult(tuner), 0u);
    FeedSine(tuner, rig, 110.0, 2602, 1);
    EXPECT_EQ(NoteOf(ReadResult(tuner)), 45u);
}

// A non-finite input spoils the filter, history and sums; Sanitize repairs them and the tuner
// finds notes again.
TEST(KzTunerBlockTest, SanitizeRepairsANonFiniteInput) {
    BlockRig rig(44100.0f);
    KzTunerBlock tuner(&rig.ctx, rig.inputs, rig.outputs);
    EXPECT_EQ(tuner.Sanitize(), 0u);
    FeedSine(tuner, rig, 110.0, 0, 1000);
    rig.FillInput(0, NAN);
    tuner.Process(4);
    EXPECT_GT(tuner.Sanitize(), 0u);
    EXPECT_EQ(tuner.Sanitize(), 0u);
    FeedSine(tuner, rig, 220.0, 0, 6000);
    EXPECT_EQ(NoteOf(ReadResult(tuner)), 57u);
}

TEST(KzTunerBlockTest, FactoryBuildsIt) {
    const KzBlockTypeEntry* row = KzStandardBlockTypes().Find(0x1001a);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->create, nullptr);
    BlockRig rig(44100.0f);
    KzBlockCreateArgs args;
    args.host = &rig.ctx;
    for (std::uint32_t k = 0; k < KZ_BLOCK_BUSES; ++k) {
        args.inputs[k] = rig.inputs[k];
        args.outputs[k] = rig.outputs[k];
    }
    std::unique_ptr<KzBlock> block(row->create(args));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(SetBits(*block, 0, 0), 0u);
}

}  // namespace

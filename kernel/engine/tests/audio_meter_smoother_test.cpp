// Peak meter, meter entry, gain smoother and dB gain.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "kernel/engine/audio/gain_smoother.h"
#include "kernel/engine/audio/peak_meter.h"

namespace {

// One table case: magnitudes fed in order to a fresh meter, and whether the clip flag should be
// set afterwards.
struct ClipCase {
    const char* name;
    std::vector<float> magnitudes;
    bool clipped;
};

TEST(PeakMeter, ClipFlagNeedsFourConsecutiveOverRangeSamples) {
    const ClipCase cases[] = {
        {"three over", {1.5f, 1.5f, 1.5f}, false},
        {"four over", {1.5f, 1.5f, 1.5f, 1.5f}, true},
        {"quiet then four over", {0.5f, 1.5f, 1.5f, 1.5f, 1.5f}, true},
        // A sample of exactly 1.0 once the peak is pinned to 1.0 is not above it: the run restarts.
        {"run broken by full scale", {1.5f, 1.5f, 1.5f, 1.0f, 1.5f, 1.5f, 1.5f}, false},
        {"run broken by a quiet sample", {1.5f, 1.5f, 0.2f, 1.5f, 1.5f}, false},
        {"exactly full scale four times", {1.0f, 1.0f, 1.0f, 1.0f}, false},
    };
    // A new meter for each case, so no run length or peak carries over from the previous case.
    for (const ClipCase& c : cases) {
        KzPeakMeter meter;
        for (float m : c.magnitudes) {
            meter.Feed(m);
        }
        EXPECT_EQ(meter.clipped(), c.clipped) << c.name;
        // The stored peak never exceeds 1.0, even after 1.5 or 2.0 is fed.
        EXPECT_LE(meter.peak(), 1.0f) << c.name;
    }
}

TEST(PeakMeter, ReadDbReportsLevelClipAndStartsNewInterval) {
    KzPeakMeter meter;
    for (int i = 0; i < 4; ++i) {
        meter.Feed(1.5f);
    }
    // The caller's upper bytes survive; only the lowest byte is written.
    KzMeterEntry entry{0xABCDEF00u, 1.0f};
    ASSERT_EQ(meter.ReadDb(&entry), KZ_S_OK);
    EXPECT_EQ(entry.clip, 0xABCDEF01u);
    // The peak was held at 1.0, so 20 log10(1) gives exactly 0 dB.
    EXPECT_EQ(entry.db, 0.0f);
    // Reading ends the interval: the clip flag and peak reset before the next Feed.
    EXPECT_FALSE(meter.clipped());
    EXPECT_EQ(meter.peak(), 0.0f);

    // A new interval that saw nothing reads the floor exactly.
    KzMeterEntry silent{0, 0.0f};
    ASSERT_EQ(meter.ReadDb(&silent), KZ_S_OK);
    EXPECT_EQ(silent.clip, 0u);
    // A zero peak reads the -300 dB floor exactly, not a log of zero.
    EXPECT_EQ(silent.db, -300.0f);

    meter.Feed(0.5f);
    KzMeterEntry half{0, 0.0f};
    meter.ReadDb(&half);
    // A peak of 0.5 reads 20 log10(0.5), about -6.0206 dB.
    EXPECT_NEAR(half.db, 20.0 * std::log10(0.5), 1e-5);

    meter.Feed(0.25f);
    EXPECT_EQ(meter.ReadDb(nullptr), KZ_E_INVALIDARG);
    EXPECT_EQ(meter.peak(), 0.25f);  // untouched by the refused read
}

TEST(PeakMeter, ReadAndClearGivesSixteenBitLevelAndKeepsClip) {
    KzPeakMeter meter;
    meter.Feed(0.5f);
    // The level scales the peak by 32767, so 0.5 gives 16383.5.
    EXPECT_EQ(meter.ReadAndClear(), 16383);  // 16383.5 truncated
    EXPECT_EQ(meter.peak(), 0.0f);
    for (int i = 0; i < 4; ++i) {
        meter.Feed(2.0f);
    }
    EXPECT_EQ(meter.ReadAndClear(), 32767);
    // Unlike ReadDb, ReadAndClear clears only the peak and leaves the clip flag set; the next read
    // returns 0.
    EXPECT_TRUE(meter.clipped());
    EXPECT_EQ(meter.ReadAndClear(), 0);
}

// The coefficient is exp(-4 / (0.003 rate)). At 48000 Hz that is exp(-4 / 144), about 0.9726045.
// The cutoff is 4 / (2 pi 0.003) = 212.2066 Hz at every rate.
TEST(GainSmoother, ThreeMillisecondCoefficientAtEveryRate) {
    const struct {
        float rate;
        float stated;
    } rates[] = {{44100.0f, 0.9702182f},
                 {48000.0f, 0.9726045f},
                 {88200.0f, 0.9849966f},
                 {96000.0f, 0.9862071f}};
    for (const auto& r : rates) {
        KzGainSmoother s;
        ASSERT_EQ(s.SetSampleRate(r.rate), KZ_S_OK);
        const double reference = std::exp(-4.0 / (0.003 * r.rate));
        EXPECT_FLOAT_EQ(s.section.coefficient, static_cast<float>(reference)) << r.rate;
        EXPECT_NEAR(s.section.coefficient, r.stated, 1e-7) << r.rate;
        EXPECT_NEAR(s.section.cutoff, 212.2066, 1e-3);
        // Target and increment always agree as (1 - coefficient) x target, whatever the rate.
        EXPECT_EQ(s.section.increment, (1.0f - s.section.coefficient) * s.section.target);
    }
    // A fresh smoother is already at 44100 Hz.
    KzGainSmoother fresh;
    EXPECT_NEAR(fresh.section.coefficient, 0.9702182f, 1e-7);
    EXPECT_EQ(fresh.section.state, 1e-15f);
    EXPECT_EQ(fresh.storedGain, 1.0f);
}

// Each refused rate leaves both the coefficient and the rate from the accepted 48000 Hz untouched.
TEST(GainSmoother, RefusesRatesThatAreNotFiniteAndPositive) {
    KzGainSmoother s;
    s.SetSampleRate(48000.0f);
    const float before = s.section.coefficient;
    for (float bad : {0.0f, -48000.0f, NAN, INFINITY}) {
        EXPECT_EQ(s.SetSampleRate(bad), KZ_E_INVALIDARG) << bad;
        EXPECT_EQ(s.section.coefficient, before);
        EXPECT_EQ(s.section.rate, 48000.0f);
    }
}

TEST(GainSmoother, NewSmootherFadesInWithinThreeMilliseconds) {
    // A fresh smoother starts at 1e-15 with target 1. After n samples it sits near 1 - c^n, and
    // c^133 is a little below e^-4, so out[132] passes 1 - e^-4 within the tolerance.
    KzGainSmoother s;  // 44100 Hz: 3 ms is 132.3 samples
    std::vector<float> ones(133, 1.0f);
    std::vector<float> out(133, 0.0f);
    s.Process(ones.data(), 133, out.data(), false);
    EXPECT_LT(out[0], 0.05f);
    EXPECT_GT(out[132], 1.0f - std::exp(-4.0f) - 1e-3f);
    EXPECT_LT(out[132], 1.0f);
    for (std::size_t i = 1; i < out.size(); ++i) {
        EXPECT_GT(out[i], out[i - 1]);
    }
}

TEST(GainSmoother, ProcessInPlaceNeverAccumulatesAndZeroCountChangesNothing) {
    KzGainSmoother s;
    // With the state at the target of 1.0, the added 1e-15 is lost in float rounding, so each
    // output equals its input.
    s.section.state = 1.0f;  // at its target of 1.0: v = in + 1e-15
    float buf[3] = {0.25f, -0.5f, 0.75f};
    s.Process(buf, 3, nullptr, true);
    EXPECT_EQ(buf[0], 0.25f);
    EXPECT_EQ(buf[1], -0.5f);
    s.Process(buf, 3, buf, true);
    EXPECT_EQ(buf[2], 0.75f);

    float out[3] = {1.0f, 1.0f, 1.0f};
    // With a separate output and accumulate set, the stage adds to it: 1.0 + 0.25 = 1.25 and 1.0 -
    // 0.5 = 0.5.
    s.Process(buf, 3, out, true);
    EXPECT_EQ(out[0], 1.25f);
    EXPECT_EQ(out[1], 0.5f);
    EXPECT_EQ(s.meter.peak(), 0.75f);  // the meter sees this stage's value, not the sum

    const float state = s.section.state;
    s.meter.ReadAndClear();
    // A zero count leaves the state, the output and the meter exactly as they were.
    s.Process(buf, 0, out, false);
    EXPECT_EQ(s.section.state, state);
    EXPECT_EQ(s.meter.peak(), 0.0f);
    EXPECT_EQ(out[0], 1.25f);
}

TEST(GainSmoother, FourOverRangeSamplesAtUnityGainClipAndReadZeroDb) {
    KzGainSmoother s;
    s.section.state = 1.0f;
    float three[3] = {1.5f, 1.5f, 1.5f};
    // The run of over-range samples continues across Process calls, so the fourth 1.5 in the next
    // call sets the clip flag.
    s.Process(three, 3, nullptr, false);
    EXPECT_FALSE(s.meter.clipped());
    float one[1] = {1.5f};
    s.Process(one, 1, nullptr, false);
    EXPECT_TRUE(s.meter.clipped());
    KzMeterEntry e{0, 0.0f};
    s.meter.ReadDb(&e);
    EXPECT_EQ(e.clip, 1u);
    EXPECT_EQ(e.db, 0.0f);

    // A smoother held at zero gain and fed zeros reads the floor with no clip.
    float zeros[8] = {};
    KzGainSmoother quiet;
    quiet.section.state = 0.0f;
    quiet.section.SetTarget(0.0f);
    quiet.Process(zeros, 8, nullptr, false);
    KzMeterEntry z{0, 0.0f};
    quiet.meter.ReadDb(&z);
    EXPECT_EQ(z.clip, 0u);
    EXPECT_EQ(z.db, -300.0f);
}

// Values are dB in 16.16 fixed point, so 0x10000 is 1 dB and -0x500000 is -80 dB. With the clamp,
// gain is limited to -64 through 0 dB; without it, to -300 through +300 dB. So INT_MIN, about
// -32768 dB, ends at 1e-15, which is still a normal float.
TEST(DbToGain, ClampAndRangeEnds) {
    const struct {
        std::int32_t value;
        bool clamp;
        double expectedDb;
    } cases[] = {
        {0x10000, true, 0.0},       // +1 dB clamped to 0 dB
        {-0x500000, true, -64.0},   // -80 dB clamped to -64 dB
        {-0x500000, false, -80.0},  // unclamped
        {0x60000, false, 6.0},      // boosts pass without the clamp flag
        {0, true, 0.0},
        {-0x400000, true, -64.0},
        // The extreme values stay finite and normal: the range always ends at -300 / +300 dB.
        {INT_MIN, false, -300.0},
        {INT_MAX, false, 300.0},
        {INT_MIN, true, -64.0},
        {INT_MAX, true, 0.0},
    };
    for (const auto& c : cases) {
        KzGainSmoother s;
        EXPECT_EQ(KzDbToGain(&s, c.value, c.clamp), KZ_S_OK);
        const float expected = static_cast<float>(std::pow(10.0, c.expectedDb / 20.0));
        EXPECT_FLOAT_EQ(s.storedGain, expected) << c.value << " clamp " << c.clamp;
        EXPECT_EQ(s.section.target, s.storedGain);
        EXPECT_EQ(s.section.increment, (1.0f - s.section.coefficient) * s.storedGain);
        EXPECT_TRUE(std::isnormal(s.storedGain));
    }
}

// -6 x 0x10000 is -6 dB, a gain of about 0.501.
TEST(DbToGain, WhileMutedOnlyTheStoredGainChangesAndUnmuteGlidesToIt) {
    KzGainSmoother s;
    s.SetSampleRate(48000.0f);
    s.section.state = 1.0f;
    s.SetMute(true);
    // While muted, the target stays at the 1e-15 floor, and KzDbToGain changes only storedGain.
    EXPECT_EQ(s.section.target, 1e-15f);
    KzDbToGain(&s, -6 * 0x10000, false);
    const float gain = s.storedGain;
    EXPECT_FLOAT_EQ(gain, static_cast<float>(std::pow(10.0, -6.0 / 20.0)));
    EXPECT_EQ(s.section.target, 1e-15f);

    std::vector<float> buf(480, 1.0f);
    // 480 samples at 48000 Hz is 10 ms, about 13.3 time constants of 0.75 ms, so the residue is
    // near exp(-13.3), about 1.7e-6.
    s.Process(buf.data(), 480, nullptr, false);  // 10 ms: glided to silence
    EXPECT_LT(buf[479], 1e-4f);

    // Unmuting sets the target to the stored -6 dB gain, reached within 1e-4 after the same 10 ms.
    s.SetMute(false);
    EXPECT_EQ(s.section.target, gain);
    std::fill(buf.begin(), buf.end(), 1.0f);
    s.Process(buf.data(), 480, nullptr, false);
    EXPECT_NEAR(buf[479], gain, 1e-4f);
}

}  // namespace

// The level laws, the pan laws and the meter ballistics against the numbers
// the applet's meters and sliders are built around.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "controlpanel/mixer/kz_level_laws.h"
#include "controlpanel/mixer/kz_meter_filter.h"

namespace {

// Quiet NaN and infinity are fed to the conversions and to the meter filter below, to check that
// none of them comes out as NaN or as an undefined integer conversion.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// LinearToDb is 20·log10 of the factor, so 0.5 gives -6.0206. Zero, whose logarithm is minus
// infinity, reads as -100 dB, and DbToLinear(-100) gives 1e-5, so -100 dB is a finite floor rather
// than true silence.
TEST(LevelLaws, DecibelsAndLinearFactors) {
    EXPECT_FLOAT_EQ(LinearToDb(0.0f), -100.0f);
    EXPECT_FLOAT_EQ(LinearToDb(1.0f), 0.0f);
    EXPECT_NEAR(LinearToDb(0.5f), -6.0206f, 1e-4);
    EXPECT_NEAR(DbToLinear(-6.0f), 0.501187f, 1e-6);
    EXPECT_NEAR(DbToLinear(-100.0f), 0.00001f, 1e-9);
    EXPECT_FLOAT_EQ(DbToLinear(0.0f), 1.0f);
}

TEST(LevelLaws, SliderPositionsAndSegments) {
    struct Case {
        std::int32_t position;
        float appDb;
        float hwDb;
    };
    // Position 100 is 0 dB (application) and +6 dB (hardware); 71 is the
    // hardware unity mark; 50 is one octave, 12 dB, down.
    const Case cases[] = {
        {100, 0.0f, 6.0f}, {71, -5.9294f, 0.0f}, {50, -12.0f, -6.0f}, {0, -100.0f, -100.0f}};
    // SCOPED_TRACE tags each failure with its position so the failing row can be told apart. The
    // application column fits 12·log2(position/100): at 71 that is 12·(-0.4941), which is -5.9294.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_NEAR(AppGainToDb(c.position), c.appDb, 1e-3);
        EXPECT_NEAR(HwGainToDb(c.position), c.hwDb, 1e-3);
    }
    // The inverse laws round to the nearest position, so -12 dB lands exactly on 50 and 0 dB on
    // the hardware side lands on 71.
    EXPECT_EQ(AppDbToGain(0.0f), 100);
    EXPECT_EQ(AppDbToGain(-12.0f), 50);
    EXPECT_EQ(HwDbToGain(0.0f), 71);
    EXPECT_EQ(HwDbToGain(6.0f), 100);
    // The 32-segment meter lights all segments at 0 dB and half of them at -12 dB, and none at
    // -120 dB.
    EXPECT_EQ(DbToMeterSegments(0.0f), 32);
    EXPECT_EQ(DbToMeterSegments(-12.0f), 16);
    EXPECT_EQ(DbToMeterSegments(-120.0f), 0);
}

// KzNearest maps NaN to 0 and saturates infinities and 1e30 at the int32 limits. Finite values get
// one half added and are truncated toward zero, so 2.5 gives 3 and -0.7 gives -0.2, then 0.
// DbToMeterSegments clamps below at 0 rather than at the int32 minimum.
TEST(LevelLaws, OutOfRangeFloatsNeverBecomeIntegers) {
    EXPECT_EQ(KzNearest(kNaN), 0);
    EXPECT_EQ(KzNearest(kInf), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(KzNearest(-kInf), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(KzNearest(1e30), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(KzNearest(2.5), 3);
    EXPECT_EQ(KzNearest(-0.7), 0);  // dropped toward zero after adding one half
    EXPECT_EQ(AppDbToGain(kNaN), 0);
    EXPECT_EQ(HwDbToGain(1e9f), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(DbToMeterSegments(kInf), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(DbToMeterSegments(-kInf), 0);
}

// Pan runs from 0 to 40 with 20 as the centre, and each 20 steps from the centre is 100%, so 30
// reads "50% R".
TEST(LevelLaws, PanText) {
    EXPECT_EQ(FormatPanText(20), "0%");
    EXPECT_EQ(FormatPanText(0), "100% L");
    EXPECT_EQ(FormatPanText(30), "50% R");
    EXPECT_EQ(FormatPanText(40), "100% R");
}

TEST(LevelLaws, ConstantPowerPan) {
    // Unity gain at the centre: both sides 3 dB down; full left: 0 dB and a
    // closed right side.
    KzStereoDb centre = ConstantPowerPanToDb(71, 20);
    // At unity gain and centre pan each side carries half the power, 10·log10(0.5), which is
    // -3.0103 dB. Gain 100 panned full left gives +6 dB, the hardware law's value at 100, and gain
    // 0 closes both sides whatever the pan.
    EXPECT_NEAR(centre.left, -3.0103f, 1e-3);
    EXPECT_NEAR(centre.right, -3.0103f, 1e-3);
    KzStereoDb left = ConstantPowerPanToDb(71, 0);
    EXPECT_NEAR(left.left, 0.0f, 1e-4);
    EXPECT_FLOAT_EQ(left.right, -100.0f);
    KzStereoDb loud = ConstantPowerPanToDb(100, 0);
    EXPECT_NEAR(loud.left, 6.0f, 1e-4);
    KzStereoDb closed = ConstantPowerPanToDb(0, 20);
    EXPECT_FLOAT_EQ(closed.left, -100.0f);
    EXPECT_FLOAT_EQ(closed.right, -100.0f);

    // The inverse recovers gain 71 both from equal -3.0103 dB sides and from a full-left 0 / -100
    // pair.
    KzGainPan back = ConstantPowerPanFromDb(-3.0103f, -3.0103f);
    EXPECT_EQ(back.gain, 71);
    EXPECT_EQ(back.pan, 20);
    KzGainPan hardLeft = ConstantPowerPanFromDb(0.0f, -100.0f);
    EXPECT_EQ(hardLeft.gain, 71);
    EXPECT_EQ(hardLeft.pan, 0);
    // Nothing readable: a closed, centred path rather than a pan from 0 / 0.
    KzGainPan none = ConstantPowerPanFromDb(-kInf, -kInf);
    EXPECT_EQ(none.pan, 20);
}

TEST(LevelLaws, BalancePan) {
    // The side the pan points toward keeps the application-law level of the gain, and the other
    // side is scaled linearly. At gain 50 and pan 10 the left side is -12 dB and the right side is
    // half of that amplitude, -12 - 6.0206.
    KzStereoDb right = LinearPanToDb(100, 30);
    EXPECT_NEAR(right.left, -6.0206f, 1e-3);
    EXPECT_FLOAT_EQ(right.right, 0.0f);
    KzStereoDb leftSide = LinearPanToDb(50, 10);
    EXPECT_FLOAT_EQ(leftSide.left, -12.0f);
    EXPECT_NEAR(leftSide.right, -18.0206f, 1e-3);

    struct Case {
        std::int32_t gain;
        std::int32_t pan;
    };
    // Each gain and pan pair must come back unchanged through dB. The pairs include the centre,
    // full right and pan 2, which is near full left.
    for (const Case c : {Case{100, 30}, Case{100, 20}, Case{50, 10}, Case{80, 40}, Case{100, 2}}) {
        SCOPED_TRACE(testing::Message() << c.gain << "/" << c.pan);
        KzStereoDb db = LinearPanToDb(c.gain, c.pan);
        KzGainPan back = LinearPanFromDb(db.left, db.right);
        EXPECT_EQ(back.gain, c.gain);
        EXPECT_EQ(back.pan, c.pan);
    }
}

TEST(MeterBallistics, RiseFallAndReset) {
    KzWren_MeterFilter filter;
    // A rise moves the displayed level 82% of the way to the input, so a step from -120 to -20
    // shows -120 + 82, which is -38. A fall moves only 19%, so the meter falls more slowly than it
    // rises.
    EXPECT_FLOAT_EQ(filter.DisplayedLevel(), -120.0f);
    // Rising: 82 % of the step at once.
    filter.Update(10, -20.0f, false);
    EXPECT_NEAR(filter.DisplayedLevel(), -120.0f + 0.82f * 100.0f, 1e-3);
    const float risen = filter.DisplayedLevel();
    filter.Update(20, -20.0f, false);
    EXPECT_NEAR(filter.DisplayedLevel(), 0.82f * -20.0f + 0.18f * risen, 1e-3);
    // Falling: 19 % of the step.
    const float before = filter.DisplayedLevel();
    filter.Update(30, -60.0f, false);
    EXPECT_NEAR(filter.DisplayedLevel(), 0.19f * -60.0f + 0.81f * before, 1e-3);

    filter.Reset();
    EXPECT_FLOAT_EQ(filter.DisplayedLevel(), -120.0f);
    EXPECT_FLOAT_EQ(filter.Peak(), -120.0f);
    EXPECT_FALSE(filter.ClipHeld());
}

TEST(MeterBallistics, ThreeFloorReadingsBridgedTheFourthShown) {
    KzWren_MeterFilter filter;
    // Readings of -300 and -200 are bridged: up to three in a row keep the last higher level, and
    // the fourth is shown.
    filter.Update(0, -10.0f, false);
    for (int i = 0; i < 3; ++i) {
        filter.Update(10 + i, -300.0f, false);
        EXPECT_FLOAT_EQ(filter.InputLevel(), -10.0f) << i;
    }
    filter.Update(20, -300.0f, false);
    EXPECT_FLOAT_EQ(filter.InputLevel(), -300.0f);
    // A reading above the floor starts the count again.
    filter.Update(30, -40.0f, false);
    filter.Update(31, -200.0f, false);
    EXPECT_FLOAT_EQ(filter.InputLevel(), -40.0f);
}

TEST(MeterBallistics, PeakAndClipHolds) {
    KzWren_MeterFilter filter;
    // Both holds include their end tick. The peak is still held 200 ms after it was set and
    // released at 201 ms, and the clip is held at 500 ms and released at 501 ms.
    filter.SetPeakHold(200);
    filter.SetClipHold(500);
    filter.Update(1000, -6.0f, true);
    EXPECT_TRUE(filter.ClipHeld());
    EXPECT_FLOAT_EQ(filter.Peak(), -6.0f);
    filter.Update(1200, -30.0f, false);
    EXPECT_FLOAT_EQ(filter.Peak(), -6.0f);  // 200 ms: still held
    filter.Update(1201, -30.0f, false);
    EXPECT_FLOAT_EQ(filter.Peak(), -30.0f);  // then follows the input
    filter.Update(1500, -30.0f, false);
    EXPECT_TRUE(filter.ClipHeld());
    filter.Update(1501, -30.0f, false);
    EXPECT_FALSE(filter.ClipHeld());

    // Tick counts wrap: differences are unsigned.
    KzWren_MeterFilter wrapped;
    wrapped.SetClipHold(500);
    wrapped.Update(0xFFFFFF00u, -6.0f, true);
    // 0x100 - 0xFFFFFF00 in unsigned 32-bit arithmetic is 0x200, which is 512 ticks and past the
    // 500 ms clip hold.
    wrapped.Update(0x100u, -6.0f, false);  // 512 ms later
    EXPECT_FALSE(wrapped.ClipHeld());
}

TEST(MeterBallistics, NotANumberIsNeverKept) {
    KzWren_MeterFilter filter;
    filter.Update(0, -20.0f, false);
    // A NaN level leaves the input, displayed and peak levels as they were, but its clip flag
    // still sets the clip hold.
    filter.Update(10, kNaN, true);
    EXPECT_FLOAT_EQ(filter.InputLevel(), -20.0f);
    EXPECT_FALSE(std::isnan(filter.DisplayedLevel()));
    EXPECT_FALSE(std::isnan(filter.Peak()));
    EXPECT_TRUE(filter.ClipHeld());  // the clip flag still counts
    // An infinite reading is held to a bound the meter can come back from.
    filter.Update(20, -kInf, false);
    filter.Update(21, -kInf, false);
    filter.Update(22, -kInf, false);
    filter.Update(23, -kInf, false);
    filter.Update(24, -10.0f, false);
    EXPECT_TRUE(std::isfinite(filter.DisplayedLevel()));
    EXPECT_GT(DbToMeterSegments(filter.DisplayedLevel()), -1);
}

}  // namespace

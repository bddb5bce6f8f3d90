/*
 * Converts between dB, linear factors, slider positions and pan positions for the mixer strips.
 * Every integer result passes through SaturatingTruncate, so NaN and out-of-range doubles are
 * clamped rather than converted. Each of the two pan laws has a forward function, from gain and
 * pan to left and right dB, and an inverse that rebuilds slider positions from levels read back
 * from the driver.
 */
#include "controlpanel/mixer/kz_level_laws.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// Pan positions 0..40 span a quarter turn: 80 / pi positions per radian.
constexpr double kPanPerRadian = 25.464790894701576;
// A constant-power product below this is a closed path.
constexpr double kClosedPath = 0.0001;

// Drops the fraction toward zero for either sign: 2.7 gives 2 and -2.7 gives -2.
std::int32_t SaturatingTruncate(double x) {
    if (std::isnan(x)) {
        return 0;
    }
    if (x >= 2147483647.0) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (x <= -2147483648.0) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(x);
}

}  // namespace

float LinearToDb(float x) {
    if (x == 0.0f) {
        return -100.0f;
    }
    return 20.0f * std::log10(x);
}

float DbToLinear(float dB) {
    return std::pow(10.0f, dB / 20.0f);
}

std::int32_t KzNearest(double x) {
    // This rounds half up only for non-negative input: 2.5 gives 3, but -2.5 gives truncate(-2.0),
    // which is -2.
    return SaturatingTruncate(x + 0.5);
}

std::int32_t KzTruncate(double x) {
    return SaturatingTruncate(x);
}

float AppGainToDb(std::int32_t position) {
    if (position == 0) {
        return -100.0f;
    }
    // Position 50 gives 12 * log2(0.5) = -12 dB, and AppDbToGain(-12) gives nearest(50.0) = 50
    // back.
    return 12.0f * std::log2(static_cast<float>(position) / 100.0f);
}

std::int32_t AppDbToGain(float dB) {
    return KzNearest(100.0 * std::exp2(dB / 12.0));
}

float HwGainToDb(std::int32_t position) {
    // The formula gives about +0.07 dB at 71, so unity is pinned to exactly 0. HwDbToGain(0) =
    // nearest(70.71) = 71 closes the loop.
    if (position == 71) {
        return 0.0f;
    }
    if (position == 0) {
        return -100.0f;
    }
    return 12.0f * std::log2(static_cast<float>(position) / 100.0f) + 6.0f;
}

std::int32_t HwDbToGain(float dB) {
    return KzNearest(100.0 * std::exp2((dB - 6.0) / 12.0));
}

std::int32_t DbToMeterSegments(float dB) {
    return KzNearest(32.0 * std::exp2(dB / 12.0));
}

std::string FormatPanText(std::int32_t pan) {
    char text[16];
    if (pan == 20) {
        std::snprintf(text, sizeof text, "%d%%", 0);
    } else if (pan < 20) {
        // Pan 12 gives (20 - 12) * 5 = "40% L", and pan 30 gives "50% R".
        std::snprintf(text, sizeof text, "%d%% L", (20 - pan) * 5);
    } else {
        std::snprintf(text, sizeof text, "%d%% R", (pan - 20) * 5);
    }
    return text;
}

KzStereoDb LinearPanToDb(std::int32_t gain, std::int32_t pan) {
    const float g = AppGainToDb(gain);
    // f runs from -1 to 1 as pan goes from 0 to 40. Pan 30 gives f = 0.5, so left is g - 6.02 dB
    // and right is g.
    const float f = static_cast<float>(pan - 20) / 20.0f;
    if (f >= 0.0f) {
        return {g + LinearToDb(1.0f - f), g};
    }
    return {g, g + LinearToDb(1.0f + f)};
}

// The louder side gives the gain and the level ratio gives the distance from centre. Left 0 dB and
// right -6.02 dB: gain 100, t = 0.5 - 1 = -0.5, pan = 10 + 20 = 30, mirrored to 40 - 30 = 10.
KzGainPan LinearPanFromDb(float left, float right) {
    std::int32_t gain;
    float t;
    if (right < left) {
        gain = AppDbToGain(left);
        t = DbToLinear(right - left) - 1.0f;
    } else {
        gain = AppDbToGain(right);
        t = 1.0f - DbToLinear(left - right);
    }
    std::int32_t pan = KzNearest(std::fabs(t) * 20.0f) + 20;
    if (right < left) {
        pan = 40 - pan;
    }
    return {gain, pan};
}

KzStereoDb ConstantPowerPanToDb(std::int32_t gain, std::int32_t pan) {
    const double a = DbToLinear(HwGainToDb(gain));
    // Pan 20 gives pi/4, so both sides get a * 0.707, which is -3 dB. Pan 0 gives angle 0, so r is
    // 0 and the right side reads -100 dB.
    const double angle = pan / kPanPerRadian;
    double l = a * std::cos(angle);
    double r = a * std::sin(angle);
    // Amounts under 1e-4 (-80 dB) are snapped to 0 and report -100 dB. Gain 0 is -100 dB, or 1e-5
    // linear, so both sides are snapped.
    if (l < kClosedPath) {
        l = 0.0;
    }
    if (r < kClosedPath) {
        r = 0.0;
    }
    return {LinearToDb(static_cast<float>(l)), LinearToDb(static_cast<float>(r))};
}

KzGainPan ConstantPowerPanFromDb(float left, float right) {
    const double l = DbToLinear(left);
    const double r = DbToLinear(right);
    // Because cos squared plus sin squared is 1, m recovers the amplitude before panning. Both
    // sides closed gives m = 0, and the gain of the closed path, HwDbToGain(-100), rounds 0.22
    // down to 0.
    const double m = std::sqrt(l * l + r * r);
    if (!(m > 0.0) || !std::isfinite(m)) {
        // Both sides closed (or no readable level): the gain of a closed
        // path, centred, rather than a pan made from 0 / 0.
        return {HwDbToGain(LinearToDb(0.0f)), 20};
    }
    // Left and right both at -3.01 dB give l = r = 0.707, m = 1, and gain HwDbToGain(0) = 71.
    const std::int32_t gain = HwDbToGain(LinearToDb(static_cast<float>(m)));
    // x and y measure the angle two ways, each rounded to a pan position. They agree only when the
    // levels fit the law, for example -3.01/-3.01 gives 20 both ways; when they disagree the pan
    // is centred.
    const std::int32_t x = KzTruncate(std::acos(l / m) * kPanPerRadian + 0.5);
    const std::int32_t y = KzTruncate(std::asin(r / m) * kPanPerRadian + 0.5);
    return {gain, x != y ? 20 : x};
}

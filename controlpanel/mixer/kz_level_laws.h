// The applet's level laws: decibels and linear factors, the trackbar
// positions of the gain and pan sliders, the meter segments, and the two pan
// laws (a balance law for the tone-processed strips, a constant-power law for
// the hardware inputs). All levels are dB in single precision.
#pragma once

#include <cstdint>
#include <string>

// Exactly 0 gives -100 dB, else 20 log10(x).
float LinearToDb(float x);
// 10^(dB / 20).
float DbToLinear(float dB);

// Rounds half up by adding 0.5 and dropping the fraction toward zero. A value
// that is not a number gives 0 and one beyond the 32-bit range the nearest end
// of it: a float out of range never reaches an integer conversion.
std::int32_t KzNearest(double x);
// Drops the fraction toward zero with the same guards as KzNearest.
std::int32_t KzTruncate(double x);

// Tone-processed strips: position 100 is 0 dB, 0 is -100 dB, 12 dB per octave.
float AppGainToDb(std::int32_t position);
std::int32_t AppDbToGain(float dB);
// Hardware strips: position 71 is exactly 0 dB, 100 is +6 dB, 0 is -100 dB.
float HwGainToDb(std::int32_t position);
std::int32_t HwDbToGain(float dB);
// Lit segments of a 32-segment meter: 0 dB lights 32, -12 dB 16.
std::int32_t DbToMeterSegments(float dB);
// "0%" at the centre (20), "N% L" below it, "N% R" above it, 5 % a step.
std::string FormatPanText(std::int32_t pan);

struct KzStereoDb {
    float left;
    float right;
};
struct KzGainPan {
    std::int32_t gain;
    std::int32_t pan;
};

// The balance law: the side the pan moves away from is attenuated.
KzStereoDb LinearPanToDb(std::int32_t gain, std::int32_t pan);
KzGainPan LinearPanFromDb(float left, float right);
// The constant-power law: at the centre both sides are 3 dB below the gain.
KzStereoDb ConstantPowerPanToDb(std::int32_t gain, std::int32_t pan);
KzGainPan ConstantPowerPanFromDb(float left, float right);

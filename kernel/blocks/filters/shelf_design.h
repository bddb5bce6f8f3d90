// Tangent terms of the first-order shelves, shared by the biquad and multi-mode sections.
// Each shelf is (c0, c1, r) = (g(q + 1)/(p + 1), g(1 - q)/(p + 1), (p - 1)/(p + 1)) with
// p = 1/tan(pi * f_p / fs), q = 1/tan(pi * f_q / fs); the shelf's gain is g * q / p at the Nyquist
// frequency and g at DC.
#pragma once

namespace kz_shelf {

inline constexpr double kPi = 3.141592653589793;
// Ceiling of f/fs for a high shelf's tangent, below the pole of tan at one half.
inline constexpr double kMaxHighShelfRatio = 0.499;

// tanf(pi * ratio) with the argument formed in double precision as (f * pi) / fs.
float TanOfFrequency(double f, double rate);

// p and q of the high shelf (1 at DC, V at Nyquist): the raised corner f*V (V >= 1) or f/V
// (V < 1) is limited to 0.499 fs.
void HighShelfTerms(float f, float v, float rate, float& p, float& q);

}  // namespace kz_shelf

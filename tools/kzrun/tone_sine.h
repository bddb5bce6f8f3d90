// The test tone's samples: 0.5 sin(x) on the 16-bit grid, rint(0.5 sin(x) x 32768) / 32768, as
// the library's `sin` gives them, at a fraction of its cost.
//
// The grid is coarse: a sine known to within 1e-13 tells which multiple of 1/32768 it rounds
// to, unless it lies within a hair of a tie between two (the library's `sin`, within an ulp of
// the true sine, may then round the other way) or rounds to zero (whose sign the library's
// result decides). The sine is approximated to about 1e-16 (the argument reduced by a pi / 2
// held in 33 + 53 bits, Taylor series of sin and cos over [-pi / 4, pi / 4]); where it cannot
// tell, or the argument is beyond 2^20 quarter turns (where the reduction stops being exact), the
// library's `sin` gives the sample.
#pragma once

// The sample for phase x, as double(rint(0.5 * std::sin(x) * 32768.0) / 32768.0) is.
double KzToneGridSample(double x);

// The approximation alone: true with the sample in *sample when it tells the grid point,
// false (nothing written) where the library's `sin` must decide.
bool KzToneGridSampleApproximated(double x, double* sample);

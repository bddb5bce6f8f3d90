// The input conversion's per-sample passes over the two input buses, in a file of their own
// beside the choice of converter: every processing block runs them, and the fuzz build compiles
// them without the compare hooks that the format checks keep.
#pragma once

#include <cstdint>

// Replaces samples that fail the finite-float rule by 0.
void KzScrubInputSamples(float* samples, std::uint32_t n);

// Multiplies every sample by the trim (1, the trim gain, or either inverted).
void KzApplyInputTrim(float* samples, std::uint32_t n, float trim);

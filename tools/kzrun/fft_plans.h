// FFTW plans the runner's analyses share: one per transform and length, made on first use
// and kept for the process. Planning (even FFTW_ESTIMATE, which times nothing) works out the
// twiddle factors and the transform's steps, which for the latency probe's lengths costs more
// than the transforms themselves; a job makes the same transforms over and over. A plan made
// once gives the very bits the same plan made again would: it is the same algorithm.
//
// The arrays a plan runs on (fftw_execute_dft_r2c / _c2r) must come from fftw_alloc_real or
// fftw_alloc_complex, the alignment the plans were made for, and be apart (out of place).
#pragma once

#include <fftw3.h>

#include <cstddef>

// Real to half-complex, `size` reals in, size / 2 + 1 complex out; keeps its input.
fftw_plan KzRealForwardPlan(std::size_t size);
// Half-complex to real, unnormalised (size times the signal); overwrites its input.
fftw_plan KzRealBackwardPlan(std::size_t size);

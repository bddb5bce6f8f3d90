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

// FFTW's planner, given the same problem, chooses the same plan whatever it planned before: it
// keeps what it chose for each problem and sub-problem for the rest of the process (its wisdom)
// and finds it there the next time. That wisdom for the lengths the runner plans
// (kKzWisdomLengths) is made when the runner is built, by a program that plans them as the runner
// does (tools/kzrun_fft_wisdom.cpp), and taken in before the first plan: the planner then finds
// the probe's plans where it would otherwise search them out again in every process. The twiddle
// factors are still worked out per plan. A wisdom that does not fit the machine (another
// processor's codelets) is one FFTW finds out and plans afresh; one it cannot read is dropped.
inline constexpr std::size_t kKzWisdomLengths[] = {4096, 131072, 262144};
// The wisdom made at build time (FFTW's text), or empty.
extern const char* const kKzFftWisdom;

// Real to half-complex, `size` reals in, size / 2 + 1 complex out; keeps its input.
fftw_plan KzRealForwardPlan(std::size_t size);
// Half-complex to real, unnormalised (size times the signal); overwrites its input.
fftw_plan KzRealBackwardPlan(std::size_t size);
// A new plan of either kind, not kept (the caller destroys it), made under the planner's lock as
// the kept ones are, with whatever wisdom the process holds.
fftw_plan KzMakeRealPlan(std::size_t size, bool forward);

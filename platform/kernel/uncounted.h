// KZ_UNCOUNTED marks a small helper that the fuzz build compiles without coverage instrumentation:
// no edge counters and no compare hooks for it. For helpers that every input runs the same way and
// whose compares (a string's terminator, the room left in a buffer) tell the fuzzer nothing, where
// the source around them keeps its instrumentation, so that no source has to move out of its
// batch (cmake/KzUnity.cmake: a new source moves the batches after it). Nothing in other builds.
#pragma once

#if defined(__clang__) && defined(__has_feature)
#if __has_feature(coverage_sanitizer)
#define KZ_UNCOUNTED __attribute__((no_sanitize("coverage")))
#endif
#endif
#ifndef KZ_UNCOUNTED
#define KZ_UNCOUNTED
#endif

// Trace output of the library: KzDMTrace formats a line with a level (0 plain,
// 1 information, 2 error) into a 1024-byte buffer and hands it to the trace
// sink. No program of the package installs a sink, so lines are dropped
// unless a test installs one (per process, like the library's statics).
#pragma once

#include <cstdint>

using KzDMTraceSinkFunction = void (*)(const char* text, std::uint32_t level, void* context);

inline constexpr std::uint32_t KZDM_TRACE_PLAIN = 0;
inline constexpr std::uint32_t KZDM_TRACE_INFO = 1;
inline constexpr std::uint32_t KZDM_TRACE_ERROR = 2;
inline constexpr std::uint32_t KZDM_TRACE_BUFFER = 1024;

// A null function removes the sink.
void KzDMSetTraceSink(KzDMTraceSinkFunction function, void* context);

// A line that does not fit in 1023 characters is replaced by
// "vsnprintf buffer overflow!".
void KzDMTrace(std::uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

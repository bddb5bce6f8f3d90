// The library's trace: a text and a type go to every registered sink, to an
// optional trace file whose bytes are scrambled with a rolling 8-bit key,
// and to an optional console in the type's colour. The library itself
// registers no sink and opens neither file nor console: an application-side
// extension that wants traces sets them up here.
#pragma once

#include <cstdint>

#include "platform/kernel/nt_types.h"

class IKzFile;

// Trace types: 1 success or information (green), 2 error (red), others grey.
inline constexpr std::uint32_t KZ_TRACE_INFO = 1;
inline constexpr std::uint32_t KZ_TRACE_ERROR = 2;
// At most this many bytes of one text reach the trace file.
inline constexpr std::uint32_t KZ_TRACE_FILE_CHUNK = 2048;
// The scramble key of a new trace file.
inline constexpr std::uint8_t KZ_TRACE_KEY_SEED = 0x5A;

class KzTraceSink {
  public:
    virtual ~KzTraceSink() = default;
    virtual void Write(const char* text, std::uint32_t type) = 0;
};

void KzTrace(const WCHAR* text, std::uint32_t type);
// An empty text does nothing; else its UTF-16 conversion is traced.
void KzTrace8(const char* text, std::uint32_t type);
// The text's first 2048 bytes, scrambled, to the trace file.
void KzTraceFileWrite(const char* text);

// Set-up of the outputs. Sinks are registered before tracing starts and are
// not owned.
bool KzTraceAddSink(KzTraceSink* sink);
void KzTraceRemoveSink(KzTraceSink* sink);
// The trace file: an open, writable file (not owned), or null to stop; the
// key starts again from its seed.
void KzTraceSetFile(IKzFile* file);
// The console: a console output handle, or null for none.
void KzTraceSetConsole(HANDLE console);

// One step of the scramble: the output byte of `b`, moving the key on.
inline std::uint8_t KzTraceScramble(std::uint8_t b, std::uint8_t& key) {
    const std::uint8_t out = static_cast<std::uint8_t>(key ^ b);
    const auto sum = static_cast<std::uint8_t>(b + key);
    key = static_cast<std::uint8_t>((sum << 3) | (sum >> 5));
    return out;
}
// Its inverse, for reading a trace file back from its first byte.
inline std::uint8_t KzTraceUnscramble(std::uint8_t out, std::uint8_t& key) {
    const auto b = static_cast<std::uint8_t>(key ^ out);
    const auto sum = static_cast<std::uint8_t>(b + key);
    key = static_cast<std::uint8_t>((sum << 3) | (sum >> 5));
    return b;
}

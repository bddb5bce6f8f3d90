/*
 * Holds the process's single trace sink and formats each trace line into a stack buffer before
 * handing it, with its level and the sink's context, to that sink. Lines are dropped while no sink
 * is set.
 */
#include "devmgr/support/kzdm_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

struct Sink {
    KzDMTraceSinkFunction function = nullptr;
    void* context = nullptr;
};

// The process's sink, set before tracing starts (no lock, as the library keeps it).
Sink g_sink;

}  // namespace

void KzDMSetTraceSink(KzDMTraceSinkFunction function, void* context) {
    g_sink = Sink{function, context};
}

void KzDMTrace(std::uint32_t level, const char* format, ...) {
    // The sink is copied to a local, so the null check and the call use the same function and
    // context.
    const Sink sink = g_sink;
    if (sink.function == nullptr) {
        return;
    }
    char text[KZDM_TRACE_BUFFER];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // A negative result is a formatting error. A result at or above the buffer size means the text
    // was cut off, for example 1024 characters or more in a 1024-byte buffer.
    if (written < 0 || written >= static_cast<int>(sizeof text)) {
        std::strcpy(text, "vsnprintf buffer overflow!");
    }
    text[sizeof text - 1] = '\0';
    sink.function(text, level, sink.context);
}

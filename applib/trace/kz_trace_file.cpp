// The scrambled trace file: each byte goes out XOR the rolling key, which
// then becomes the byte plus the key rotated left by 3 bits. The key carries
// on from write to write, so the file reads back only from its first byte.
#include <atomic>
#include <cstring>

#include "applib/files/kz_ifile.h"
#include "applib/support/kz_locks.h"
#include "applib/trace/kz_trace.h"

namespace {

struct TraceFile {
    KzCriticalSection lock;
    IKzFile* file = nullptr;
    std::uint8_t buffer[KZ_TRACE_FILE_CHUNK] = {};
    std::atomic<bool> on{false};
    std::uint8_t key = KZ_TRACE_KEY_SEED;
};

TraceFile& Trace() {
    static TraceFile trace;
    return trace;
}

}  // namespace

bool KzTraceFileOn() {
    return Trace().on.load();
}

void KzTraceSetFile(IKzFile* file) {
    TraceFile& trace = Trace();
    KzLock hold(trace.lock);
    trace.file = file;
    trace.key = KZ_TRACE_KEY_SEED;
    trace.on.store(file != nullptr);
}

void KzTraceFileWrite(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return;
    }
    TraceFile& trace = Trace();
    KzLock hold(trace.lock);
    if (trace.file == nullptr) {
        return;
    }
    const std::size_t length = std::strlen(text);
    const auto n =
        static_cast<std::uint32_t>(length < KZ_TRACE_FILE_CHUNK ? length : KZ_TRACE_FILE_CHUNK);
    for (std::uint32_t i = 0; i < n; ++i) {
        trace.buffer[i] = KzTraceScramble(static_cast<std::uint8_t>(text[i]), trace.key);
    }
    trace.file->Write(trace.buffer, n);
}

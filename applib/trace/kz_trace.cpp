// The trace's fan-out to its sinks and the console. The sink list and the
// console are set up before tracing starts and are not locked; the trace
// file and its key are (kz_trace_file.cpp).
#include "applib/trace/kz_trace.h"

#include <memory>

#include "applib/support/kz_array.h"
#include "applib/support/kz_heap.h"
#include "applib/support/kz_string_ex.h"
#include "applib/support/kz_utf.h"
#include "platform/win32/win32.h"

// Whether a trace file is set (kz_trace_file.cpp).
bool KzTraceFileOn();

namespace {

// Sink pointers are borrowed, not owned; a null console means nothing is written to a console.
struct TraceOutputs {
    KzArray<KzTraceSink*> sinks;
    HANDLE console = nullptr;
};

// A function-local static, so the outputs are built on the first trace or set-up call.
TraceOutputs& Outputs() {
    static TraceOutputs outputs;
    return outputs;
}

// Console foreground attributes: type 1 gives 2 (green), type 2 gives 4 (red), and any other type
// gives 7 (grey).
WORD ColourOf(std::uint32_t type) {
    return type == KZ_TRACE_INFO ? 2 : type == KZ_TRACE_ERROR ? 4 : 7;
}

std::uint32_t Utf16Length(const WCHAR* text) {
    std::uint32_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

}  // namespace

void KzTrace(const WCHAR* text, std::uint32_t type) {
    if (text == nullptr) {
        return;
    }
    TraceOutputs& outputs = Outputs();
    // The text is converted to UTF-8 only when a sink or the file will take it. An empty text
    // skips both but still reaches the console, which then only changes colour.
    if ((KzTraceFileOn() || outputs.sinks.Count() != 0) && text[0] != 0) {
        // One byte above the converted size, room for a terminator, since sinks and the file read
        // the text as a C string.
        const std::uint32_t size = KzUtf16Utf8Size(text) + 1;
        std::unique_ptr<char[]> utf8(new char[size]);
        KzUtf16ToUtf8(size, text, utf8.get());
        for (std::uint32_t i = 0; i < outputs.sinks.Count(); ++i) {
            outputs.sinks.At(i)->Write(utf8.get(), type);
        }
        if (KzTraceFileOn()) {
            KzTraceFileWrite(utf8.get());
        }
    }
    if (outputs.console != nullptr) {
        SetConsoleTextAttribute(outputs.console, ColourOf(type));
        DWORD written = 0;
        WriteConsoleW(outputs.console, text, Utf16Length(text), &written, nullptr);
    }
}

void KzTrace8(const char* text, std::uint32_t type) {
    if (text == nullptr || text[0] == '\0') {
        return;
    }
    const KzUtf16Text wide = KzStringEx(text).ToUtf16();
    KzTrace(wide.get(), type);
}

bool KzTraceAddSink(KzTraceSink* sink) {
    if (sink == nullptr) {
        return false;
    }
    KzArray<KzTraceSink*>& sinks = Outputs().sinks;
    for (std::uint32_t i = 0; i < sinks.Count(); ++i) {
        // A sink already in the list is not added again, so each sink gets a text once per call.
        if (sinks.At(i) == sink) {
            return true;
        }
    }
    sinks.Add(sink);
    return true;
}

void KzTraceRemoveSink(KzTraceSink* sink) {
    KzArray<KzTraceSink*>& sinks = Outputs().sinks;
    // Copies every entry other than `sink` in order, then refills the list from the copy. Every
    // copy of `sink` goes, and an absent sink leaves the list as it was.
    KzArray<KzTraceSink*> kept;
    for (std::uint32_t i = 0; i < sinks.Count(); ++i) {
        if (sinks.At(i) != sink) {
            kept.Add(sinks.At(i));
        }
    }
    sinks.Clear();
    for (std::uint32_t i = 0; i < kept.Count(); ++i) {
        sinks.Add(kept.At(i));
    }
}

void KzTraceSetConsole(HANDLE console) {
    Outputs().console = console;
}

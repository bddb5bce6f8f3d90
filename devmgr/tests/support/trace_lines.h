// The library's trace lines while a test runs: a sink installed for the
// calling program, removed at the end of the scope.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "devmgr/support/kzdm_trace.h"

class TraceLines {
  public:
    TraceLines() { KzDMSetTraceSink(&TraceLines::Sink, this); }
    ~TraceLines() { KzDMSetTraceSink(nullptr, nullptr); }
    TraceLines(const TraceLines&) = delete;
    TraceLines& operator=(const TraceLines&) = delete;

    bool Saw(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::vector<std::string> lines;

  private:
    static void Sink(const char* text, std::uint32_t, void* context) {
        static_cast<TraceLines*>(context)->lines.push_back(text);
    }
};

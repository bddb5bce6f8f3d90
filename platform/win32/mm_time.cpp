// The multimedia timer: the clock's milliseconds and the period requests
// counted per process.
#include "platform/win32/mm_time.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/win32/user_process.h"
#include "platform/win32/user_resources.h"

namespace {

// Guards g_periods; each of the three functions that follow holds it for its whole body, so a
// begin, an end and a report never see a half-updated count.
std::mutex g_periodLock;
// Each stored count is at least one, because an end that brings a count to zero erases that
// period's entry.
std::map<ULONG, std::map<UINT, unsigned>> g_periods;  // open begins by process id, period

}  // namespace

DWORD timeGetTime() {
    // The clock's milliseconds are cut to 32 bits, so the value wraps after 2^32 ms, about 49.7
    // days.
    return static_cast<DWORD>(KzClockNowMs());
}

MMRESULT timeBeginPeriod(UINT period) {
    // The range is checked before the lock is taken; a refused period leaves every count as it
    // was.
    if (period < KZ_TIMER_PERIOD_MIN || period > KZ_TIMER_PERIOD_MAX) {
        return TIMERR_NOCANDO;
    }
    const ULONG process = KzWinCurrentProcess()->Id();
    std::lock_guard<std::mutex> hold(g_periodLock);
    // The first begin of period 10 creates both map entries with a zero count and raises it to 1;
    // a second begin raises it to 2.
    ++g_periods[process][period];
    return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT period) {
    const ULONG process = KzWinCurrentProcess()->Id();
    std::lock_guard<std::mutex> hold(g_periodLock);
    auto it = g_periods.find(process);
    if (it == g_periods.end()) {
        return TIMERR_NOCANDO;
    }
    auto open = it->second.find(period);
    if (open == it->second.end()) {
        return TIMERR_NOCANDO;
    }
    // After two begins of 10, the first end leaves 1 and the second erases the entry, so a third
    // end finds nothing and answers TIMERR_NOCANDO.
    if (--open->second == 0) {
        it->second.erase(open);
    }
    return TIMERR_NOERROR;
}

std::vector<std::string> KzWinOpenTimerPeriods(ULONG processId) {
    std::lock_guard<std::mutex> hold(g_periodLock);
    std::vector<std::string> lines;
    auto it = g_periods.find(processId);
    if (it != g_periods.end()) {
        // The inner map is ordered, so the lines come sorted by period; a process without open
        // begins gets an empty list.
        for (const auto& [period, count] : it->second) {
            lines.push_back("timer period " + std::to_string(period) + " ms begun " +
                            std::to_string(count) + " time(s) more than ended");
        }
    }
    return lines;
}

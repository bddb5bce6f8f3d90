// What a simulated process still holds of the Win32 stand-in: open handles,
// windows, window classes, device notifications, device information sets,
// timer periods begun and not ended, global memory not freed, and user
// threads that have not ended (by name those left running after a time-out). A program that cleaned
// up leaves a clean report; tests check it at their end.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/io/process.h"

struct KzWinProcessReport {
    std::vector<std::string> items;  // one line per thing left behind
    std::size_t liveThreads = 0;
    bool Clean() const { return items.empty() && liveThreads == 0; }
    std::string Describe() const;
};

KzWinProcessReport KzWinReportProcess(const KzProcess& process);

// Internal to the Win32 stand-in: what each part keeps per process and counts
// for the process report (user_report.h).
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/nt_types.h"

// One line per device information set the process has not destroyed.
std::vector<std::string> KzWinOpenDeviceSets(ULONG processId);
// One line per device notification the process has not unregistered.
std::vector<std::string> KzWinOpenDeviceNotifications(ULONG processId);
// One line per window and per window class of the process.
std::vector<std::string> KzWinOpenWindows(ULONG processId);
std::vector<std::string> KzWinRegisteredClasses(ULONG processId);
// One line per timer period the process began more often than it ended.
std::vector<std::string> KzWinOpenTimerPeriods(ULONG processId);

// The process report: what each part of the stand-in still holds.
#include "platform/win32/user_report.h"

#include "platform/win32/global_memory.h"
#include "platform/win32/user_resources.h"
#include "platform/win32/user_threads.h"

// Each item gets its own line, then a count line when threads still run; for example one item and
// 2 threads give two lines, the second "2 user thread(s) still running".
std::string KzWinProcessReport::Describe() const {
    std::string text;
    for (const std::string& item : items) {
        text += item + "\n";
    }
    if (liveThreads != 0) {
        text += std::to_string(liveThreads) + " user thread(s) still running\n";
    }
    return text;
}

// Collects each part's lines for this process id in a fixed order. A thread left after a time-out
// shows both as a named line and in liveThreads.
KzWinProcessReport KzWinReportProcess(const KzProcess& process) {
    KzWinProcessReport report;
    const ULONG id = process.Id();
    for (auto lines :
         {process.DescribeOpenHandles(), KzWinOpenWindows(id), KzWinRegisteredClasses(id),
          KzWinOpenDeviceNotifications(id), KzWinOpenDeviceSets(id), KzWinOpenTimerPeriods(id),
          KzWinOpenGlobalMemory(id), KzWinLeftThreads(id)}) {
        report.items.insert(report.items.end(), lines.begin(), lines.end());
    }
    report.liveThreads = KzWinLiveThreads(id);
    return report;
}

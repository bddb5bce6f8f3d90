// The simulated controller-event reports.
#include "sim/usb/sim_control_events.h"

#include "sim/usb/sim_usb_device.h"

namespace {

// Four 2-byte events fill one 8-byte report.
constexpr std::size_t kEventsPerReport = 4;

}  // namespace

std::vector<std::vector<std::uint8_t>> KzSimControlReports(
    std::span<const KzSimControlEvent> events) {
    std::vector<std::vector<std::uint8_t>> reports;
    for (std::size_t i = 0; i < events.size(); ++i) {
        // A new report starts at every fourth event. For example, 6 events give reports of 8 and 4
        // bytes, and no events give no reports.
        if (i % kEventsPerReport == 0) {
            reports.emplace_back();
        }
        reports.back().push_back(events[i].a);
        reports.back().push_back(events[i].b);
    }
    return reports;
}

bool KzSimQueueControlEvents(KzSimUsbDevice& device, std::span<const KzSimControlEvent> events) {
    const KzSimUsbModel& model = device.Model();
    // Only models of pipe layout 0 with controlEvents have the events pipe; any other model gets
    // nothing queued.
    if (model.pipeLayout != 0 || !model.controlEvents) {
        return false;
    }
    for (const std::vector<std::uint8_t>& report : KzSimControlReports(events)) {
        device.PushIn(KZ_SIM_EP_EVENTS, report);
    }
    return true;
}

// The list of requests a run made, in the order they happened: every SRB the
// stream class handed the driver (device, control and data requests) and
// every USB request the simulated device took. Each SRB notes how far the
// device's request log had got when it was sent, which places the USB
// requests between the SRBs; consecutive equal lines are counted together
// (the data requests of a job come out as one line per stream).
#pragma once

#include <mutex>
#include <vector>

#include "platform/streamclass/srb_trace.h"
#include "sim/usb/sim_usb_device.h"
#include "tools/kzrun/run_report.h"

class KzRequestTrace {
  public:
    KzRequestTrace();   // observes the stream class from now on
    ~KzRequestTrace();  // and no longer
    KzRequestTrace(const KzRequestTrace&) = delete;
    KzRequestTrace& operator=(const KzRequestTrace&) = delete;

    // The device whose log places the USB requests (plugged in, not started).
    void Watch(KzSimUsbDevice* device);
    // Before the device goes away: its final log. Later SRBs come after it.
    void Unwatch(std::vector<KzSimUsbRecord> deviceLog);
    std::vector<KzRequestLine> Lines() const;

  private:
    struct Srb {
        KzSrbTraceRecord record;
        std::size_t usbPosition;
        std::uint32_t count;  // data SRBs of one stream in a row, with no USB request between
    };
    static void Sink(void* self, const KzSrbTraceRecord& record);

    mutable std::mutex lock_;
    KzSimUsbDevice* device_ = nullptr;
    std::vector<Srb> srbs_;
    std::vector<KzSimUsbRecord> usb_;
    std::size_t usbEnd_ = 0;      // the log's length once unwatched
    std::uint64_t unlisted_ = 0;  // SRBs of the runner's own statistics reads
};

// While one lives, the SRBs this thread sends are the runner's own
// statistics reads between a job's data requests: they are counted in one
// line at the end of the list instead of breaking the data requests' lines.
class KzUnlistedRequests {
  public:
    KzUnlistedRequests();
    ~KzUnlistedRequests();
    KzUnlistedRequests(const KzUnlistedRequests&) = delete;
    KzUnlistedRequests& operator=(const KzUnlistedRequests&) = delete;
};

// "SRB_OPEN_STREAM" and the like.
const char* KzSrbName(SRB_COMMAND command);

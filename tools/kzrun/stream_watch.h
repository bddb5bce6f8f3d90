// Watches the driver's counters of dropped and late audio while a job
// streams, and dates each rise in simulated time since the job started: a
// job polls after every request it gets back.
#pragma once

#include <vector>

#include "platform/io/device_object.h"
#include "platform/kernel/nt_types.h"
#include "tools/kzrun/job_report.h"
#include "tools/kzrun/stream_counters.h"

class KzStreamWatch {
  public:
    // The job's time starts now; the counters of the driver serving
    // `filter` count from now. Reads run in the calling thread's process.
    void Start(PDEVICE_OBJECT filter);
    // Seconds of simulated time since Start.
    double Seconds() const;
    // Every counter that rose since the last poll becomes an event now.
    void Poll();
    // Passes over what the counters rose by since the last poll: the render
    // side runs short before the first data reaches it and once the last is
    // played, which is the stream's start and end and no loss.
    void Settle();
    // What the polls counted (not what was settled).
    const KzStreamCounters& Totals() const { return totals_; }
    const std::vector<KzRunEvent>& Events() const { return events_; }

  private:
    KzStreamCounters Rise();  // since the last poll or settle

    PDEVICE_OBJECT filter_ = nullptr;
    ULONGLONG startMs_ = 0;
    KzStreamCounters last_;
    KzStreamCounters totals_;
    std::vector<KzRunEvent> events_;
};

// The service road (--via services): the runner as a control program, with the
// device manager started in its process under the Control Panel's client id,
// the unit's description, and the numbered services it offers. The MIDI job
// sends through the MIDI service (1) and hears the device's MIDI on its
// callbacks; the record and play jobs read their meters through the meter
// service (5).
#pragma once

#include <cstdint>
#include <string>

#include "devmgr/control/kz_service_ids.h"
#include "tools/kzrun/job_device.h"
#include "tools/kzrun/meter_view.h"
#include "tools/kzrun/midi_job.h"

class KzDeviceDescription;
class KzMeterSystemService;

class KzControlProgram {
  public:
    // Starts the device manager in the calling process (one control program per process).
    KzControlProgram();
    // Gives back what it took and stops the device manager.
    ~KzControlProgram();
    KzControlProgram(const KzControlProgram&) = delete;
    KzControlProgram& operator=(const KzControlProgram&) = delete;

    // The unit's service of `id`, held until the program ends; null with *why set when the
    // unit's control offers none or refuses it.
    KzBaseService* Take(std::uint32_t id, std::string* why);
    // The meter service's reader for the jobs' meter view (empty when it cannot be taken).
    KzMeterEntryReader MeterReader();

  private:
    KzDeviceDescription* unit_ = nullptr;
    bool held_[KZ_SERVICE_COUNT] = {};
};

// The MIDI job through the MIDI service of `program`.
KzMidiResult KzRunServiceMidiJob(const KzMidiJob& job, const KzJobDevice& target,
                                 KzControlProgram& program);
